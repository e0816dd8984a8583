#include "kt9conv/png_io.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace kt9::conv {
namespace {

constexpr int IndexBits = 8;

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

}  // namespace

bool encodePng(const IndexedPicture& picture, std::vector<std::uint8_t>& bytes,
               std::string& error) {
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
    // Pictures of a display are small: speed over the last bytes.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, picture.Width, picture.Height, IndexBits, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (unsigned y = 0; y < picture.Height; ++y)
        png_write_row(png, &picture.Indices[std::size_t{y} * picture.Width]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace kt9::conv
