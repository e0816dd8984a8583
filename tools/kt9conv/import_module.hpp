// Finding and loading kt9conv-import.so, the picture import module.
#pragma once

#include <filesystem>
#include <kt9/kt9.hpp>
#include <string>
#include <vector>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

// For a batch, whose threads already keep every core busy: each picture's
// colours are reduced on the thread that imports it, unless the user's
// OMP_NUM_THREADS says otherwise. Called before the first import.
void reduceEachPictureOnOneThread();

// For a batch: the heap keeps what one picture freed for the next. Called
// before the first import.
void importManyPictures();

// The modules are looked for beside the program and in its folder of the
// installed libraries; a host that is not kt9conv (the Python module) names
// its own folders, before the first import.
void findImportModulesIn(std::vector<std::filesystem::path> folders);

// Imports the picture through the module, loaded now: Width, Height, Pixels
// and Palette of picture are set; false with a reason (one line) in error.
bool importPicture(const ImportRequest& request, Picture& picture, std::string& error);

}  // namespace kt9::conv
