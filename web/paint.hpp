// A picture in the colours it is shown with, four bytes a pixel (RGBA, opaque):
// the package's RGBA, and its benchmark's native peer, from the one loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <kt9/kt9.hpp>
#include <vector>

namespace kt9::web {

inline constexpr std::size_t RgbaBytes = 4;

// Each index's four bytes from a table, as one word; out holds
// picture.Pixels.size() * RgbaBytes bytes.
inline void paintPixels(const Picture& picture, const std::vector<Rgb>& colours,
                        std::uint8_t* out) {
    constexpr std::size_t Indices = 256;
    constexpr std::uint8_t Opaque = 255;
    std::array<std::uint32_t, Indices> painted{};
    for (std::size_t i = 0; i < colours.size() && i < Indices; ++i) {
        const std::uint8_t rgba[RgbaBytes] = {colours[i].R, colours[i].G, colours[i].B, Opaque};
        std::memcpy(&painted[i], rgba, RgbaBytes);
    }
    for (const std::uint8_t index : picture.Pixels) {
        std::memcpy(out, &painted[index], RgbaBytes);
        out += RgbaBytes;
    }
}

}  // namespace kt9::web
