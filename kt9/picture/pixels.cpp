/*
 * Converts one image line at a time between stored bits and one byte for each palette index.
 * unpackLine and packLine move packed values through a 16-bit window over two neighbouring bytes;
 * addPlaneLine and takePlaneLine move a single bit of each pixel, so a planar row needs one call
 * for each plane. Nothing is kept between calls, and the caller owns both buffers.
 */
#include <algorithm>
#include <cstring>
#include <kt9/picture/pixels.hpp>

namespace kt9::detail {
namespace {

constexpr unsigned ByteBits = 8;

}  // namespace

void unpackLine(std::span<const std::uint8_t> line, unsigned bits, std::span<std::uint8_t> pixels) {
    if (bits == ByteBits) {
        std::copy_n(line.begin(), pixels.size(),
                    pixels.begin());  // a row cut to nothing has no data pointer
        return;
    }
    const unsigned valueMask = (1u << bits) - 1;
    std::size_t bit = 0;  // from the highest bit of byte 0 on
    for (std::uint8_t& pixel : pixels) {
        // A pixel of 3, 5, 6 or 7 bits may span two bytes.
        const std::size_t at = bit / ByteBits;
        // Past the last byte the window is filled with zeros, so the final pixel reads nothing
        // beyond the line.
        const unsigned pair =
            (unsigned{line[at]} << ByteBits) | (at + 1 < line.size() ? line[at + 1] : 0u);
        // For 3 bits at bit 6 the shift is 16 - 3 - 6 = 7, which takes the two low bits of byte 0
        // and the top bit of byte 1.
        const unsigned shift = 2 * ByteBits - bits - static_cast<unsigned>(bit % ByteBits);
        pixel = static_cast<std::uint8_t>((pair >> shift) & valueMask);
        bit += bits;
    }
}

void packLine(std::span<const std::uint8_t> pixels, unsigned bits, std::span<std::uint8_t> line) {
    std::fill(line.begin(), line.end(), std::uint8_t{0});
    if (bits == ByteBits) {
        std::copy_n(pixels.begin(), std::min(pixels.size(), line.size()),
                    line.begin());  // either may be empty
        return;
    }
    std::size_t bit = 0;
    for (const std::uint8_t pixel : pixels) {
        const std::size_t at = bit / ByteBits;
        const unsigned shift = 2 * ByteBits - bits - static_cast<unsigned>(bit % ByteBits);
        // The value is not masked: one wider than bits would spill into the pixel on its left, so
        // callers must keep it in range.
        const unsigned placed = unsigned{pixel} << shift;
        line[at] = static_cast<std::uint8_t>(line[at] | (placed >> ByteBits));
        if (at + 1 < line.size())
            line[at + 1] = static_cast<std::uint8_t>(line[at + 1] | (placed & 0xFFu));
        bit += bits;
    }
}

void addPlaneLine(std::span<const std::uint8_t> line, unsigned plane,
                  std::span<std::uint8_t> pixels) {
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        const unsigned set = (line[x / ByteBits] >> (ByteBits - 1 - x % ByteBits)) & 1u;
        pixels[x] = static_cast<std::uint8_t>(pixels[x] | (set << plane));
    }
}

void takePlaneLine(std::span<const std::uint8_t> pixels, unsigned plane,
                   std::span<std::uint8_t> line) {
    std::fill(line.begin(), line.end(), std::uint8_t{0});
    for (std::size_t x = 0; x < pixels.size() && x / ByteBits < line.size(); ++x) {
        const unsigned set = (pixels[x] >> plane) & 1u;
        line[x / ByteBits] =
            static_cast<std::uint8_t>(line[x / ByteBits] | (set << (ByteBits - 1 - x % ByteBits)));
    }
}

}  // namespace kt9::detail
