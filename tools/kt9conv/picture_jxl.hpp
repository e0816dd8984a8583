// JPEG XL, whose libvips loader is among the untrusted: libjxl itself,
// within a budget of memory counted as it allocates.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kt9conv/picture_import.hpp"
#include "kt9conv/picture_vips.hpp"

namespace kt9::conv {

// The JPEG XL's first frame decoded by libjxl within limits.WholeBytes, upright,
// as a libvips image of 8-bit RGBA with the picture's colour profile.
Image decodeJxl(std::span<const std::uint8_t> bytes, const ImportLimits& limits,
                std::string& error);

}  // namespace kt9::conv
