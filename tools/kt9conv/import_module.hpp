// Finding and loading kt9conv-import.so, the picture import module.
#pragma once

#include <kt9/kt9.hpp>
#include <string>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

// For a batch, whose threads already keep every core busy: each picture's
// colours are reduced on the thread that imports it, unless the user's
// OMP_NUM_THREADS says otherwise. Called before the first import.
void reduceEachPictureOnOneThread();

// Imports the picture through the module, loaded now: Width, Height, Pixels
// and Palette of picture are set; false with a reason (one line) in error.
bool importPicture(const ImportRequest& request, Picture& picture, std::string& error);

}  // namespace kt9::conv
