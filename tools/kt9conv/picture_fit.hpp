// The display mode, depth and size a picture is saved at, as the conversion
// library plans them for save --picture's options.
#pragma once

#include <cstdint>
#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kt9conv/commands.hpp"

namespace kt9::conv {

// The conversion library's plan for a picture of width x height with colours
// distinct colours (counted up to 257), or nothing with the reason, and what
// would fit, in error.
std::optional<ConvertPlan> choosePicture(const SavePictureOptions& options, unsigned colours,
                                         unsigned width, unsigned height, std::string& error);

}  // namespace kt9::conv
