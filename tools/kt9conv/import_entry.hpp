// The import modules' C entry: the request taken from C, the picture handed back in malloc's
// memory.
#pragma once

#include <kt9/kt9.hpp>
#include <string>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

enum class Imported { Done, Failed, Declined };

// A module's own import: Declined where another module is to import the picture.
using ModuleImport = Imported(const ImportRequest& request, Picture& picture, std::string& error);

// Whether the process has a limit of its address space, under which the
// modules keep to their narrowest ways.
bool addressSpaceLimited();

// Answers the C entry's call through import; false with the reason in result.Error.
bool answerImport(const ImportRequestC& request, ImportResultC& result, ModuleImport* import);

}  // namespace kt9::conv
