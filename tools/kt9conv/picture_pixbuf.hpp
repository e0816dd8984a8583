// BMP, ICO and PNM, which libvips leaves to ImageMagick or to a loader
// among the untrusted: gdk-pixbuf's loaders instead, the picture decoded whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kt9conv/picture_sniff.hpp"
#include "kt9conv/picture_vips.hpp"

namespace kt9::conv {

// The most pixels taken, decoded whole at 4 bytes a pixel.
constexpr std::uint64_t MaxBmpPixels = std::uint64_t{4} << 20;

// The BMP, ICO or PNM decoded by gdk-pixbuf, as a libvips image of its own copy of
// the pixels (8-bit, three or four bands).
Image decodeThroughPixbuf(Format format, std::span<const std::uint8_t> bytes, std::uint64_t limit,
                          std::string& error);

}  // namespace kt9::conv
