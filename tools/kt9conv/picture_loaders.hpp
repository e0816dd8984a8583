// The libvips loaders of the formats libvips decodes itself, one table of
// them: each format's loader and the options it is given.
#pragma once

#include <vips/vips.h>

#include <string>

#include "kt9conv/picture_sniff.hpp"
#include "kt9conv/picture_vips.hpp"

namespace kt9::conv {

// The picture from its source through its format's loader, decoded only as
// its pixels are asked for; frame (or page) from 0; a JPEG decoded shrunk by
// shrink (1, 2, 4 or 8), a WebP by as much, as it loads.
Image loadPicture(VipsSource* from, Format format, unsigned frame, int shrink, bool thumbnail);

enum class Decoding { Header, Pixels };

// Why libvips failed on a picture whose structure held, in our words. Its
// own reason, read and cleared, tells only a kind of picture its loader does
// not take, or memory that ran out, from a damaged one.
std::string failureOf(Format format, Decoding stage);

}  // namespace kt9::conv
