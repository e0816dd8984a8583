// PNG pictures in and out, as palette indices and a palette, through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kt9/kt9.hpp>

namespace kt9::conv {

using kt9::Rgb;

struct IndexedPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<std::uint8_t> Indices;  // row by row
    std::vector<Rgb> Palette;
};

// Reads an indexed, grey or RGB PNG (alpha is laid on black). An indexed PNG
// keeps its palette and indices; otherwise each colour gets an entry in the
// order it first appears. Gives false and a reason in error for a file that
// cannot be read or that has more than 256 colours.
bool readPng(const std::string& path, IndexedPicture& picture, std::string& error);

// Writes the picture as an indexed PNG.
bool writePng(const std::string& path, const IndexedPicture& picture, std::string& error);

}  // namespace kt9::conv
