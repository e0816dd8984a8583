#include "kt9conv/png_io.hpp"

#include <png.h>

#include <cstring>
#include <array>

namespace kt9::conv {
namespace {

constexpr std::size_t MaxColours = 256;

std::string reasonOf(const png_image& image) {
    const std::string message(&image.message[0]);
    return message.empty() ? "unreadable PNG" : message;
}

}  // namespace

bool readPng(const std::string& path, IndexedPicture& picture, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = reasonOf(image);
        return false;
    }
    picture.Width = image.width;
    picture.Height = image.height;
    const png_color black{0, 0, 0};
    const std::size_t pixels = std::size_t{image.width} * image.height;
    if ((image.format & PNG_FORMAT_FLAG_COLORMAP) != 0) {
        image.format = PNG_FORMAT_RGB_COLORMAP;
        std::vector<png_byte> colormap(PNG_IMAGE_COLORMAP_SIZE(image));
        picture.Indices.assign(pixels, 0);
        if (png_image_finish_read(&image, &black, picture.Indices.data(), 0, colormap.data()) == 0) {
            error = reasonOf(image);
            png_image_free(&image);
            return false;
        }
        picture.Palette.clear();
        for (std::size_t i = 0; i < image.colormap_entries; ++i) {
            picture.Palette.push_back({colormap[3 * i], colormap[3 * i + 1], colormap[3 * i + 2]});
        }
        return true;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, &black, rgb.data(), 0, nullptr) == 0) {
        error = reasonOf(image);
        png_image_free(&image);
        return false;
    }
    // Colours found so far, by an open-addressed table of their 24-bit values:
    // at most 256 colours, so 1024 slots stay sparse.
    constexpr std::size_t Slots = 1024;
    constexpr std::uint32_t Empty = 0xFFFFFFFF;
    std::array<std::uint32_t, Slots> keys;
    std::array<std::uint8_t, Slots> indices{};
    keys.fill(Empty);
    picture.Palette.clear();
    picture.Indices.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const Rgb colour{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
        const std::uint32_t key = (std::uint32_t{colour.R} << 16) | (colour.G << 8) | colour.B;
        const std::uint32_t hash = key * 2654435761u;  // spreads neighbouring colours over the slots
        std::size_t slot = hash % Slots;
        while (keys[slot] != Empty && keys[slot] != key) slot = (slot + 1) % Slots;
        if (keys[slot] == Empty) {
            if (picture.Palette.size() == MaxColours) {
                error = "the picture has more than 256 colours";
                return false;
            }
            keys[slot] = key;
            indices[slot] = static_cast<std::uint8_t>(picture.Palette.size());
            picture.Palette.push_back(colour);
        }
        picture.Indices[i] = indices[slot];
    }
    return true;
}

bool writePng(const std::string& path, const IndexedPicture& picture, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.Width;
    image.height = picture.Height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.flags = PNG_IMAGE_FLAG_FAST;  // pictures of a display are small: speed over the last bytes
    image.colormap_entries = static_cast<png_uint_32>(picture.Palette.size());
    std::vector<png_byte> colormap;
    for (const Rgb& c : picture.Palette) colormap.insert(colormap.end(), {c.R, c.G, c.B});
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.Indices.data(), 0, colormap.data()) == 0) {
        error = reasonOf(image);
        return false;
    }
    return true;
}

}  // namespace kt9::conv
