// The emulated display: four plane areas of 64 KiB, as the plane modes have
// them, and the facts of laying an image out on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <kt9/platform/memory.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kt9 {

inline constexpr std::size_t DisplayPlaneCount = 4;
inline constexpr std::size_t DisplayMemorySize = DisplayPlaneCount * mem::AreaSize;

// Display memory, all zero. The host API's show and saveDisplay make its
// planes the module's target areas for the length of the call; a host that
// drives the module itself attaches it (DisplayAttachment).
class EmulatedDisplay {
  public:
    EmulatedDisplay();
    std::span<std::uint8_t, mem::AreaSize> plane(std::size_t p) { return (*planes)[p]; }
    std::span<const std::uint8_t, mem::AreaSize> plane(std::size_t p) const { return (*planes)[p]; }

  private:
    std::unique_ptr<std::array<std::array<std::uint8_t, mem::AreaSize>, DisplayPlaneCount>> planes;
};

// While alive, both plane hooks of the module's display settings make plane p
// of display the target area, and plane 0 is the target; afterwards the
// hooks and the target area are what they were. One at a time, on the
// thread that drives the module (the host API's calls hold its lock).
class DisplayAttachment {
  public:
    explicit DisplayAttachment(EmulatedDisplay& display);
    ~DisplayAttachment();
    DisplayAttachment(const DisplayAttachment&) = delete;
    DisplayAttachment& operator=(const DisplayAttachment&) = delete;

  private:
    void (*savedDisplayHook)(std::uint8_t);
    void (*savedMemoryHook)(std::uint8_t);
    mem::MemoryArea savedTarget;
};

// The mode chosen for an image without a mode asked for: 1 bit mode 5; 2 bits
// mode 4 where its banks hold the image, else mode 9; 3 or 4 bits mode 13
// when the width is a multiple of 8, else mode 15; more bits mode 15; a
// planar image of 1 or 2 planes mode 9, of 3 or 4 planes mode 13.
std::uint8_t chooseDisplayMode(unsigned pixelBits, bool planar, unsigned width, unsigned lines);

// Display bytes that one image line of lineBytes covers in mode: a text row's
// cells, the line's bytes, or its bytes in one plane of a plane mode.
unsigned displayLineBytes(std::uint8_t mode, unsigned lineBytes, bool planar);

// Pixels across that displayBytes cover in a graphics mode.
unsigned displayLinePixels(std::uint8_t mode, unsigned displayBytes);

// Why an image of lines display lines of displayBytes cannot be shown in mode
// with stride, or nothing when it can.
std::optional<std::string> whyNotShown(std::uint8_t mode, unsigned stride, unsigned displayBytes,
                                       unsigned lines);

}  // namespace kt9
