// The one module record of the benchmarks that drive the module directly, on one thread.
#pragma once

#include <kt9/showsave/module_state.hpp>

namespace kt9::bench {
inline Module& sharedModule() {
    static Module module;
    return module;
}
}  // namespace kt9::bench

inline kt9::Module& mod = kt9::bench::sharedModule();
