// An emulated display attached to a module record, for the length of a show
// or a save.
#pragma once

#include <array>
#include <cstdint>
#include <kt9/display.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/platform/memory.hpp>

namespace kt9 {

// While alive, both plane hooks of the record's display settings make plane p
// of display the target area, and plane 0 is the target; afterwards the
// hooks and the target area are what they were.
class DisplayAttachment {
  public:
    DisplayAttachment(DisplayRecords& records, EmulatedDisplay& display);
    ~DisplayAttachment();
    DisplayAttachment(const DisplayAttachment&) = delete;
    DisplayAttachment& operator=(const DisplayAttachment&) = delete;

  private:
    static void selectPlane(void* user, std::uint8_t plane);

    DisplayRecords& records;
    // The planes, kept here whole, as the plane modes call a hook once a plane byte.
    std::array<std::uint8_t*, DisplayPlaneCount> planes{};
    DisplaySettings saved;
    mem::MemoryArea savedTarget;
};

}  // namespace kt9
