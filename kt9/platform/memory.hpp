// Memory areas of 64 KiB with a 16-bit identity, as display memory is on the
// machines the format comes from, and the one current target area that the
// display access reads and writes. Offsets are 16 bits, so no access can
// leave an area: offset arithmetic wraps within it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kt9::mem {

inline constexpr std::size_t AreaSize = 0x10000;

struct MemoryArea {
    std::uint16_t Identity;
    std::span<std::uint8_t, AreaSize> Bytes;  // owned by the host
};

// The target that readTarget and writeTarget reach. Until an area is set,
// and again once it is reset, it is its initial area: a scratch area of
// identity 0 of its own, all zero as at program start, or the host's area it
// was made with (which then needs no scratch area). Neither copied nor moved.
struct Target {
    Target()
        : Scratch(std::make_unique<std::array<std::uint8_t, AreaSize>>()),
          Initial{0, *Scratch},
          Area(Initial) {}
    Target(MemoryArea initial) : Initial(initial), Area(initial) {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    std::unique_ptr<std::array<std::uint8_t, AreaSize>> Scratch;
    MemoryArea Initial;
    MemoryArea Area;
};

// Makes area the target that readTarget and writeTarget reach.
inline void setTargetArea(Target& target, MemoryArea area) {
    target.Area = area;
}
inline MemoryArea targetArea(const Target& target) {
    return target.Area;
}
// Makes the initial area the target again, so that no other host area stays reachable.
inline void resetTargetArea(Target& target) {
    target.Area = target.Initial;
}

inline std::uint8_t readTarget(const Target& target, std::uint16_t offset) {
    return target.Area.Bytes[offset];
}
inline void writeTarget(Target& target, std::uint16_t offset, std::uint8_t value) {
    target.Area.Bytes[offset] = value;
}

}  // namespace kt9::mem
