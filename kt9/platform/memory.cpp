#include <kt9/platform/memory.hpp>

#include <array>

namespace kt9::mem {
namespace {

std::array<std::uint8_t, AreaSize> scratch{};
MemoryArea target{0, scratch};

}  // namespace

namespace detail {
std::uint8_t* targetBytes = scratch.data();
}

void setTargetArea(MemoryArea area) {
    target = area;
    detail::targetBytes = area.Bytes.data();
}

MemoryArea targetArea() { return target; }

void resetTargetArea() { setTargetArea({0, scratch}); }

}  // namespace kt9::mem
