/*
 * Keeps a zero-filled scratch area that is the target until another is set.
 */
#include <array>
#include <kt9/platform/memory.hpp>

namespace kt9::mem {
namespace {

std::array<std::uint8_t, AreaSize> scratch{};

}  // namespace

namespace detail {
MemoryArea target{0, scratch};
}

void resetTargetArea() {
    setTargetArea({0, scratch});
}

}  // namespace kt9::mem
