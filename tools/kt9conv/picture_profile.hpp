// The rendering intent a picture's own colour profile is applied with.
#pragma once

#include <vips/vips.h>

namespace kt9::conv {

// Relative colorimetric where the picture's embedded profile has it, else the
// first the profile holds of perceptual, saturation and absolute
// colorimetric: many CMYK profiles (Ghostscript's among them) carry a
// perceptual table alone, and a transform asked for an intent its profile
// lacks makes colours far off. Relative where the profile cannot be read.
VipsIntent chooseProfileIntent(VipsImage* image);

}  // namespace kt9::conv
