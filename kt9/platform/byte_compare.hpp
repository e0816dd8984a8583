// Comparing 16 bytes at once: with SSE2 where the compiler targets it and
// KT9_SIMD is on, else in plain C++ with the same results. Besides the byte
// shuffles of changed lines (imagefile/line_coding.cpp, asked for at run
// time), the only place that knows of the processor's vector instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(KT9_NO_SIMD)
#define KT9_SSE2 1
#include <emmintrin.h>
#endif

namespace kt9::bytes {

inline constexpr std::size_t VectorBytes = 16;

#ifdef KT9_SSE2

// Bit k set where a[k] equals b[k], for k below 16.
inline unsigned equalMask(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(left, right)));
}

// Bit k set where a[k] equals value, for k below 16.
inline unsigned equalToMask(const std::uint8_t* a, std::uint8_t value) {
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(left, pattern)));
}

#else

inline unsigned equalMask(const std::uint8_t* a, const std::uint8_t* b) {
    unsigned bits = 0;
    for (std::size_t k = 0; k < VectorBytes; ++k) bits |= unsigned{a[k] == b[k]} << k;
    return bits;
}

inline unsigned equalToMask(const std::uint8_t* a, std::uint8_t value) {
    unsigned bits = 0;
    for (std::size_t k = 0; k < VectorBytes; ++k) bits |= unsigned{a[k] == value} << k;
    return bits;
}

#endif

}  // namespace kt9::bytes
