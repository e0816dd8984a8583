// The one module record of a program that drives the module on one thread, as
// a program of one thread does: the tests one after another, the benchmarks
// and the fuzz targets.
#pragma once

#include <kt9/showsave/module_state.hpp>

namespace kt9::test {
inline Module& sharedModule() {
    static Module module;
    return module;
}
}  // namespace kt9::test

inline kt9::Module& mod = kt9::test::sharedModule();
