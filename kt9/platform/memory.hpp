// Memory areas of 64 KiB with a 16-bit identity, as display memory is on the
// machines the format comes from, and the one current target area that the
// display access reads and writes. Offsets are 16 bits, so no access can
// leave an area: offset arithmetic wraps within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kt9::mem {

inline constexpr std::size_t AreaSize = 0x10000;

struct MemoryArea {
    std::uint16_t Identity;
    std::span<std::uint8_t, AreaSize> Bytes;  // owned by the host
};

namespace detail {
// Inline, because the plane modes change and ask for the target once a plane byte.
extern MemoryArea target;
}  // namespace detail

// Makes area the target that readTarget and writeTarget reach.
inline void setTargetArea(MemoryArea area) {
    detail::target = area;
}
// The current target area. Before the first setTargetArea it is a scratch
// area of identity 0 owned by this module.
inline MemoryArea targetArea() {
    return detail::target;
}
// Makes the scratch area the target again, so that no host area stays reachable.
void resetTargetArea();

inline std::uint8_t readTarget(std::uint16_t offset) {
    return detail::target.Bytes[offset];
}
inline void writeTarget(std::uint16_t offset, std::uint8_t value) {
    detail::target.Bytes[offset] = value;
}

}  // namespace kt9::mem
