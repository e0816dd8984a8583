// What the processor offers past the compiler's baseline, as the C library
// found it at the program's start. Asking the processor again (cpuid, as
// __builtin_cpu_supports does in a constructor of every program that uses
// it) traps to the hypervisor on a virtual machine: that alone was about
// 0.04 ms of every kt9conv run. KT9_PROCESSOR_FEATURES is defined
// where the C library tells them (glibc on x86); elsewhere the callers keep
// to their plain loops.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/platform/x86.h>)
#define KT9_PROCESSOR_FEATURES 1
// The header's functions answer _Bool, which clang does not take in C++.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool

namespace kt9::processor {

inline bool hasSsse3() {
    return CPU_FEATURE_ACTIVE(SSSE3);
}

inline bool hasAvx512Vbmi() {
    return CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
}

}  // namespace kt9::processor
#endif
