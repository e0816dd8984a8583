// The display settings and the geometry of the sixteen display mode codes:
// where the byte of a screen position lies, and where the next display line
// starts (docs/format.md, "Display layouts"). All offset arithmetic is
// unsigned 16-bit: products are cut to 16 bits before they are added.
#pragma once

#include <cstdint>

namespace kt9 {

inline constexpr std::uint8_t DisplayModeCount = 16;
inline constexpr std::uint8_t FirstGraphicsMode = 4;
inline constexpr std::uint16_t InitialDisplaySegment = 0xB800;
inline constexpr std::uint8_t InitialDisplayMode = 4;

using PlaneHook = void (*)(std::uint8_t plane);

struct DisplaySettings {
    std::uint8_t DisplayMode;       // 0-3 text, 4-15 graphics
    std::uint16_t DisplaySegment;   // identity of the display memory
    std::uint16_t LineStride;       // bytes from one line to the next in the same bank or plane
    PlaneHook displayPlaneHook;     // plane selection on the display
    PlaneHook memoryPlaneHook;      // plane selection in other memory
};

// Set by the host before it shows or saves an image; read, never changed, here.
extern DisplaySettings displaySettings;

// Puts displaySettings back to its initial values: mode 4, segment 0xB800,
// stride 0, both hooks doing nothing.
void initDisplaySettings();

inline bool isTextMode(std::uint8_t mode) { return mode < FirstGraphicsMode; }

// The start offset of position (x, y) in the current mode: in a text mode the
// cell's character byte (x a column, y a row, of which the low 8 bits count),
// in a graphics mode the byte that holds pixel x of display line y.
std::uint16_t displayOffset(std::uint16_t x, std::uint16_t y);

// The start of the display line after the one starting at line, in the line
// order of the current mode; in a text mode the next row.
std::uint16_t nextLineOffset(std::uint16_t line);

}  // namespace kt9
