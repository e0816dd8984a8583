// Indexed PNG pictures out: the chunks written by libpng, the pixels
// compressed by libdeflate.
#pragma once

#include <cstdint>
#include <kt9/kt9.hpp>
#include <string>
#include <vector>

namespace kt9::conv {

using kt9::Rgb;

struct IndexedPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<std::uint8_t> Indices;  // row by row
    std::vector<Rgb> Palette;
};

// The picture as the bytes of an indexed PNG; false and a reason in error.
bool encodePng(const IndexedPicture& picture, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace kt9::conv
