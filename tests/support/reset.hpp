// Puts every module's state back to its contents at program start, for the
// tests and the fuzz targets.
#pragma once

#include <kt9/showsave/module_state.hpp>

namespace kt9::test {

inline void resetModules() { resetModuleState(); }

}  // namespace kt9::test
