#include <algorithm>
#include <array>
#include <cstring>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/platform/memory.hpp>

namespace kt9 {
namespace {

TransferState& state = transferState;

constexpr std::uint16_t PixelsPerPlaneByte = 8;
constexpr std::size_t AreaBytes = mem::AreaSize;

std::uint16_t cut(unsigned value) {
    return static_cast<std::uint16_t>(value);
}

std::uint16_t stride() {
    return displaySettings.LineStride;
}

// A down-counter's steps until it reaches 0 again: from 0 it goes on to 0xFFFF.
std::size_t stepsToZero(std::uint16_t count) {
    return count == 0 ? AreaBytes : count;
}

// Copies between a buffer and the target area from offset on, wrapping at the area's end.
void copyToTarget(std::uint16_t offset, const std::uint8_t* source, std::size_t n) {
    std::uint8_t* const target = mem::targetArea().Bytes.data();
    const std::size_t first = std::min(n, AreaBytes - offset);
    std::memcpy(target + offset, source, first);
    std::memcpy(target, source + first, n - first);
}

void copyFromTarget(std::uint8_t* destination, std::uint16_t offset, std::size_t n) {
    const std::uint8_t* const target = mem::targetArea().Bytes.data();
    const std::size_t first = std::min(n, AreaBytes - offset);
    std::memcpy(destination, target + offset, first);
    std::memcpy(destination + first, target, n - first);
}

// ---- packed pixels and plane bytes: the four PlaneBytes as the byte lanes of one
// word, lane p for plane p, so that one table look-up moves a byte's pixels in
// or out of every plane at once.

std::uint32_t loadPlaneBytes() {
    std::uint32_t lanes = 0;
    std::memcpy(&lanes, state.PlaneBytes.data(), sizeof lanes);
    return lanes;
}

void storePlaneBytes(std::uint32_t lanes) {
    std::memcpy(state.PlaneBytes.data(), &lanes, sizeof lanes);
}

std::uint8_t lane(std::uint32_t lanes, unsigned plane) {
    return static_cast<std::uint8_t>(lanes >> (8 * plane));
}

constexpr std::uint32_t EveryLane = 0x01010101U;

// The facts of packed pixels of Bits bits (2 or 4) in as many planes.
template <unsigned Bits>
struct PlanePixels {
    static constexpr unsigned PerByte =
        8 / Bits;  // pixels of a packed byte: bits each plane takes from it
    static constexpr unsigned PixelMask = (1U << Bits) - 1;
    static constexpr std::uint32_t UsedLanes = Bits == 4 ? 0xFFFFFFFFU : 0x0000FFFFU;
    // The lane bits that a shift by PerByte keeps within their lane.
    static constexpr std::uint32_t Shifted = ((0xFFU << PerByte) & 0xFFU) * EveryLane & UsedLanes;

    // For a packed byte: lane p holds bit p of each of its pixels, the first pixel highest.
    static constexpr std::array<std::uint32_t, 256> Spread = [] {
        std::array<std::uint32_t, 256> table{};
        for (unsigned byte = 0; byte != table.size(); ++byte) {
            for (unsigned q = 0; q < PerByte; ++q) {
                const unsigned pixel = (byte >> (8 - Bits * (q + 1))) & PixelMask;
                for (unsigned p = 0; p < Bits; ++p)
                    table[byte] |= ((pixel >> p) & 1U) << (8 * p + PerByte - 1 - q);
            }
        }
        return table;
    }();

    // The other way: from the top PerByte bits of each lane, lane p's at bit
    // PerByte x p of the index, the packed byte.
    static constexpr std::array<std::uint8_t, 256> Gather = [] {
        std::array<std::uint8_t, 256> table{};
        for (unsigned index = 0; index != (1U << (PerByte * Bits)); ++index) {
            unsigned out = 0;
            for (unsigned q = 0; q < PerByte; ++q) {
                for (unsigned p = Bits; p-- > 0;)
                    out = (out << 1) | ((index >> (PerByte * p + PerByte - 1 - q)) & 1U);
            }
            table[index] = static_cast<std::uint8_t>(out);
        }
        return table;
    }();

    static std::uint32_t pushByte(std::uint32_t lanes, std::uint8_t byte) {
        return (lanes & ~UsedLanes) | ((lanes << PerByte) & Shifted) | Spread[byte];
    }

    static std::uint8_t popByte(std::uint32_t& lanes) {
        unsigned index = 0;
        for (unsigned p = 0; p < Bits; ++p)
            index |= ((lane(lanes, p) >> (8 - PerByte)) << (PerByte * p));
        lanes = (lanes & ~UsedLanes) | ((lanes << PerByte) & Shifted);
        return Gather[index];
    }
};

// fetchPlaneBytes, giving the plane bytes as lanes too: read back as one word
// straight after the byte stores, they would wait for those to finish.
std::uint32_t fetchPlaneLanes(std::uint32_t lanes) {
    const mem::MemoryArea area = mem::targetArea();
    for (std::uint8_t plane = 0; plane < modeFacts(displaySettings.DisplayMode).Planes; ++plane) {
        mem::setTargetArea(area);
        selectPlane(plane);
        const std::uint8_t byte = mem::readTarget(state.CapturePosition);
        state.PlaneBytes[plane] = byte;
        lanes = (lanes & ~(0xFFU << (8 * plane))) | (std::uint32_t{byte} << (8 * plane));
    }
    mem::setTargetArea(area);
    state.CapturePosition = cut(state.CapturePosition + 1);
    return lanes;
}

// ---- line writers; n is the line's length, already bounded

void writeTextLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position,
                   std::uint16_t rowLength) {
    for (std::uint16_t i = 0; i < n; ++i) mem::writeTarget(cut(position + 2u * i), source[i]);
    position = cut(position + rowLength);
}

void writeByteLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position) {
    copyToTarget(position, source, n);
    position = nextLineOffset(position);
}

// Packed pixels into the planes of the mode, each plane byte stored once its
// 8 pixels are in: the plane hook, then the byte, plane by plane.
template <unsigned Bits>
void writePlaneLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position) {
    using Pixels = PlanePixels<Bits>;
    if (state.Shape.Planar) {
        copyToTarget(position, source, n);
        position = cut(position + stride());
        return;
    }
    std::uint32_t lanes = loadPlaneBytes();
    std::uint16_t count = state.TransferCount;
    std::uint16_t store = position;
    for (std::uint16_t i = 0; i < n; ++i) {
        lanes = Pixels::pushByte(lanes, source[i]);
        count = cut(count - Pixels::PerByte);
        if (count != 0) continue;
        count = PixelsPerPlaneByte;
        storePlaneBytes(lanes);
        state.TransferCount = count;
        for (unsigned plane = 0; plane < Bits; ++plane) {
            selectPlane(static_cast<std::uint8_t>(plane));
            mem::writeTarget(store, lane(lanes, plane));
        }
        store = cut(store + 1);
    }
    storePlaneBytes(lanes);
    state.TransferCount = count;
    position = cut(position + stride());
}

// ---- capture readers, n bytes at a time

void captureTextBytes(std::uint8_t* destination, std::uint16_t n, std::uint16_t pageEnd) {
    for (std::uint16_t i = 0; i < n; ++i) {
        destination[i] = mem::readTarget(state.CapturePosition);
        state.CapturePosition = cut(state.CapturePosition + 2);
        if (state.CapturePosition >= pageEnd) state.CapturePosition = 1;  // on to the attributes
    }
}

// Runs of up to a line's bytes, each line from the next line's start.
void captureLineBytes(std::uint8_t* destination, std::size_t n) {
    while (n > 0) {
        const std::size_t run = std::min(n, stepsToZero(state.TransferCount));
        copyFromTarget(destination, state.CapturePosition, run);
        state.CapturePosition = cut(state.CapturePosition + run);
        state.TransferCount = cut(state.TransferCount - run);
        if (state.TransferCount == 0) {
            state.TransferCount = stride();
            state.CapturePosition = nextLineOffset(cut(state.CapturePosition - stride()));
        }
        destination += run;
        n -= run;
    }
}

// A planar image: each plane read as one run of PlaneSize bytes, the first
// from the capture position, every further one from offset 0.
void capturePlanarBytes(std::uint8_t* destination, std::size_t n) {
    while (n > 0) {
        const std::size_t run = std::min(n, stepsToZero(state.TransferCount));
        copyFromTarget(destination, state.CapturePosition, run);
        state.CapturePosition = cut(state.CapturePosition + run);
        state.TransferCount = cut(state.TransferCount - run);
        if (state.TransferCount == 0) {
            state.CapturePosition = 0;
            const auto next = static_cast<std::uint8_t>(state.CurrentPlane + 1);
            if (next != state.Shape.PixelBits) {
                state.CurrentPlane = next;
                selectPlane(next);
                state.TransferCount = state.PlaneSize;
            }
        }
        destination += run;
        n -= run;
    }
}

// Packed pixels back out of the plane bytes; the next plane bytes are fetched
// once the 8 pixels of these are out.
template <unsigned Bits>
void capturePlaneBytes(std::uint8_t* destination, std::uint16_t n) {
    using Pixels = PlanePixels<Bits>;
    if (state.Shape.Planar) {
        capturePlanarBytes(destination, n);
        return;
    }
    std::uint32_t lanes = loadPlaneBytes();
    for (std::uint16_t i = 0; i < n; ++i) {
        destination[i] = Pixels::popByte(lanes);
        state.TransferCount = cut(state.TransferCount - Pixels::PerByte);
        if (state.TransferCount != 0) continue;
        state.TransferCount = PixelsPerPlaneByte;
        storePlaneBytes(lanes);
        lanes = fetchPlaneLanes(lanes);
    }
    storePlaneBytes(lanes);
}

// Both directions begin a pass alike: a planar image on plane 0, selected; a
// packed one with a line's count, or in the plane modes a plane byte's count.
// Gives whether packed plane bytes are to be assembled or taken apart.
bool beginPass(const ImageShape& shape) {
    state.Shape = shape;
    if (shape.Planar) {
        state.PlaneSize = cut(unsigned{shape.FileLines} * stride());
        state.TransferCount = state.PlaneSize;
        state.CurrentPlane = 0;
        selectPlane(0);
        return false;
    }
    state.TransferCount = stride();
    if (!isPlaneMode(displaySettings.DisplayMode)) return false;
    state.TransferCount = PixelsPerPlaneByte;
    return true;
}

}  // namespace

TransferState transferState{};

void initTransferState() {
    transferState = TransferState{};
}

void selectPlane(std::uint8_t plane) {
    if (mem::targetArea().Identity == displaySettings.DisplaySegment) {
        displaySettings.displayPlaneHook(plane);
    } else {
        displaySettings.memoryPlaneHook(plane);
    }
}

void fetchPlaneBytes() {
    fetchPlaneLanes(loadPlaneBytes());
}

void beginLineOutput(const ImageShape& shape) {
    if (beginPass(shape)) state.PlaneBytes = {};
}

void writeDisplayLine(std::span<const std::uint8_t> source, std::uint16_t& writePosition) {
    const std::uint8_t mode = displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) return;
    const auto n = static_cast<std::uint16_t>(
        std::min<std::size_t>({state.Shape.LineBytes, MaxLineBytes, source.size()}));
    const DisplayModeFacts& facts = modeFacts(mode);
    if (facts.Text) {
        writeTextLine(source.data(), n, writePosition, facts.RowBytes);
    } else if (facts.Planes == 2) {
        writePlaneLine<2>(source.data(), n, writePosition);
    } else if (facts.Planes == 4) {
        writePlaneLine<4>(source.data(), n, writePosition);
    } else {
        writeByteLine(source.data(), n, writePosition);
    }
}

void beginByteCapture(const ImageShape& shape) {
    if (beginPass(shape)) fetchPlaneBytes();
}

void captureBytes(std::uint8_t* destination, std::uint16_t n) {
    const std::uint8_t mode = displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) {
        std::memset(destination, 0, n);
        return;
    }
    const DisplayModeFacts& facts = modeFacts(mode);
    if (facts.Text) {
        captureTextBytes(destination, n, facts.PageBytes);
    } else if (facts.Planes == 2) {
        capturePlaneBytes<2>(destination, n);
    } else if (facts.Planes == 4) {
        capturePlaneBytes<4>(destination, n);
    } else {
        captureLineBytes(destination, n);
    }
}

std::uint8_t captureByte() {
    std::uint8_t byte = 0;
    captureBytes(&byte, 1);
    return byte;
}

}  // namespace kt9
