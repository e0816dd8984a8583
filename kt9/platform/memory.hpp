// Memory areas of 64 KiB with a 16-bit identity, as display memory is on the
// machines the format comes from, and the one current target area that the
// display access reads and writes. Offsets are 16 bits, so no access can
// leave an area: offset arithmetic wraps within it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kt9::mem {

inline constexpr std::size_t AreaSize = 0x10000;

struct MemoryArea {
    std::uint16_t Identity;
    std::span<std::uint8_t, AreaSize> Bytes;  // owned by the host
};

// The target that readTarget and writeTarget reach. Until an area is set it
// is a scratch area of identity 0 of its own. Neither copied nor moved: the
// scratch area is reached through Area.
struct Target {
    Target() : Area{0, Scratch} {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    std::array<std::uint8_t, AreaSize> Scratch{};
    MemoryArea Area;
};

// Makes area the target that readTarget and writeTarget reach.
inline void setTargetArea(Target& target, MemoryArea area) {
    target.Area = area;
}
inline MemoryArea targetArea(const Target& target) {
    return target.Area;
}
// Makes the scratch area the target again, so that no host area stays reachable.
inline void resetTargetArea(Target& target) {
    target.Area = {0, target.Scratch};
}

inline std::uint8_t readTarget(const Target& target, std::uint16_t offset) {
    return target.Area.Bytes[offset];
}
inline void writeTarget(Target& target, std::uint16_t offset, std::uint8_t value) {
    target.Area.Bytes[offset] = value;
}

}  // namespace kt9::mem
