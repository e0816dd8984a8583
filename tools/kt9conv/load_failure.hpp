// Why a shared library could not be loaded, told from the dynamic loader's
// text: where memory ran out (most often the address space under a limit),
// in our words, for the loader's are about its segments and pages.
#pragma once

#include <string>

namespace kt9::conv {

// "what cannot be loaded for lack of memory", or with the loader's own text
// (dlerror's) where it failed for another cause.
std::string whyNotLoaded(const std::string& what, const char* loaderText);

}  // namespace kt9::conv
