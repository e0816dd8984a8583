// Four plane areas of 64 KiB for the tests, with plane hooks that make plane p
// the target area of the tests' module record and record every selection.
#pragma once

#include <array>
#include <cstdint>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/platform/memory.hpp>
#include <memory>
#include <vector>

namespace kt9::test {

struct Selection {
    bool Display;  // through the display's hook
    std::uint8_t Plane;
    bool operator==(const Selection&) const = default;
};

class Planes {
  public:
    // The planes carry identity `identity`; with realPlanes false the hooks
    // still record selections but leave the target area alone.
    explicit Planes(std::uint16_t identity = InitialDisplaySegment, bool realPlanes = true);
    ~Planes();
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;

    std::array<std::uint8_t, mem::AreaSize>& plane(std::size_t p) { return (*areas)[p]; }
    mem::MemoryArea area(std::size_t p) { return {identity, (*areas)[p]}; }
    // Makes plane 0 the target area.
    void target() { mem::setTargetArea(module, area(0)); }

    std::vector<Selection> selections;

  private:
    static void onDisplay(void* user, std::uint8_t plane);
    static void onMemory(void* user, std::uint8_t plane);
    void select(bool display, std::uint8_t plane);

    DisplayRecords& module;
    std::uint16_t identity;
    bool real;
    std::unique_ptr<std::array<std::array<std::uint8_t, mem::AreaSize>, 4>> areas;
};

}  // namespace kt9::test
