// The one resample of a picture, for the conversion and for kt9conv's libvips
// import, which resamples pictures as they are decoded.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kt9::detail {

// The image resampled once by libvips's Lanczos 3 to exactly width x height,
// a block average first only where it is more than four times as large (more
// of that softens lines and text), across and down in two passes. Across
// first, each line alone, so that a wide picture's lines are narrow before
// any are held for the pass down; down first only for a tall picture of
// narrow lines, whose many lines the pass across would take one by one.
// nullptr where libvips fails, its reason in its error buffer, or cannot be
// loaded.
VipsImage* resampleImage(VipsImage* image, unsigned width, unsigned height);

// Whether a picture of width x height is resampled across first.
bool resamplesAcrossFirst(unsigned width, unsigned height);

// RGB samples of width x height resampled to toWidth x toHeight; false with
// libvips's reason.
bool resampleRgb(const std::uint8_t* samples, unsigned width, unsigned height, unsigned toWidth,
                 unsigned toHeight, std::vector<std::uint8_t>& out, std::string& why);

}  // namespace kt9::detail
