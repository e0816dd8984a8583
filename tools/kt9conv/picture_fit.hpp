// The display mode, depth and size a picture is saved at, as the conversion
// library plans them for save --picture's options.
#pragma once

#include <cstdint>
#include <kt9/kt9.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kt9conv/commands.hpp"

namespace kt9::conv {

struct PictureChoice {
    std::uint8_t Mode = 0;
    unsigned Bits = 0;
    unsigned Width = 0;  // the size saved
    unsigned Height = 0;
    unsigned Colours = 0;    // at most this many
    std::vector<Rgb> Fixed;  // not empty: these colours and no others
    std::string ModeReason;  // why this mode, for -v
    std::string SizeReason;  // why this size
};

// The choice for a picture of width x height with colours distinct colours
// (counted up to 257), or nothing with the reason, and what would fit, in error.
std::optional<PictureChoice> choosePicture(const SavePictureOptions& options, unsigned colours,
                                           unsigned width, unsigned height, std::string& error);

}  // namespace kt9::conv
