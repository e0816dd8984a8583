// The emulated display: four plane areas of 64 KiB, as the plane modes have
// them, and the facts of laying an image out on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <kt9/limits.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kt9 {

inline constexpr std::size_t DisplayPlaneCount = 4;
inline constexpr std::size_t DisplayPlaneSize = 0x10000;  // 64 KiB, as a 16-bit offset reaches
inline constexpr std::size_t DisplayMemorySize = DisplayPlaneCount * DisplayPlaneSize;

// Display memory, all zero. The host API's show and saveDisplay make its
// planes the module's target areas for the length of the call.
class EmulatedDisplay {
  public:
    EmulatedDisplay();
    std::span<std::uint8_t, DisplayPlaneSize> plane(std::size_t p) { return (*planes)[p]; }
    std::span<const std::uint8_t, DisplayPlaneSize> plane(std::size_t p) const {
        return (*planes)[p];
    }

  private:
    std::unique_ptr<std::array<std::array<std::uint8_t, DisplayPlaneSize>, DisplayPlaneCount>>
        planes;
};

// What a display mode is, for a host that offers the modes by number: modes
// 0 to 3 are text screens (a byte a cell), 4 to 15 graphics.
struct DisplayModeInfo {
    bool Text = false;
    unsigned PixelBits = 0;  // bits of a pixel (8 in a text mode)
    unsigned Planes = 0;     // memory planes a pixel is spread over
};
// The facts of mode, nothing for a number above 15.
std::optional<DisplayModeInfo> describeDisplayMode(unsigned mode);

// The modes that show an image of pixelBits a pixel (planes, when planar),
// the one preferred first: 1 bit mode 5; 2 bits modes 4 and 9; 3 or 4 bits
// modes 13 and 15; more bits mode 15; a planar image of 1 or 2 planes mode 9,
// of 3 or 4 planes mode 13.
std::span<const std::uint8_t> listDisplayModes(unsigned pixelBits, bool planar);

// The mode chosen for an image without a mode asked for: the first of
// listDisplayModes that takes it (a plane mode a width of whole bytes, a
// banked mode an image its banks hold), else the last of them.
std::uint8_t chooseDisplayMode(unsigned pixelBits, bool planar, unsigned width, unsigned lines);

// Display bytes that one image line of lineBytes covers in mode: a text row's
// cells, the line's bytes, or its bytes in one plane of a plane mode.
unsigned displayLineBytes(std::uint8_t mode, unsigned lineBytes, bool planar);

// Pixels across that displayBytes cover in a graphics mode.
unsigned displayLinePixels(std::uint8_t mode, unsigned displayBytes);

// The height over the width of a pixel of an image of pixelBits a pixel
// (planes, when planar) shown in mode: that of the largest common 4:3 screen
// raster of such an image the mode's display memory holds (1 where it holds
// none). A 4-bit image in mode 15 has two pixels to a display byte.
double displayPixelAspect(std::uint8_t mode, unsigned pixelBits, bool planar);

// Why an image of lines display lines of displayBytes cannot be shown in mode
// with stride, or nothing when it can.
std::optional<std::string> whyNotShown(std::uint8_t mode, unsigned stride, unsigned displayBytes,
                                       unsigned lines);

}  // namespace kt9
