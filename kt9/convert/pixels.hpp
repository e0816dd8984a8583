// The conversion's view of the caller's pixels: rows, and transparency laid
// on a background as libvips lays it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <kt9/convert.hpp>

namespace kt9 {

inline constexpr unsigned GreyChannels = 1;
inline constexpr unsigned RgbChannels = 3;
inline constexpr unsigned RgbaChannels = 4;

namespace detail {

inline std::size_t strideOf(const RgbImage& image) {
    return image.Stride != 0 ? image.Stride : std::size_t{image.Width} * image.Channels;
}

inline const std::uint8_t* rowOf(const RgbImage& image, unsigned y) {
    return image.Samples.data() + strideOf(image) * y;
}

// A sample laid on the background as libvips's flatten lays it: each part
// divided in double precision, their sum truncated, not rounded.
inline std::uint8_t layOn(unsigned sample, unsigned alpha, unsigned background) {
    constexpr unsigned Opaque = 255;
    constexpr double Scale = Opaque;
    return static_cast<std::uint8_t>(double(sample * alpha) / Scale +
                                     double(background * (Opaque - alpha)) / Scale);
}

// A row of grey or RGB samples, each pixel's alpha after them (channels 2 or
// 4), laid on the background into a row of RGB.
void flattenRow(const std::uint8_t* row, unsigned width, unsigned channels, Rgb background,
                std::uint8_t* into);

}  // namespace detail
}  // namespace kt9
