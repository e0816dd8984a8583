/*
 * Turns arrays in memory into PNG files and PNG files back into RGB pixels. Four writers and the
 * reader fill a zeroed png_image with size and format and leave the encoding or decoding to one or
 * two libpng calls, throwing libpng's own message when these return 0. The 16-bit grey writer
 * drives the row-by-row API instead, where errors arrive by longjmp. No state is shared between
 * calls.
 */
#include "tests/support/png_files.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

namespace kt9::test {

// indices holds one byte a pixel, row by row without padding, since the row stride passed is 0; it
// must hold width x height bytes, which nothing here checks.
void writeIndexedPng(const std::string& path, unsigned width, unsigned height,
                     const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(palette.size());
    std::vector<png_byte> colormap;
    for (const Rgb& c : palette) colormap.insert(colormap.end(), {c.R, c.G, c.B});
    if (png_image_write_to_file(&image, path.c_str(), 0, indices.data(), 0, colormap.data()) == 0)
        throw std::runtime_error(image.message);
}

void writeIndexedAlphaPng(const std::string& path, unsigned width, unsigned height,
                          const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                          const std::vector<std::uint8_t>& alphas) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(palette.size());
    std::vector<png_byte> colormap;
    // Entries are four bytes here, matching the RGBA colormap format. alphas is indexed unchecked,
    // so it needs at least as many entries as palette.
    for (std::size_t i = 0; i < palette.size(); ++i)
        colormap.insert(colormap.end(), {palette[i].R, palette[i].G, palette[i].B, alphas[i]});
    if (png_image_write_to_file(&image, path.c_str(), 0, indices.data(), 0, colormap.data()) == 0)
        throw std::runtime_error(image.message);
}

void writeRgbPng(const std::string& path, unsigned width, unsigned height,
                 const std::vector<Rgb>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // The Rgb array goes to libpng as raw samples, so this relies on Rgb being exactly three bytes
    // in the order red, green, blue.
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) == 0)
        throw std::runtime_error(image.message);
}

void writeRgbaPng(const std::string& path, const RgbaPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.Width;
    image.height = picture.Height;
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.Samples.data(), 0, nullptr) == 0)
        throw std::runtime_error(image.message);
}

void writeGrey16Png(const std::string& path, unsigned width, unsigned height, std::uint16_t value) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in the libpng calls below jumps back to this point with a nonzero value, and is
    // thrown from here.
    if (setjmp(png_jmpbuf(png)) != 0) throw std::runtime_error("cannot write " + path);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row;
    // PNG stores 16-bit samples high byte first: 0x1234 becomes 12 34.
    for (unsigned x = 0; x < width; ++x)
        row.insert(row.end(),
                   {static_cast<png_byte>(value >> 8), static_cast<png_byte>(value & 0xFF)});
    // Every row is the same, so one buffer serves them all.
    for (unsigned y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

ReadPicture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        throw std::runtime_error(path + ": " + image.message);
    ReadPicture picture;
    picture.Width = image.width;
    picture.Height = image.height;
    // Must be taken before format is overwritten below, as the file's own format tells whether it
    // is indexed.
    picture.PaletteSize =
        (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0 ? image.colormap_entries : 0;
    image.format = PNG_FORMAT_RGB;
    // Sized from the format just set: a 2 x 2 picture takes 12 bytes. The buffer starts zeroed, so
    // transparent pixels are blended onto black.
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0)
        throw std::runtime_error(path + ": " + image.message);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        picture.Pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return picture;
}

}  // namespace kt9::test
