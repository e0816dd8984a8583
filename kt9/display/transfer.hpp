// Line transfer between image lines and the target area, in the memory layout
// of the current display mode: writing lines (the display direction) and
// capturing image bytes one by one (the capture direction). In the plane modes
// (9 to 14) packed pixels are converted to and from plane bytes, one bit of
// each of 8 pixels; planar images are walked plane by plane.
//
// Untrusted input: no access leaves the 64 KiB target area (offsets wrap), a
// writer reads at most the source line it is given and writes at most 1024
// bytes of a line, and a DisplayMode above 15 writes and captures nothing.
#pragma once

#include <array>
#include <cstdint>
#include <kt9/display/geometry.hpp>
#include <kt9/limits.hpp>
#include <kt9/platform/memory.hpp>
#include <span>

namespace kt9 {

// What the transfer needs to know of the image.
struct ImageShape {
    bool Planar;              // stored plane by plane
    std::uint8_t PixelBits;   // for a planar image the number of planes
    std::uint16_t FileLines;  // lines of one plane
    std::uint16_t LineBytes;  // bytes of one image line
};

struct TransferState {
    ImageShape Shape;
    std::uint16_t TransferCount;  // down-counter; from 0 it goes on to 0xFFFF
    std::uint8_t CurrentPlane;    // plane of a planar image being written or captured
    std::uint16_t PlaneSize;      // bytes of one plane: FileLines x LineStride, cut to 16 bits
    std::array<std::uint8_t, 4> PlaneBytes;
    std::uint16_t CapturePosition;  // offset of the next byte the capture reads
};

// The display's records: the settings (set by the host before it shows or
// saves an image; read, never changed, by the display access), the
// transfer's own state and the target area. One for each caller; the
// module's record is one.
struct DisplayRecords : mem::Target {
    DisplaySettings displaySettings = initialDisplaySettings();
    TransferState transferState{};
};

// Puts the transfer state back to all zeros.
void initTransferState(TransferState& state);

// Prepares writing one bitmap (a whole image or a block) of the given shape.
// A planar image starts on plane 0, which is selected.
void beginLineOutput(DisplayRecords& display, const ImageShape& shape);

// Writes one image line of LineBytes bytes (at most 1024, at most the source's
// size) at writePosition by the current mode's line writer, and moves
// writePosition on to the start of the next display line.
void writeDisplayLine(DisplayRecords& display, std::span<const std::uint8_t> source,
                      std::uint16_t& writePosition);

// Prepares a capture of an image of the given shape from CapturePosition,
// which the caller sets.
void beginByteCapture(DisplayRecords& display, const ImageShape& shape);

// The next image byte, in the order the image is stored.
std::uint8_t captureByte(DisplayRecords& display);

// The next n image bytes, as n calls of captureByte give them.
void captureBytes(DisplayRecords& display, std::uint8_t* destination, std::uint16_t n);

// Makes plane the one that following reads and writes reach, through the
// display's hook when the target area is the display, else the memory hook.
void selectPlane(DisplayRecords& display, std::uint8_t plane);

// Reads the byte at CapturePosition from each plane into PlaneBytes (planes
// 0 and 1 in the two-plane modes, 0 to 3 in every other code) and moves
// CapturePosition on by 1. The target area is the same before and after,
// whatever the hooks do.
void fetchPlaneBytes(DisplayRecords& display);

}  // namespace kt9
