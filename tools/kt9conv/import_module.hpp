// Finding and loading kt9conv-import.so, the picture import module.
#pragma once

#include <kt9/kt9.hpp>
#include <string>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

// Imports the picture through the module, loaded now: Width, Height, Pixels
// and Palette of picture are set; false with a reason (one line) in error.
bool importPicture(const ImportRequest& request, Picture& picture, std::string& error);

}  // namespace kt9::conv
