// Finding and loading kt9conv-import.so, the picture import module.
#pragma once

#include <string>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

// The module's import function, loaded on the first call; nullptr with a
// reason in error where the module cannot be loaded.
ImportFunction* loadImportModule(std::string& error);

}  // namespace kt9::conv
