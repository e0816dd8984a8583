// The module's state as a whole: one record for each caller that drives the
// module, holding everything the module keeps between its operations. A
// program of one thread holds one and sees the module as its static records
// made it; threads that each hold their own run independently.
#pragma once

#include <cstdint>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/records.hpp>

namespace kt9 {

// The header record, codec state and file services (ImageFileRecords), the
// display settings, transfer state and target area (DisplayRecords), and the
// loader's start offset. Made as at program start, its file services' buffers
// whole and a scratch area its target; or for one call that shows on or saves
// from a host's display area, which is then its target area, its buffers
// taken as the call needs them. Neither copied nor moved, as the target area
// may point into it.
struct Module : ImageFileRecords, DisplayRecords {
    Module() { dos::reserveBuffers(*this); }
    explicit Module(mem::MemoryArea display) : DisplayRecords{{display}} {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Offset in the target area of the current bitmap's first line: 0 for an
    // image stored whole, the block's position for a block.
    std::uint16_t ImageStartOffset = 0;
};

// Puts every record of module back as at program start: the image file
// closed, the header record, codec state, display settings and transfer state
// initial, the target area the initial one. Hosts that drive the module
// directly call it between files; the host API's record starts fresh.
void resetModuleState(Module& module);

}  // namespace kt9
