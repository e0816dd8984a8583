// The resample pipeline: pictures made 8-bit sRGB (through their own
// profile, CMYK as ImageMagick takes it, transparency laid on the
// background), resampled once, and turned upright.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <kt9/kt9.hpp>
#include <string>

#include "kt9conv/picture_colours.hpp"
#include "kt9conv/picture_vips.hpp"

namespace kt9::conv {

// The picture's orientation: 1 as stored, 2 to 8 mirrored or turned (5 to 8
// a quarter, its sides swapping when it is shown).
constexpr int Stored = 1;
constexpr int FirstQuarterTurn = 5;
int orientationOf(VipsImage* image);

// The largest shrink on load (1, 2, 4 or 8) that leaves the picture at least
// ShrinkMargin times the final size, so that the resample alone makes the
// final pixels: a JPEG scaled by its DCT to twice the final size measured a
// decibel below one scaled to three times, against Lanczos from the whole.
int shrinkOnLoad(std::uint64_t width, std::uint64_t height, unsigned finalWidth,
                 unsigned finalHeight);

// 8-bit sRGB, through the picture's own colour profile where it has one,
// transparency laid on the background, three bands.
Image toRgb(VipsImage* in, Rgb background);

// The pixels of image, which is 8-bit and of three bands, decoded now.
bool readRgb(VipsImage* image, RgbPicture& picture);

// Resampled once, as the conversion library resamples.
Image resample(VipsImage* image, unsigned width, unsigned height);

// image resampled to width x height and made 8-bit RGB on background. An
// 8-bit picture without transparency is resampled in its own bands first, so
// that the lines of a wide grey picture are held as narrow as they come;
// others are made 8-bit RGB first (a resample of 16 bits or of transparency
// works in floating point, CMYK libvips would take through a profile of its
// own).
Image resampleAsRgb(VipsImage* image, unsigned width, unsigned height, Rgb background);

// The picture in memory as a libvips image, which borrows its pixels.
Image imageOf(const RgbPicture& picture);

// picture, stored in orientation, turned upright; false with libvips's reason.
bool turnUpright(RgbPicture& picture, int orientation, std::string& error);

}  // namespace kt9::conv
