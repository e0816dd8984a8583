#include "kt9conv/png_io.hpp"

#include <libdeflate.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <memory>

namespace kt9::conv {
namespace {

// libdeflate's level 4 gives smaller files than zlib's fastest, in less time.
constexpr int DeflateLevel = 4;
constexpr std::array<int, 4> RowDepths{1, 2, 4, 8};
constexpr unsigned ByteBits = 8;
constexpr std::uint8_t NoFilter = 0;  // pictures of a display compress as well without

// The fewest bits a pixel that index every colour of the palette.
int depthFor(std::size_t colours) {
    for (const int bits : RowDepths) {
        if (colours <= std::size_t{1} << bits) return bits;
    }
    return RowDepths.back();
}

// The picture's rows as the IDAT stream holds them before compression: each
// a filter byte and the indices, packed to bits a pixel from the high bits down.
std::vector<std::uint8_t> packedRows(const IndexedPicture& picture, int bits) {
    const std::size_t width = picture.Width;
    const std::size_t rowBytes = (width * static_cast<unsigned>(bits) + ByteBits - 1) / ByteBits;
    std::vector<std::uint8_t> rows;
    rows.reserve((rowBytes + 1) * picture.Height);
    const auto perByte = static_cast<std::size_t>(ByteBits / static_cast<unsigned>(bits));
    const unsigned mask = (1u << bits) - 1;
    for (std::size_t y = 0; y < picture.Height; ++y) {
        rows.push_back(NoFilter);
        const std::uint8_t* indices = &picture.Indices[y * width];
        if (perByte == 1) {
            rows.insert(rows.end(), indices, indices + width);
            continue;
        }
        for (std::size_t x = 0; x < width; x += perByte) {
            unsigned byte = 0;
            for (std::size_t i = 0; i < perByte; ++i)
                byte = byte << bits | (x + i < width ? indices[x + i] & mask : 0);
            rows.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return rows;
}

// One a thread, kept: its tables are a third of a megabyte to set up, and a
// run of many pictures writes many PNGs on each thread. A worker's is freed
// when the thread ends; the main thread's is left to the process's end, which
// takes back all its memory at once: unmapping it alone, at the exit of a
// one-picture show, was a twentieth of the run.
libdeflate_compressor* threadCompressor() {
    struct Kept {
        libdeflate_compressor* Compressor = libdeflate_alloc_compressor(DeflateLevel);
        Kept() = default;
        Kept(const Kept&) = delete;
        Kept& operator=(const Kept&) = delete;
        ~Kept() {
            if (::gettid() != ::getpid()) libdeflate_free_compressor(Compressor);
        }
    };
    thread_local const Kept kept;
    return kept.Compressor;
}

// The pixels in the zlib format an IDAT chunk holds, in a buffer left
// uninitialized, so that only the pages written are ever touched.
struct Compressed {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Size = 0;
};

// Compresses the rows; false when memory runs out.
bool compressRows(const std::vector<std::uint8_t>& rows, Compressed& out) {
    libdeflate_compressor* const compressor = threadCompressor();
    if (compressor == nullptr) return false;
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rows.size());
    out.Bytes.reset(new std::uint8_t[bound]);
    out.Size =
        libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.Bytes.get(), bound);
    return out.Size != 0;
}

struct Writing {
    std::vector<std::uint8_t>* Bytes;
    std::string Error;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* writing = static_cast<Writing*>(png_get_io_ptr(png));
    writing->Bytes->insert(writing->Bytes->end(), data, data + length);
}

void flushNothing(png_structp) {}

void takeError(png_structp png, png_const_charp message) {
    static_cast<Writing*>(png_get_error_ptr(png))->Error = message;
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The PNG's chunks around the pixels compressed already, written by libpng.
bool writeChunks(const IndexedPicture& picture, const Compressed& compressed,
                 std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    Writing writing{&bytes, {}};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &writing, takeError, ignoreWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_color> palette;
    for (const Rgb& c : picture.Palette) palette.push_back({c.R, c.G, c.B});
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports its errors by longjmp
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        error = writing.Error.empty() ? "the PNG cannot be written" : writing.Error;
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &writing, appendBytes, flushNothing);
    png_set_IHDR(png, info, picture.Width, picture.Height, depthFor(picture.Palette.size()),
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), compressed.Bytes.get(),
                    compressed.Size);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool encodePng(const IndexedPicture& picture, std::vector<std::uint8_t>& bytes,
               std::string& error) {
    // libpng writes the chunks; the pixels are compressed by libdeflate, faster than zlib.
    Compressed compressed;
    if (!compressRows(packedRows(picture, depthFor(picture.Palette.size())), compressed)) {
        error = "out of memory";
        return false;
    }
    return writeChunks(picture, compressed, bytes, error);
}

}  // namespace kt9::conv
