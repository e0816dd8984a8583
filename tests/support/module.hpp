// The one module record of a test program: the tests drive the module on one
// thread, one test after another, as a program of one thread does.
#pragma once

#include <kt9/showsave/module_state.hpp>

namespace kt9::test {
Module& sharedModule();
}  // namespace kt9::test

inline kt9::Module& mod = kt9::test::sharedModule();
