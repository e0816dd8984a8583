// The limits of the KT9 format that a program offering its choices needs:
// what a file can hold, and the display modes there are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt9 {

// A stored line of a bitmap holds at most this many bytes.
inline constexpr std::uint16_t MaxLineBytes = 1024;
// The tags a reader finds: at most this many bytes of them, names and lengths included.
inline constexpr std::size_t TagAreaSize = 2048;
// A palette holds at most this many bytes: 256 entries of red, green and blue.
inline constexpr std::size_t PaletteDataSize = 768;
// A palette of the sixteen-colour kind holds this many entries, whatever the depth.
inline constexpr std::size_t SixteenPaletteEntries = 16;

// The display modes are numbered 0 to DisplayModeCount - 1: text screens
// below FirstGraphicsMode, graphics from it on.
inline constexpr std::uint8_t DisplayModeCount = 16;
inline constexpr std::uint8_t FirstGraphicsMode = 4;

}  // namespace kt9
