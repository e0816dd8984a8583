// Stored image lines to palette indices and back: packed pixels of 1 to 8
// bits, the leftmost in the highest bits of its byte; planar lines, one bit
// of each of 8 pixels to a byte, bit p of a pixel's value in plane p.
#pragma once

#include <cstdint>
#include <span>

namespace kt9::detail {

// The indices of pixels.size() packed pixels of bits each from line.
void unpackLine(std::span<const std::uint8_t> line, unsigned bits, std::span<std::uint8_t> pixels);
// Packs pixels into line (which it fills, zero bits behind the last pixel).
void packLine(std::span<const std::uint8_t> pixels, unsigned bits, std::span<std::uint8_t> line);

// Sets bit plane of every pixel whose bit in line is set (pixels start clear).
void addPlaneLine(std::span<const std::uint8_t> line, unsigned plane,
                  std::span<std::uint8_t> pixels);
// Bit plane of each pixel, 8 to a byte, into line (which it fills).
void takePlaneLine(std::span<const std::uint8_t> pixels, unsigned plane,
                   std::span<std::uint8_t> line);

}  // namespace kt9::detail
