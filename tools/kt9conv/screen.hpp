// The emulated display of kt9conv: four plane areas of 64 KiB, the hooks that
// select them, and pixels read and written through each mode's layout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kt9/platform/memory.hpp>

namespace kt9::conv {

inline constexpr std::size_t PlaneCount = 4;
inline constexpr std::size_t RawSize = PlaneCount * mem::AreaSize;

struct Rgb {
    std::uint8_t R, G, B;
    bool operator==(const Rgb&) const = default;
};

// The display memory, all zero, plane 0 the target area; the display's
// identity is DisplaySegment and both plane hooks make plane p the target.
class EmulatedDisplay {
public:
    EmulatedDisplay();
    std::array<std::uint8_t, mem::AreaSize>& plane(std::size_t p) { return planes[p]; }
    // Makes plane 0 the target area again.
    void targetPlaneZero();

    // The pixel value at (x, y) in the current graphics mode's layout, and its inverse.
    unsigned pixel(std::uint16_t x, std::uint16_t y) const;
    void setPixel(std::uint16_t x, std::uint16_t y, unsigned value);

private:
    static void selectPlane(std::uint8_t plane);
    std::array<std::array<std::uint8_t, mem::AreaSize>, PlaneCount> planes{};
    static EmulatedDisplay* current;
};

// Bits of one pixel in a graphics mode: 2 in mode 4, 1 in modes 5 to 8, the
// planes in the plane modes, 8 in mode 15.
unsigned modeDepth(std::uint8_t mode);

// The mode chosen for an image of pixelBits without --mode: 1 bit mode 5;
// 2 bits mode 4 where its banks hold the image, else mode 9; 3 or 4 bits mode
// 13 (the width a multiple of 8), else mode 15; a planar image of 1 or 2
// planes mode 9, of 3 or 4 planes mode 13.
std::uint8_t chooseMode(unsigned pixelBits, bool planar, unsigned width, unsigned lines);

// Display bytes that one image line of lineBytes covers in mode: a text row's
// cells, the line's bytes, or its bytes in one plane of a plane mode.
unsigned displayLineBytes(std::uint8_t mode, unsigned lineBytes, bool planar);

// Pixels across that line covers in a graphics mode.
unsigned displayLinePixels(std::uint8_t mode, unsigned displayBytes);

// Why an image of lines display lines of displayBytes cannot be shown in mode
// with stride, or nothing when it can.
std::optional<std::string> whyNotShown(std::uint8_t mode, unsigned stride, unsigned displayBytes, unsigned lines);

// The palette of the standard display for a pixel depth: black and white;
// black, cyan, magenta, white; the 16 colours of colour text screens; a grey
// ramp of 256.
std::vector<Rgb> defaultPalette(unsigned depth);

}  // namespace kt9::conv
