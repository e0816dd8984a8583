// PNG pictures made and read by libpng on its own, so that the tests do not
// check our programs against themselves.
#pragma once

#include <cstdint>
#include <kt9/kt9.hpp>
#include <string>
#include <vector>

namespace kt9::test {

struct RgbaPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<std::uint8_t> Samples;  // red, green, blue, alpha a pixel
};

// Writes PNG files of the kinds people have, through libpng's simplified API.
void writeIndexedPng(const std::string& path, unsigned width, unsigned height,
                     const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette);
// An indexed PNG with a tRNS chunk: alphas[i] is entry i's opacity.
void writeIndexedAlphaPng(const std::string& path, unsigned width, unsigned height,
                          const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                          const std::vector<std::uint8_t>& alphas);
void writeRgbPng(const std::string& path, unsigned width, unsigned height,
                 const std::vector<Rgb>& pixels);
void writeRgbaPng(const std::string& path, const RgbaPicture& picture);
// A 16-bit grey PNG, every sample the one value (through libpng's full API).
void writeGrey16Png(const std::string& path, unsigned width, unsigned height, std::uint16_t value);

struct ReadPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<Rgb> Pixels;      // row by row
    std::size_t PaletteSize = 0;  // 0: not an indexed PNG
};

// Reads a PNG as RGB pixels; throws where it cannot.
ReadPicture readPng(const std::string& path);

}  // namespace kt9::test
