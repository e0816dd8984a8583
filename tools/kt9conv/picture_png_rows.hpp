// PNGs whose lines are too wide for libvips's loader, which holds some six
// hundred of a picture's lines as they come: decoded by libpng a few lines
// at a time instead, each strip handed on as it is decoded.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <functional>
#include <string>

#include "kt9conv/picture_headers.hpp"
#include "kt9conv/picture_vips.hpp"

namespace kt9::conv {

// The bytes a strip of lines is decoded in, at least a line.
inline constexpr std::uint64_t RowStripBytes = std::uint64_t{1} << 20;

// Decodes the non-interlaced PNG from the top, a strip of lines at a time,
// each given to take as a libvips image of the bands, format, interpretation
// and colour profile of header (libvips's own reading of the PNG's header);
// take returns false to stop. False with the reason where the PNG fails.
bool readPngStrips(const PictureBytes& input, VipsImage* header,
                   const std::function<bool(VipsImage* strip)>& take, std::string& error);

}  // namespace kt9::conv
