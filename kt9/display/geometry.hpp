// The display settings and the geometry of the sixteen display mode codes:
// where the byte of a screen position lies, and where the next display line
// starts (docs/format.md, "Display layouts"). All offset arithmetic is
// unsigned 16-bit: products are cut to 16 bits before they are added.
#pragma once

#include <array>
#include <cstdint>
#include <kt9/limits.hpp>

namespace kt9 {

inline constexpr std::uint16_t InitialDisplaySegment = 0xB800;
inline constexpr std::uint8_t InitialDisplayMode = 4;

// A plane hook gets the host's PlaneHookUser and the plane to select.
using PlaneHook = void (*)(void* user, std::uint8_t plane);

struct DisplaySettings {
    std::uint8_t DisplayMode;      // 0-3 text, 4-15 graphics
    std::uint16_t DisplaySegment;  // identity of the display memory
    std::uint16_t LineStride;      // bytes from one line to the next in the same bank or plane
    PlaneHook displayPlaneHook;    // plane selection on the display
    PlaneHook memoryPlaneHook;     // plane selection in other memory
    void* PlaneHookUser;           // handed to both hooks
};

// Does nothing: the hooks' initial value.
inline void ignorePlane(void* /*user*/, std::uint8_t /*plane*/) {}

// The initial settings: mode 4, segment 0xB800, stride 0, both hooks doing nothing.
constexpr DisplaySettings initialDisplaySettings() {
    return {InitialDisplayMode, InitialDisplaySegment, 0, ignorePlane, ignorePlane, nullptr};
}

// Puts settings back to their initial values.
void initDisplaySettings(DisplaySettings& settings);

inline bool isTextMode(std::uint8_t mode) {
    return mode < FirstGraphicsMode;
}

// Each bank of the interleaved modes holds this many bytes; a line must start
// within the first BankSize bytes of its bank.
inline constexpr std::uint16_t BankSize = 0x2000;

// What one display mode code is: the one place these facts live.
struct DisplayModeFacts {
    bool Text;                   // cells of character and attribute bytes
    std::uint8_t PixelBits;      // bits of one pixel (8 in a text mode: a byte a cell)
    std::uint8_t Planes;         // memory planes the mode spreads a pixel over
    std::uint8_t Banks;          // banks its lines are interleaved over
    std::uint8_t PixelsPerByte;  // pixels of one display byte (in one plane)
    std::uint16_t
        RowBytes;  // text: bytes of a row (cells of 2 bytes); graphics: 0, the stride decides
    std::uint16_t PageBytes;  // text: bytes of a 25-row page; graphics: 0
};

inline constexpr std::uint16_t TextPageRows = 25;

inline constexpr std::array<DisplayModeFacts, DisplayModeCount> DisplayModes{{
    {true, 8, 1, 1, 1, 80, 80 * TextPageRows},    // 0: text, 40 columns
    {true, 8, 1, 1, 1, 80, 80 * TextPageRows},    // 1
    {true, 8, 1, 1, 1, 160, 160 * TextPageRows},  // 2: text, 80 columns
    {true, 8, 1, 1, 1, 160, 160 * TextPageRows},  // 3
    {false, 2, 1, 2, 4, 0, 0},                    // 4: two banks, 4 pixels a byte
    {false, 1, 1, 1, 8, 0, 0},                    // 5: linear, 8 pixels a byte
    {false, 1, 1, 4, 8, 0, 0},                    // 6: four banks, order 0, 2, 1, 3
    {false, 1, 1, 4, 8, 0, 0},                    // 7: four banks in turn
    {false, 1, 1, 4, 8, 0, 0},                    // 8
    {false, 2, 2, 1, 8, 0, 0},                    // 9: two planes
    {false, 4, 4, 1, 8, 0, 0},                    // 10: four planes
    {false, 4, 4, 1, 8, 0, 0},                    // 11
    {false, 2, 2, 1, 8, 0, 0},                    // 12: two planes
    {false, 4, 4, 1, 8, 0, 0},                    // 13: four planes
    {false, 4, 4, 1, 8, 0, 0},                    // 14
    {false, 8, 1, 1, 1, 0, 0},                    // 15: linear, a byte a pixel
}};

// The facts of a mode code; codes above 15 have none (the caller checks first).
inline constexpr const DisplayModeFacts& modeFacts(std::uint8_t mode) {
    return DisplayModes[mode];
}
inline constexpr bool isPlaneMode(std::uint8_t mode) {
    return mode < DisplayModeCount && DisplayModes[mode].Planes > 1;
}

// The start offset of position (x, y) in the current mode: in a text mode the
// cell's character byte (x a column, y a row, of which the low 8 bits count),
// in a graphics mode the byte that holds pixel x of display line y.
std::uint16_t displayOffset(const DisplaySettings& settings, std::uint16_t x, std::uint16_t y);

// The start of the display line after the one starting at line, in the line
// order of the current mode; in a text mode the next row.
std::uint16_t nextLineOffset(const DisplaySettings& settings, std::uint16_t line);

}  // namespace kt9
