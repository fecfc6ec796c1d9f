// The libraries that decode a CHD hunk's parts, chosen here alone: zlib
// for deflate everywhere; on Linux liblzma (raw LZMA1) and libzstd; on
// Windows, where Debian has neither for MinGW, the public-domain LZMA
// decoder of the LZMA SDK (Debian's lzma-dev) and no zstd, so that an
// image compressed with cdzs is refused there with chdman's advice.
#include <new>

#include <zlib.h>

#include "extract/unpack/unpack.h"

#if defined(KESPARO_LZMA_SDK)
extern "C" {
#include "LzmaDec.h"
}
#else
#include <lzma.h>
#include <zstd.h>
#endif

namespace kesparo {

bool chd_inflate(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {  // raw deflate, no zlib header
        return false;
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inLength);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(outLength);
    const int result = inflate(&z, Z_FINISH);
    const bool whole = (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR) && z.avail_out == 0;
    inflateEnd(&z);
    return whole;
}

#if defined(KESPARO_LZMA_SDK)

namespace {

void* sdk_alloc(void*, size_t size) { return ::operator new(size, std::nothrow); }
void sdk_free(void*, void* address) { ::operator delete(address); }

}  // namespace

bool chd_unlzma(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength,
                std::uint32_t dictionaryBytes) {
    // The properties LzmaDec takes: lc + 9 (lp + 5 pb), then the
    // dictionary's size, little-endian.
    const unsigned char properties[5] = {3 + 9 * (0 + 5 * 2), static_cast<unsigned char>(dictionaryBytes),
                                         static_cast<unsigned char>(dictionaryBytes >> 8),
                                         static_cast<unsigned char>(dictionaryBytes >> 16),
                                         static_cast<unsigned char>(dictionaryBytes >> 24)};
    ISzAlloc alloc{sdk_alloc, sdk_free};
    SizeT made = outLength;
    SizeT taken = inLength;
    ELzmaStatus status{};
    const SRes result = LzmaDecode(out, &made, in, &taken, properties, sizeof properties, LZMA_FINISH_ANY, &status,
                                   &alloc);
    return result == SZ_OK && made == outLength;
}

bool chd_unzstd(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t) { return false; }

bool chd_zstd_read() { return false; }

#else

bool chd_unlzma(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength,
                std::uint32_t dictionaryBytes) {
    lzma_options_lzma options{};
    options.dict_size = dictionaryBytes;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
        return false;
    }
    stream.next_in = in;
    stream.avail_in = inLength;
    stream.next_out = out;
    stream.avail_out = outLength;
    // No end marker: the data ends where the hunk's sectors do.
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK && stream.avail_out > 0 && stream.avail_in > 0) {
        result = lzma_code(&stream, LZMA_RUN);
    }
    const bool whole = (result == LZMA_OK || result == LZMA_STREAM_END) && stream.avail_out == 0;
    lzma_end(&stream);
    return whole;
}

bool chd_unzstd(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) {
    const std::size_t made = ZSTD_decompress(out, outLength, in, inLength);
    return ZSTD_isError(made) == 0 && made == outLength;
}

bool chd_zstd_read() { return true; }

#endif

}  // namespace kesparo
