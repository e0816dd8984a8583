// PAM, netpbm's own format, which libvips reads only through ImageMagick and
// gdk-pixbuf not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kt9conv/picture_vips.hpp"

namespace kt9::conv {

// The PAM (of tuple type BLACKANDWHITE, GRAYSCALE or RGB, each with or
// without _ALPHA) decoded whole, as a libvips image of its own samples:
// 8-bit, or 16-bit where its MAXVAL passes 255, scaled to their full range.
// Refused from its header above mostPixels, or where the picture would pass
// mostBytes.
Image decodePam(std::span<const std::uint8_t> bytes, std::uint64_t mostPixels,
                std::uint64_t mostBytes, std::string& error);

}  // namespace kt9::conv
