// kesparo's verdict on a model found in the data, reached with the
// converter's own walk (tmd_verdict) without writing the model anywhere:
// on glibc the walk reads a stream over the model's bytes where they lie in
// the scan's data (fopencookie, whose table of read and seek functions is
// the C library's way to make such a stream); elsewhere, Windows among
// them, over a scratch copy in the system's temporary folder. Where the
// packets' headers show that the walk cannot stop (most models), the
// verdict is given without it: the walk the rule made already stepped the
// same packets.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "extract/scan/scan.h"

namespace kesparo {

namespace {

// The bytes of a record that lies at position recordAt of the data laid over
// those of out, which holds the data from position at up to end.
void overlay(std::uint8_t* out, std::uint64_t at, std::uint64_t end, std::uint64_t recordAt,
             const std::uint8_t* record, std::uint64_t size) {
    for (std::uint64_t i = 0; i < size; ++i) {
        if (recordAt + i >= at && recordAt + i < end) {
            out[recordAt + i - at] = record[i];
        }
    }
}

}  // namespace

std::size_t copy_model_bytes(DataView& view, const Model& model, std::uint64_t at, std::uint8_t* out,
                             std::size_t count) {
    const std::size_t got = copy_data(view, at, out, count);
    if (!model.mapped) {
        return got;
    }
    // Relocated: flags 0, and each object's three block fields as offsets
    // from the object table. Every other field is written back as found.
    const std::uint64_t end = at + got;
    if (model.start < end && model.start + static_cast<std::uint64_t>(tmdHeaderSize) > at) {
        std::uint8_t bytes[tmdHeaderSize] = {};
        copy_data(view, model.start, bytes, tmdHeaderSize);
        TmdHeader header = decode_tmd_header(bytes);
        header.flags = 0;
        encode_tmd_header(header, bytes);
        overlay(out, at, end, model.start, bytes, tmdHeaderSize);
    }
    const std::uint64_t table = model.start + static_cast<std::uint64_t>(tmdHeaderSize);
    const std::uint64_t entry = static_cast<std::uint64_t>(objectEntrySize);
    const std::uint64_t first = at > table ? (at - table) / entry : 0;
    for (std::uint64_t k = first; k < model.objects && table + k * entry < end; ++k) {
        std::uint8_t bytes[objectEntrySize];
        encode_object_entry(relative_entry(view, model, static_cast<std::uint32_t>(k)), bytes);
        overlay(out, at, end, table + k * entry, bytes, objectEntrySize);
    }
    return got;
}

bool copy_model(DataView& view, const Model& model, std::FILE* to) {
    std::uint8_t buffer[64 * 1024];
    for (std::uint64_t at = model.start; at < model.end;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, model.end - at));
        std::size_t got = copy_model_bytes(view, model, at, buffer, want);
        if (got != want || std::fwrite(buffer, 1, got, to) != got) {
            return false;
        }
        at += got;
    }
    return std::fflush(to) == 0 && std::ferror(to) == 0;
}

namespace {

// kesparo's verdict on a scratch copy; a copy that could not be written
// fully gives statusWriteFailed. The scratch file is closed either way.
Verdict verdict_of_scratch(std::FILE* scratch, bool written, const char* name) {
    if (scratch == nullptr || !written || std::fflush(scratch) != 0) {
        if (scratch != nullptr) {
            std::fclose(scratch);
        }
        return Verdict{.status = statusWriteFailed, .objectNumber = 0, .packet = 0, .message = "no room for a scratch copy"};
    }
    Verdict verdict = tmd_verdict(scratch, name);
    std::fclose(scratch);
    return verdict;
}

Verdict verdict_of_copy(DataView& view, const Model& model, const char* name) {
    std::FILE* scratch = scratch_stream();
    return verdict_of_scratch(scratch, scratch != nullptr && copy_model(view, model, scratch), name);
}

Verdict verdict_of_convertible_copy(DataView& view, const Model& model, const char* name) {
    std::FILE* scratch = scratch_stream();
    return verdict_of_scratch(scratch, scratch != nullptr && write_convertible(view, model, scratch), name);
}

constexpr std::uint64_t maxCopyInMemory = 64 * 1024 * 1024;

// Where the packet headers of a model are read from: the bytes from
// position `at` of the data that the view gave in one piece, `available`
// of them.
struct HeaderCursor {
    const std::uint8_t* bytes;
    std::uint64_t at;
    std::size_t available;
};

// The header of the packet at position at of the model as it is carved (at
// counts from its first byte): where it lies past the header and table,
// which a mapped model's copy rewrites, straight from the data, from the
// piece the cursor holds while it reaches.
bool carved_packet_header(DataView& view, const Model& model, std::uint64_t at, std::uint64_t tableEnd,
                          HeaderCursor& cursor, std::uint8_t* header) {
    const std::uint64_t position = model.start + at;
    if (at < tableEnd) {
        cursor.bytes = nullptr;
        return copy_model_bytes(view, model, position, header, primitiveHeaderSize) == primitiveHeaderSize;
    }
    if (cursor.bytes == nullptr || position < cursor.at || position - cursor.at >= cursor.available) {
        cursor.at = position;
        cursor.bytes = data_at(view, position, cursor.available);
    }
    const std::size_t within = static_cast<std::size_t>(position - cursor.at);
    if (cursor.available - within >= primitiveHeaderSize) {
        std::memcpy(header, cursor.bytes + within, primitiveHeaderSize);
        return true;
    }
    cursor.bytes = nullptr;  // the copy may read other blocks in place of this one
    return copy_data(view, position, header, primitiveHeaderSize) == primitiveHeaderSize;
}

// Whether the converter's walk over the model as carved goes to its end
// without a stop, told from the packets' headers alone: every object's
// vertex block in the carved bytes, every packet of a kind the converter
// knows, each packet's fixed width (the bytes read_primitive takes) ending
// inside them, and every object small enough for LightWave whatever its
// packets make (12 bytes at most each, a quadrilateral). Then the walk
// cannot stop, and its verdict is statusDone; where this is not sure, the
// walk itself is taken.
bool walk_goes_through(DataView& view, const Model& model) {
    if (view_read_failed(view)) {
        return false;
    }
    const std::int64_t length = static_cast<std::int64_t>(model.end - model.start);
    const std::uint64_t tableEnd = tmdHeaderSize + objectEntrySize * static_cast<std::uint64_t>(model.objects);
    HeaderCursor cursor{nullptr, 0, 0};
    for (std::uint32_t k = 0; k < model.objects; ++k) {
        const ObjectEntry e = relative_entry(view, model, k);
        if (!object_fits(e.vertexCount, 12 * static_cast<std::uint64_t>(e.primitiveCount)) ||
            !vertex_block_in_file(e, length)) {
            return false;
        }
        std::int64_t at = block_position(e.primitiveOffset);
        std::uint64_t end = 0;
        // Past the table the carved bytes are the data's, and the walk the
        // rule made tells it for all the packets at once.
        if (e.primitiveCount != 0 && static_cast<std::uint64_t>(at) >= tableEnd &&
            walked_in_fixed_widths(view, model.start + static_cast<std::uint64_t>(at), e.primitiveCount, end) &&
            end <= model.end) {
            continue;
        }
        for (std::uint32_t i = 0; i < e.primitiveCount; ++i) {
            std::uint8_t header[primitiveHeaderSize];
            if (at + primitiveHeaderSize > length ||
                !carved_packet_header(view, model, static_cast<std::uint64_t>(at), tableEnd, cursor, header)) {
                return false;
            }
            const PacketLayout layout = packet_layout(header[2], header[3]);
            at += packet_bytes(layout);
            if (layout.kind == PacketKind::undefined || at > length) {
                return false;
            }
        }
    }
    return true;
}

Verdict walked_through() {
    return Verdict{.status = statusDone, .objectNumber = 0, .packet = 0, .message = ""};
}

}  // namespace

#if defined(__GLIBC__)

namespace {

struct ModelStream {
    DataView* view;
    const Model* model;
    std::uint64_t position;  // from the model's first byte
};

ssize_t read_model(void* cookie, char* out, std::size_t count) {
    ModelStream& stream = *static_cast<ModelStream*>(cookie);
    const std::uint64_t length = stream.model->end - stream.model->start;
    if (stream.position >= length) {
        return 0;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - stream.position));
    const std::size_t got = copy_model_bytes(*stream.view, *stream.model, stream.model->start + stream.position,
                                             reinterpret_cast<std::uint8_t*>(out), want);
    stream.position += got;
    return static_cast<ssize_t>(got);
}

int seek_model(void* cookie, off64_t* offset, int whence) {
    ModelStream& stream = *static_cast<ModelStream*>(cookie);
    const std::int64_t length = static_cast<std::int64_t>(stream.model->end - stream.model->start);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(stream.position) : length;
    const std::int64_t to = base + *offset;
    if (to < 0) {
        return -1;
    }
    stream.position = static_cast<std::uint64_t>(to);
    *offset = to;
    return 0;
}

}  // namespace

Verdict model_verdict(DataView& view, const Model& model, const char* name) {
    if (walk_goes_through(view, model)) {
        return walked_through();
    }
    ModelStream cookie{&view, &model, 0};
    cookie_io_functions_t functions{read_model, nullptr, seek_model, nullptr};
    std::FILE* stream = fopencookie(&cookie, "rb", functions);
    if (stream == nullptr) {
        return verdict_of_copy(view, model, name);
    }
    Verdict verdict = tmd_verdict(stream, name);
    std::fclose(stream);
    return verdict;
}

Verdict convertible_verdict(DataView& view, const Model& model, const char* name) {
    if (convertible_bytes(view, model) > maxCopyInMemory) {
        return verdict_of_convertible_copy(view, model, name);
    }
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* copy = open_memstream(&bytes, &size);
    const bool written = copy != nullptr && write_convertible(view, model, copy);
    if (copy != nullptr) {
        std::fclose(copy);
    }
    std::FILE* stream = written ? fmemopen(bytes, size, "rb") : nullptr;
    Verdict verdict = stream != nullptr ? tmd_verdict(stream, name) : verdict_of_convertible_copy(view, model, name);
    if (stream != nullptr) {
        std::fclose(stream);
    }
    std::free(bytes);
    return verdict;
}

#else

Verdict convertible_verdict(DataView& view, const Model& model, const char* name) {
    return verdict_of_convertible_copy(view, model, name);
}

Verdict model_verdict(DataView& view, const Model& model, const char* name) {
    if (walk_goes_through(view, model)) {
        return walked_through();
    }
    return verdict_of_copy(view, model, name);
}

#endif

}  // namespace kesparo
