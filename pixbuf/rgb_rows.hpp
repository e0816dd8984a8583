// Rows of palette indices to RGB bytes, for the loader module: a plain loop
// for any processor, pshufb of 16-byte channel tables for pictures of up to
// 16 colours where SSSE3 is, and a byte permute of whole 256-entry channel
// tables where AVX-512 VBMI is. The C library tells what the processor has, so
// the module runs on any x86-64 (and builds elsewhere with the plain loop).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <kt9/kt9.hpp>
#include <kt9/platform/processor.hpp>
#include <span>

#if defined(__x86_64__) && defined(KT9_PROCESSOR_FEATURES)
#include <immintrin.h>
#define KT9_PIXBUF_X86 1
#endif

namespace kt9::pixbuf {

inline constexpr std::size_t MaxColours = 256;  // an index is a byte
inline constexpr std::size_t RgbChannels = 3;
inline constexpr std::size_t ShuffleColours = 16;  // what one pshufb looks up

// A picture's display colours, packed for the plain loop (red, green and blue
// in the low 3 bytes of a word, in memory order) and by channel for the
// vector loops; missing entries black.
struct ColourTables {
    std::array<std::uint64_t, MaxColours> Packed{};
    alignas(64) std::array<std::array<std::uint8_t, MaxColours>, RgbChannels> Channels{};
    std::size_t Count = 0;
};

inline ColourTables makeColourTables(std::span<const kt9::Rgb> colours) {
    ColourTables tables;
    tables.Count = std::min(colours.size(), MaxColours);
    for (std::size_t i = 0; i < tables.Count; ++i) {
        const kt9::Rgb c = colours[i];
        const std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{c.R, c.G, c.B};
        std::memcpy(&tables.Packed[i], bytes.data(), bytes.size());
        tables.Channels[0][i] = c.R;
        tables.Channels[1][i] = c.G;
        tables.Channels[2][i] = c.B;
    }
    return tables;
}

// Writes width pixels of RGB at out for the indices at in, each below the
// tables' Count.
using RowExpander = void (*)(const ColourTables&, const std::uint8_t* in, std::size_t width,
                             std::uint8_t* out);

inline constexpr unsigned PlainGroup = 8;  // pixels written as three 64-bit words
inline constexpr unsigned ByteBits = 8;
inline constexpr std::uint64_t ByteMask = 0xFF;

// On a little-endian machine 8 pixels are joined into three 64-bit words,
// which keeps the loop to few stores; the rest one pixel at a time.
inline void expandRowPlain(const ColourTables& tables, const std::uint8_t* in, std::size_t width,
                           std::uint8_t* out) {
    const std::array<std::uint64_t, MaxColours>& packed = tables.Packed;
    std::size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + PlainGroup <= width; x += PlainGroup, out += PlainGroup * RgbChannels) {
            std::uint64_t indices = 0;  // the 8 pixels' indices, the first in the low byte
            std::memcpy(&indices, in + x, sizeof indices);
            const auto colour = [&](unsigned i) {
                return packed[(indices >> (ByteBits * i)) & ByteMask];
            };
            const std::uint64_t c2 = colour(2);
            const std::uint64_t c5 = colour(5);
            const std::uint64_t first = colour(0) | colour(1) << 24 | c2 << 48;
            const std::uint64_t second = c2 >> 16 | colour(3) << 8 | colour(4) << 32 | c5 << 56;
            const std::uint64_t third = c5 >> 8 | colour(6) << 16 | colour(7) << 40;
            // Three stores of their own: one copy of all 24 bytes would read
            // them back from the stack before they are written there.
            std::memcpy(out, &first, sizeof first);
            std::memcpy(out + sizeof first, &second, sizeof second);
            std::memcpy(out + 2 * sizeof first, &third, sizeof third);
        }
    }
    for (; x < width; ++x, out += RgbChannels) std::memcpy(out, &packed[in[x]], RgbChannels);
}

// For the vector loops: where byte p of the k-th output vector of `lanes`
// pixels comes from, pixel (lanes k + p) / 3 of channel (lanes k + p) % 3.
struct Interleaved {
    unsigned Pixel;
    unsigned Channel;
};
constexpr Interleaved interleavedByte(std::size_t lanes, std::size_t k, std::size_t p) {
    const std::size_t at = lanes * k + p;
    return {static_cast<unsigned>(at / RgbChannels), static_cast<unsigned>(at % RgbChannels)};
}

#ifdef KT9_PIXBUF_X86

inline constexpr std::size_t SseLanes = 16;
inline constexpr std::int8_t ShuffleZero = -1;  // pshufb writes 0 where bit 7 is set

// For each of the 3 output vectors of 16 pixels, a pshufb mask per channel
// that moves its bytes into place and zeroes the others.
using SseMasks =
    std::array<std::array<std::array<std::int8_t, SseLanes>, RgbChannels>, RgbChannels>;
constexpr SseMasks makeSseMasks() {
    SseMasks masks{};
    for (std::size_t k = 0; k < RgbChannels; ++k) {
        for (std::size_t channel = 0; channel < RgbChannels; ++channel) {
            for (std::size_t p = 0; p < SseLanes; ++p) {
                const Interleaved from = interleavedByte(SseLanes, k, p);
                masks[k][channel][p] =
                    from.Channel == channel ? static_cast<std::int8_t>(from.Pixel) : ShuffleZero;
            }
        }
    }
    return masks;
}
inline constexpr SseMasks sseMasks = makeSseMasks();

// Indices below 16 only: pshufb looks up the low 4 bits.
__attribute__((target("ssse3"))) inline void expandRowSsse3(const ColourTables& tables,
                                                            const std::uint8_t* in,
                                                            std::size_t width, std::uint8_t* out) {
    // Plain arrays: a vector type's alignment attribute does not carry into a template.
    __m128i table[RgbChannels];
    __m128i mask[RgbChannels][RgbChannels];
    for (std::size_t channel = 0; channel < RgbChannels; ++channel) {
        table[channel] =
            _mm_load_si128(reinterpret_cast<const __m128i*>(tables.Channels[channel].data()));
        for (std::size_t k = 0; k < RgbChannels; ++k)
            mask[k][channel] =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(sseMasks[k][channel].data()));
    }
    std::size_t x = 0;
    for (; x + SseLanes <= width; x += SseLanes, out += SseLanes * RgbChannels) {
        const __m128i indices = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i red = _mm_shuffle_epi8(table[0], indices);
        const __m128i green = _mm_shuffle_epi8(table[1], indices);
        const __m128i blue = _mm_shuffle_epi8(table[2], indices);
        for (std::size_t k = 0; k < RgbChannels; ++k) {
            const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(red, mask[k][0]),
                                                            _mm_shuffle_epi8(green, mask[k][1])),
                                               _mm_shuffle_epi8(blue, mask[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * SseLanes), bytes);
        }
    }
    expandRowPlain(tables, in + x, width - x, out);
}

inline constexpr std::size_t ZmmLanes = 64;
inline constexpr std::size_t PermuteHalf = 128;  // the entries one two-table permute reaches

// For each of the 3 output vectors of 64 pixels: the permute that takes red
// (indices 0-63) and green (64-127) bytes into place, and the blue bytes'
// places and sources.
struct ZmmInterleave {
    std::array<std::array<std::uint8_t, ZmmLanes>, RgbChannels> RedGreen{};
    std::array<std::array<std::uint8_t, ZmmLanes>, RgbChannels> Blue{};
    std::array<std::uint64_t, RgbChannels> BlueMask{};
};
constexpr ZmmInterleave makeZmmInterleave() {
    ZmmInterleave interleave{};
    for (std::size_t k = 0; k < RgbChannels; ++k) {
        for (std::size_t p = 0; p < ZmmLanes; ++p) {
            const Interleaved from = interleavedByte(ZmmLanes, k, p);
            const auto pixel = static_cast<std::uint8_t>(from.Pixel);
            interleave.RedGreen[k][p] =
                from.Channel == 1 ? static_cast<std::uint8_t>(ZmmLanes + pixel) : pixel;
            interleave.Blue[k][p] = pixel;
            if (from.Channel == 2) interleave.BlueMask[k] |= std::uint64_t{1} << p;
        }
    }
    return interleave;
}
inline constexpr ZmmInterleave zmmInterleave = makeZmmInterleave();

constexpr std::uint64_t lowBits(std::size_t count) {
    return count >= ZmmLanes ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Any index: two permutes of 128 table bytes each, chosen by the index's bit
// 7. The last pixels of a row go through masked loads and stores.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void expandRowVbmi(
    const ColourTables& tables, const std::uint8_t* in, std::size_t width, std::uint8_t* out) {
    constexpr std::size_t parts = MaxColours / ZmmLanes;
    __m512i table[RgbChannels][parts];
    for (std::size_t channel = 0; channel < RgbChannels; ++channel) {
        for (std::size_t part = 0; part < parts; ++part)
            table[channel][part] =
                _mm512_load_si512(tables.Channels[channel].data() + part * ZmmLanes);
    }
    __m512i redGreen[RgbChannels];
    __m512i blue[RgbChannels];
    for (std::size_t k = 0; k < RgbChannels; ++k) {
        redGreen[k] = _mm512_loadu_si512(zmmInterleave.RedGreen[k].data());
        blue[k] = _mm512_loadu_si512(zmmInterleave.Blue[k].data());
    }
    for (std::size_t x = 0; x < width; x += ZmmLanes) {
        const std::size_t count = std::min(ZmmLanes, width - x);
        const __m512i indices = _mm512_maskz_loadu_epi8(lowBits(count), in + x);
        const __mmask64 upper = _mm512_movepi8_mask(indices);  // index >= 128
        __m512i channel[RgbChannels];
        for (std::size_t c = 0; c < RgbChannels; ++c) {
            const __m512i* t = table[c];
            channel[c] =
                _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(t[0], indices, t[1]),
                                       _mm512_permutex2var_epi8(t[2], indices, t[3]));
        }
        const std::size_t bytes = count * RgbChannels;
        for (std::size_t k = 0; k < RgbChannels && k * ZmmLanes < bytes; ++k) {
            __m512i mixed = _mm512_permutex2var_epi8(channel[0], redGreen[k], channel[1]);
            mixed =
                _mm512_mask_permutexvar_epi8(mixed, zmmInterleave.BlueMask[k], blue[k], channel[2]);
            _mm512_mask_storeu_epi8(out + k * ZmmLanes, lowBits(bytes - k * ZmmLanes), mixed);
        }
        out += bytes;
    }
}

#endif  // KT9_PIXBUF_X86

enum class Expansion { Plain, Ssse3, Vbmi };

inline bool processorHas(Expansion expansion) {
#ifdef KT9_PIXBUF_X86
    switch (expansion) {
        case Expansion::Plain:
            return true;
        case Expansion::Ssse3:
            return processor::hasSsse3();
        case Expansion::Vbmi:
            return processor::hasAvx512Vbmi();
    }
    return false;
#else
    return expansion == Expansion::Plain;
#endif
}

// Whether a way takes a table of count colours.
inline bool takes(Expansion expansion, std::size_t count) {
    return expansion != Expansion::Ssse3 || count <= ShuffleColours;
}

inline RowExpander expanderFor(Expansion expansion) {
#ifdef KT9_PIXBUF_X86
    if (expansion == Expansion::Vbmi) return expandRowVbmi;
    if (expansion == Expansion::Ssse3) return expandRowSsse3;
#endif
    return expandRowPlain;
}

// The fastest way this processor has for a table of count colours.
inline RowExpander chooseExpander(std::size_t count) {
    for (const Expansion expansion : {Expansion::Vbmi, Expansion::Ssse3}) {
        if (takes(expansion, count) && processorHas(expansion)) return expanderFor(expansion);
    }
    return expandRowPlain;
}

}  // namespace kt9::pixbuf
