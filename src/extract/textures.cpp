// The textures of the models kesparo-extract writes as glTF: the TIMs of
// an input kept before its models are met, and each model's video memory
// made from them, as the console would have it when it draws the model.
//
// Which TIMs (texture_model): for each texture page and CLUT pair the
// model's faces name (list_texture_uses), every kept TIM whose image or
// CLUT block overlaps the page's words its texels reach is a candidate
// for the page, and every one over its CLUT's words for the CLUT. Where
// several are, the preferred one is:
// 1. one in the model's own folder: of the disc's file system (a file's
//    folder; the data outside its files is a folder of its own), of the
//    folder walk, and of the disc inside a walked file;
// 2. then the one nearest the model in the input: in the model's own
//    file's data the least distance between the two positions, before any
//    in another file of a walk; of those, the file nearest in walk order
//    (the earlier of two as near), then the earlier in that file;
// 3. of two as near, the earlier in the data.
// The candidates' blocks (the best maxCandidates of each page and CLUT)
// are placed into one video memory, cleared for the model, the least
// preferred first, so that where two overlap the preferred one's words are
// the ones left; each TIM is placed whole, as the console loads it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "extract/run.h"
#include "gltf/gltf.h"

namespace kesparo {

namespace {

constexpr std::size_t maxCandidates = 8;

std::string formatted(const char* format, const std::string& a, const std::string& b = {},
                      const std::string& c = {}) {
    std::string text = format;
    for (const std::string* part : {&a, &b, &c}) {
        const std::size_t at = text.find("%s");
        if (at != std::string::npos) {
            text.replace(at, 2, *part);
        }
    }
    return text;
}

std::string folder_of(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? "" : relative.substr(0, slash);
}

// The TIM's blocks, from its CLUT block's header (or its image block's)
// to its end, appended to the spool; false when the spool refused them.
bool spool_blocks(TextureBook& book, DataView& view, const Tim& tim) {
    if (book.spoolError != 0) {
        return false;
    }
    errno = 0;
    if (book.spool == nullptr) {
        book.spool = scratch_stream();
        book.spoolEnd = 0;
    }
    if (book.spool == nullptr || !seek_to(book.spool, static_cast<std::int64_t>(book.spoolEnd))) {
        book.spoolError = errno != 0 ? errno : EIO;
        return false;
    }
    std::uint8_t buffer[64 * 1024];
    for (std::uint64_t at = tim.start + timHeaderSize; at < tim.end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, tim.end - at));
        if (copy_data(view, at, buffer, want) != want) {
            return false;
        }
        if (std::fwrite(buffer, 1, want, book.spool) != want) {
            book.spoolError = errno != 0 ? errno : ENOSPC;
            return false;
        }
        at += want;
    }
    return true;
}

VramArea block_area(const TimBlock& block) { return VramArea{block.x, block.y, block.width, block.height}; }

// One TIM kept: named as the scan will name it, its blocks spooled.
void keep_tim(TextureBook& book, DataView& view, const Tim& tim, const std::string& name, const Place& place) {
    if (book.tims.size() >= maxTextureTims) {
        book.full = true;
        return;
    }
    const std::uint64_t spooled = book.spoolEnd;
    if (!spool_blocks(book, view, tim)) {
        return;
    }
    book.spoolEnd += tim.end - tim.start - timHeaderSize;
    book.byPlace[{book.file, tim.start}] = book.tims.size();
    book.tims.push_back(TimEntry{.name = name,
                                 .folder = folder_key(book, place),
                                 .file = book.file,
                                 .start = tim.start,
                                 .image = block_area(tim.image),
                                 .hasClut = tim.hasClut,
                                 .clut = tim.hasClut ? block_area(tim.clut) : VramArea{},
                                 .spooled = spooled});
}

// Every TIM of the image's data, as the scan finds them (each search from
// where the last TIM ended), named from base and the run's input count.
void keep_tims_of(TextureBook& book, DataView& view, const Image& image, const FileSystem& fileSystem,
                  const NameSource& source, NameBook& names) {
    for (Tim tim = find_tim(view, 0, UINT64_MAX); tim.found; tim = find_tim(view, tim.end, UINT64_MAX)) {
        const Place place = place_of(image, fileSystem, tim.start);
        NameSource named = source;
        named.file = disc_file_number(place.file);
        keep_tim(book, view, tim, tim_name(names, name_model(names, named, place)).name, place);
    }
}

// Said once an input (or a walk): TIMs past the most kept, or past a
// spool the temporary folder refused.
void note_tims_left_out(TextureBook& book, InputNotes& notes) {
    char text[512];
    if (book.full && !book.fullNoted) {
        book.fullNoted = true;
        std::snprintf(text, sizeof text, textTooManyTims, maxTextureTims);
        notes.notes.push_back(text);
    }
    if (book.spoolError != 0 && !book.spoolErrorNoted) {
        book.spoolErrorNoted = true;
        std::snprintf(text, sizeof text, textTimsNotKept, printable(temporary_folder_name()).c_str(),
                      std::strerror(book.spoolError));
        notes.notes.push_back(text);
    }
}

}  // namespace

std::string folder_key(const TextureBook& book, const Place& place) {
    // A disc inside a walked file is that file's own: its folders are
    // told apart from another disc's by the file's number.
    return book.folder + "\n" +
           (place.file == nullptr ? "-" : std::to_string(book.file) + ":" + std::to_string(place.file->folder));
}

void forget_tims(TextureBook& book) {
    book.tims.clear();
    book.byPlace.clear();
    book.full = false;
    book.fullNoted = false;
    book.spoolError = 0;
    book.spoolErrorNoted = false;
    if (book.spool != nullptr) {
        std::fclose(book.spool);
        book.spool = nullptr;
    }
    book.spoolEnd = 0;
}

void rename_kept_tim(TextureBook& book, std::uint64_t start, const std::string& name) {
    const auto kept = book.byPlace.find({book.file, start});
    if (kept != book.byPlace.end()) {
        book.tims[kept->second].name = name;
    }
}

void keep_image_tims(ExtractRun& run, const InputScan& scanned, DataView& view, NameBook& names,
                     InputNotes& notes) {
    TextureBook& book = run.textures;
    if (!book.walking && !book.inSheet) {
        forget_tims(book);
    }
    if (!book.walking || book.collected.count(file_key(scanned.identity)) == 0) {
        const Image& image = *scanned.image;
        const NameSource source{.base = scanned.input.base,
                                .input = run.inputsGiven,
                                .file = 0,
                                .offsetLimit = static_cast<std::uint64_t>(image.fileStart + image.length)};
        keep_tims_of(book, view, image, *scanned.fileSystem, source, names);
    }
    note_tims_left_out(book, notes);
}

void keep_walked_file_tims(ExtractRun& run, const Folder& folder, const std::string& name, const std::string& relative,
                           std::uint64_t file, std::uint64_t inputNumber, NameBook& names) {
    InputFile opened = open_input_in(folder, name);
    const std::int64_t size =
        opened.kind == InputKind::file && seek_to_end(opened.stream) ? tell_position(opened.stream) : -1;
    std::uint8_t head[magicLength] = {};
    const std::size_t headLength =
        size >= 0 && seek_to(opened.stream, 0) ? std::fread(head, 1, sizeof head, opened.stream) : 0;
    if (size >= 0 && !is_cue_name(name.c_str()) && !is_gzip(head, headLength) &&
        packed_kind(head, headLength, opened.stream, size) == PackedKind::none) {
        TextureBook& book = run.textures;
        book.file = file;
        book.folder = folder_of(relative);
        Image image = open_image(opened.stream, size);
        const FileSystem fileSystem = read_file_system(image);
        DataView view{};
        start_view(view, image);
        const NameSource source{.base = base_of_walked(relative),
                                .input = inputNumber,
                                .file = 0,
                                .offsetLimit = static_cast<std::uint64_t>(image.fileStart + image.length)};
        keep_tims_of(book, view, image, fileSystem, source, names);
        if (const FileIdentity identity = stream_identity(opened.stream); identity.known) {
            book.collected.insert(file_key(identity));
        }
        close_image(image);
    }
    if (opened.stream != nullptr) {
        std::fclose(opened.stream);
    }
}

namespace {

// How far a TIM lies from the model, the lesser the nearer: by the rule
// above, a tuple compared in order.
struct Nearness {
    bool otherFolder;
    bool otherFile;
    std::uint64_t files;     // between the two files in walk order
    bool laterFile;
    std::uint64_t distance;  // within the model's own file; else the TIM's position
    std::uint64_t start;
    bool operator<(const Nearness& o) const {
        return std::tie(otherFolder, otherFile, files, laterFile, distance, start) <
               std::tie(o.otherFolder, o.otherFile, o.files, o.laterFile, o.distance, o.start);
    }
};

struct ModelPlace {
    std::string folder;
    std::uint64_t file;
    std::uint64_t start;
};

Nearness nearness(const TimEntry& tim, const ModelPlace& model) {
    const bool otherFile = tim.file != model.file;
    return Nearness{.otherFolder = tim.folder != model.folder,
                    .otherFile = otherFile,
                    .files = tim.file > model.file ? tim.file - model.file : model.file - tim.file,
                    .laterFile = tim.file > model.file,
                    .distance = otherFile ? tim.start : tim.start > model.start ? tim.start - model.start
                                                                                : model.start - tim.start,
                    .start = tim.start};
}

bool overlaps(const TimEntry& tim, VramArea area) {
    return area.width != 0 && area.height != 0 &&
           (areas_overlap(tim.image, area) || (tim.hasClut && areas_overlap(tim.clut, area)));
}

// The best maxCandidates TIMs over an area, the preferred first.
struct Candidates {
    std::vector<std::size_t> tims;
};

void offer(Candidates& best, const TextureBook& book, const ModelPlace& model, std::size_t tim) {
    const Nearness near = nearness(book.tims[tim], model);
    auto at = best.tims.begin();
    while (at != best.tims.end() && !(near < nearness(book.tims[*at], model))) {
        ++at;
    }
    if (static_cast<std::size_t>(at - best.tims.begin()) < maxCandidates) {
        best.tims.insert(at, tim);
        if (best.tims.size() > maxCandidates) {
            best.tims.pop_back();
        }
    }
}

// A block of the spool (its 12-byte header, then its words) placed a line
// at a time; false when the spool cannot be read.
bool place_spooled_block(VideoMemory& memory, std::FILE* spool, std::uint64_t at, std::uint64_t& next) {
    std::uint8_t header[timBlockHeaderSize];
    if (!seek_to(spool, static_cast<std::int64_t>(at)) || std::fread(header, 1, sizeof header, spool) != sizeof header) {
        return false;
    }
    const TimBlock block = decode_tim_block(header);
    std::uint8_t line[2 * vramWidth];
    for (std::uint32_t row = 0; row < block.height; ++row) {
        if (block.width > vramWidth || std::fread(line, 2, block.width, spool) != block.width) {
            return false;
        }
        place_words(memory, block.x, block.y + row, line, block.width);
    }
    next = at + block.length;
    return true;
}

void place_kept_tim(TextureBook& book, const TimEntry& tim) {
    std::uint64_t next = tim.spooled;
    if (tim.hasClut && !place_spooled_block(book.memory, book.spool, next, next)) {
        return;
    }
    place_spooled_block(book.memory, book.spool, next, next);
}

// The candidates of one page and CLUT pair.
struct UseChoice {
    Candidates page;
    Candidates clut;
};

// What one pair's lines say of the TIM chosen for an area over others.
struct Chosen {
    std::string name;
    std::vector<std::string> over;
    const char* why;
};

void note_chosen(std::vector<Chosen>& chosen, const TextureBook& book, const ModelPlace& model, const Candidates& area,
                 TextureSource& source) {
    if (area.tims.empty()) {
        return;
    }
    const TimEntry& first = book.tims[area.tims[0]];
    if (std::find(source.from.begin(), source.from.end(), first.name) == source.from.end()) {
        source.from.push_back(first.name);
    }
    auto kept = std::find_if(chosen.begin(), chosen.end(), [&first](const Chosen& c) { return c.name == first.name; });
    if (kept == chosen.end()) {
        chosen.push_back(Chosen{first.name, {}, nullptr});
        kept = chosen.end() - 1;
    }
    for (std::size_t k = 1; k < area.tims.size(); ++k) {
        const TimEntry& other = book.tims[area.tims[k]];
        if (std::find(kept->over.begin(), kept->over.end(), other.name) == kept->over.end()) {
            kept->over.push_back(other.name);
        }
        if (std::find(source.over.begin(), source.over.end(), other.name) == source.over.end()) {
            source.over.push_back(other.name);
        }
        if (kept->why == nullptr) {
            const bool byFolder = !nearness(first, model).otherFolder && nearness(other, model).otherFolder;
            kept->why = byFolder ? textInTheModelsFolder : textNearerTheModel;
        }
    }
}

TextureSource source_of(TextureUse use) {
    TextureSource source{};
    source.page = texture_page(use.page);
    const VramArea clut = texture_use_clut_area(use);
    source.hasClut = source.page.bits == 4 || source.page.bits == 8;
    source.clutX = clut.x;
    source.clutY = clut.y;
    return source;
}

std::string missing_line(const TextureSource& source) {
    char text[160];
    if (source.hasClut) {
        std::snprintf(text, sizeof text, textNoTimForPageAndClut, source.page.x, source.page.y, source.page.bits,
                      source.clutX, source.clutY);
    } else {
        std::snprintf(text, sizeof text, textNoTimForPage, source.page.x, source.page.y, source.page.bits);
    }
    return text;
}

std::vector<std::string> texture_lines(const std::vector<Chosen>& chosen, const std::vector<TextureSource>& sources) {
    std::vector<std::string> lines;
    for (const Chosen& c : chosen) {
        std::string over;
        for (const std::string& name : c.over) {
            over += (over.empty() ? "" : ", ") + name;
        }
        lines.push_back(over.empty() ? formatted(textTexturedFrom, c.name)
                                     : formatted(textChosenOver, c.name, over, c.why));
    }
    for (const TextureSource& source : sources) {
        const std::string line = missing_line(source);
        if (!source.covered && std::find(lines.begin(), lines.end(), line) == lines.end()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Every TIM among the candidates, the least preferred first.
std::vector<std::size_t> placing_order(const TextureBook& book, const ModelPlace& model,
                                       const std::vector<UseChoice>& choices) {
    std::vector<std::size_t> order;
    for (const UseChoice& choice : choices) {
        order.insert(order.end(), choice.page.tims.begin(), choice.page.tims.end());
        order.insert(order.end(), choice.clut.tims.begin(), choice.clut.tims.end());
    }
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::sort(order.begin(), order.end(), [&book, &model](std::size_t a, std::size_t b) {
        return nearness(book.tims[b], model) < nearness(book.tims[a], model);
    });
    return order;
}

// The least area that holds both.
VramArea joined(VramArea a, VramArea b) {
    if (a.width == 0 || a.height == 0) {
        return b;
    }
    if (b.width == 0 || b.height == 0) {
        return a;
    }
    const std::uint32_t x = std::min(a.x, b.x);
    const std::uint32_t y = std::min(a.y, b.y);
    return VramArea{x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

std::vector<UseChoice> candidates_for(const TextureBook& book, const ModelPlace& model,
                                      const std::vector<TextureUse>& uses) {
    std::vector<UseChoice> choices(uses.size());
    // A TIM outside every area the model reads is passed at one look.
    VramArea all{};
    for (const TextureUse& use : uses) {
        all = joined(joined(all, texture_use_area(use)), texture_use_clut_area(use));
    }
    for (std::size_t tim = 0; tim < book.tims.size(); ++tim) {
        if (!overlaps(book.tims[tim], all)) {
            continue;
        }
        for (std::size_t u = 0; u < uses.size(); ++u) {
            if (overlaps(book.tims[tim], texture_use_area(uses[u]))) {
                offer(choices[u].page, book, model, tim);
            }
            if (overlaps(book.tims[tim], texture_use_clut_area(uses[u]))) {
                offer(choices[u].clut, book, model, tim);
            }
        }
    }
    return choices;
}

}  // namespace

const VideoMemory* texture_model(ExtractRun& run, const Model& model, const Place& place, std::FILE* scratch,
                                 ModelTextures& textures) {
    const std::vector<TextureUse> uses = list_texture_uses(scratch);
    TextureBook& book = run.textures;
    const ModelPlace at{folder_key(book, place), book.file, model.start};
    const std::vector<UseChoice> choices = candidates_for(book, at, uses);
    const std::vector<std::size_t> order = placing_order(book, at, choices);
    if (book.memory.words.empty()) {
        book.memory = empty_video_memory();
    } else {
        clear_video_memory(book.memory);
    }
    for (std::size_t tim : order) {
        place_kept_tim(book, book.tims[tim]);
    }
    bool any = false;
    std::vector<Chosen> chosen;
    textures = ModelTextures{};
    for (std::size_t u = 0; u < uses.size(); ++u) {
        TextureSource source = source_of(uses[u]);
        source.covered = !order.empty() && texture_covered(book.memory, uses[u]);
        if (source.covered) {
            note_chosen(chosen, book, at, choices[u].page, source);
            note_chosen(chosen, book, at, choices[u].clut, source);
        }
        any = any || source.covered;
        textures.sources.push_back(source);
    }
    textures.lines = texture_lines(chosen, textures.sources);
    return any ? &book.memory : nullptr;
}

}  // namespace kesparo
