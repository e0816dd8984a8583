/*
 * Ties a Planes object to the plane hooks of the shared module record while it lives, so that each
 * hook call is recorded and, with real planes, moves the target area.
 */
#include "tests/support/planes.hpp"

#include "tests/support/module.hpp"

namespace kt9::test {

Planes::Planes(std::uint16_t identity, bool realPlanes)
    : module(mod),
      identity(identity),
      real(realPlanes),
      areas(std::make_unique<std::array<std::array<std::uint8_t, mem::AreaSize>, 4>>()) {
    for (auto& a : *areas) a.fill(0);
    module.displaySettings.displayPlaneHook = onDisplay;
    module.displaySettings.memoryPlaneHook = onMemory;
    module.displaySettings.PlaneHookUser = this;
    target();
}

Planes::~Planes() {
    initDisplaySettings(module.displaySettings);
}

void Planes::onDisplay(void* user, std::uint8_t plane) {
    static_cast<Planes*>(user)->select(true, plane);
}
void Planes::onMemory(void* user, std::uint8_t plane) {
    static_cast<Planes*>(user)->select(false, plane);
}

void Planes::select(bool display, std::uint8_t plane) {
    selections.push_back({display, plane});
    // The selection keeps the number as passed, but its low two bits choose the area: 5 targets
    // area 1.
    if (real) mem::setTargetArea(module, area(plane & 3));
}

}  // namespace kt9::test
