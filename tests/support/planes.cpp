#include "tests/support/planes.hpp"

namespace kt9::test {

Planes* Planes::current = nullptr;

Planes::Planes(std::uint16_t identity, bool realPlanes)
    : identity(identity),
      real(realPlanes),
      areas(std::make_unique<std::array<std::array<std::uint8_t, mem::AreaSize>, 4>>()) {
    for (auto& a : *areas) a.fill(0);
    current = this;
    displaySettings.displayPlaneHook = onDisplay;
    displaySettings.memoryPlaneHook = onMemory;
    target();
}

Planes::~Planes() {
    current = nullptr;
    initDisplaySettings();
}

void Planes::onDisplay(std::uint8_t plane) {
    current->select(true, plane);
}
void Planes::onMemory(std::uint8_t plane) {
    current->select(false, plane);
}

void Planes::select(bool display, std::uint8_t plane) {
    selections.push_back({display, plane});
    if (real) mem::setTargetArea(area(plane & 3));
}

}  // namespace kt9::test
