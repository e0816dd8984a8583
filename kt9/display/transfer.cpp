#include <kt9/display/transfer.hpp>

#include <algorithm>

#include <kt9/display/geometry.hpp>
#include <kt9/platform/memory.hpp>

namespace kt9 {
namespace {

TransferState& state = transferState;

constexpr std::uint16_t TextPageNarrow = modeFacts(0).PageBytes;
constexpr std::uint16_t TextPageWide = modeFacts(2).PageBytes;
constexpr std::uint16_t TextRowNarrow = modeFacts(0).RowBytes;
constexpr std::uint16_t TextRowWide = modeFacts(2).RowBytes;
constexpr std::uint16_t PixelsPerPlaneByte = 8;

std::uint16_t cut(unsigned value) { return static_cast<std::uint16_t>(value); }

std::uint16_t stride() { return displaySettings.LineStride; }

std::uint8_t planeCount(std::uint8_t mode) { return modeFacts(mode).Planes; }

// ---- line writers; n is the line's length, already bounded

void writeTextLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position, std::uint16_t rowLength) {
    for (std::uint16_t i = 0; i < n; ++i) mem::writeTarget(cut(position + 2u * i), source[i]);
    position = cut(position + rowLength);
}

void writeNarrowTextLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position) {
    writeTextLine(source, n, position, TextRowNarrow);
}

void writeWideTextLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position) {
    writeTextLine(source, n, position, TextRowWide);
}

void copyLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t position) {
    for (std::uint16_t i = 0; i < n; ++i) mem::writeTarget(cut(position + i), source[i]);
}

void writeByteLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position) {
    copyLine(source, n, position);
    position = nextLineOffset(position);
}

// Packed pixels of bitsPerPixel (2 or 4) bits into the planes of the mode,
// each plane byte stored once its 8 pixels are in.
void writePlaneLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position, unsigned bitsPerPixel) {
    if (state.Shape.Planar) {
        copyLine(source, n, position);
        position = cut(position + stride());
        return;
    }
    const unsigned pixelsPerByte = 8 / bitsPerPixel;
    const unsigned planes = bitsPerPixel;
    const unsigned pixelMask = (1u << bitsPerPixel) - 1;
    std::uint16_t store = position;
    for (std::uint16_t i = 0; i < n; ++i) {
        for (unsigned p = 0; p < pixelsPerByte; ++p) {
            const unsigned pixel = (source[i] >> (8 - bitsPerPixel * (p + 1))) & pixelMask;
            for (unsigned plane = planes; plane-- > 0;) {
                state.PlaneBytes[plane] = static_cast<std::uint8_t>((state.PlaneBytes[plane] << 1) | ((pixel >> plane) & 1));
            }
        }
        state.TransferCount = cut(state.TransferCount - pixelsPerByte);
        if (state.TransferCount == 0) {
            state.TransferCount = PixelsPerPlaneByte;
            for (std::uint8_t plane = 0; plane < planes; ++plane) {
                selectPlane(plane);
                mem::writeTarget(store, state.PlaneBytes[plane]);
            }
            store = cut(store + 1);
        }
    }
    position = cut(position + stride());
}

void writeTwoPlaneLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position) {
    writePlaneLine(source, n, position, 2);
}

void writeFourPlaneLine(const std::uint8_t* source, std::uint16_t n, std::uint16_t& position) {
    writePlaneLine(source, n, position, 4);
}

using LineWriter = void (*)(const std::uint8_t*, std::uint16_t, std::uint16_t&);

constexpr std::array<LineWriter, DisplayModeCount> LineWriters = {
    writeNarrowTextLine, writeNarrowTextLine, writeWideTextLine,  writeWideTextLine,
    writeByteLine,       writeByteLine,       writeByteLine,      writeByteLine,
    writeByteLine,       writeTwoPlaneLine,   writeFourPlaneLine, writeFourPlaneLine,
    writeTwoPlaneLine,   writeFourPlaneLine,  writeFourPlaneLine, writeByteLine,
};

// ---- capture readers

std::uint8_t captureTextByte(std::uint16_t pageEnd) {
    const std::uint8_t byte = mem::readTarget(state.CapturePosition);
    state.CapturePosition = cut(state.CapturePosition + 2);
    if (state.CapturePosition >= pageEnd) state.CapturePosition = 1;  // on to the attributes
    return byte;
}

std::uint8_t captureNarrowTextByte() { return captureTextByte(TextPageNarrow); }
std::uint8_t captureWideTextByte() { return captureTextByte(TextPageWide); }

std::uint8_t captureLineByte() {
    const std::uint8_t byte = mem::readTarget(state.CapturePosition);
    state.CapturePosition = cut(state.CapturePosition + 1);
    state.TransferCount = cut(state.TransferCount - 1);
    if (state.TransferCount == 0) {
        state.TransferCount = stride();
        state.CapturePosition = nextLineOffset(cut(state.CapturePosition - stride()));
    }
    return byte;
}

// A planar image: each plane read as one run of PlaneSize bytes, the first
// from the capture position, every further one from offset 0.
std::uint8_t capturePlanarByte() {
    const std::uint8_t byte = mem::readTarget(state.CapturePosition);
    state.CapturePosition = cut(state.CapturePosition + 1);
    state.TransferCount = cut(state.TransferCount - 1);
    if (state.TransferCount == 0) {
        state.CapturePosition = 0;
        const auto next = static_cast<std::uint8_t>(state.CurrentPlane + 1);
        if (next != state.Shape.PixelBits) {
            state.CurrentPlane = next;
            selectPlane(next);
            state.TransferCount = state.PlaneSize;
        }
    }
    return byte;
}

// Packed pixels of bitsPerPixel bits back out of the plane bytes.
std::uint8_t capturePlaneByte(unsigned bitsPerPixel) {
    if (state.Shape.Planar) return capturePlanarByte();
    const unsigned pixelsPerByte = 8 / bitsPerPixel;
    unsigned result = 0;
    for (unsigned p = 0; p < pixelsPerByte; ++p) {
        for (unsigned plane = bitsPerPixel; plane-- > 0;) {
            result = (result << 1) | (state.PlaneBytes[plane] >> 7);
            state.PlaneBytes[plane] = static_cast<std::uint8_t>(state.PlaneBytes[plane] << 1);
        }
    }
    state.TransferCount = cut(state.TransferCount - pixelsPerByte);
    if (state.TransferCount == 0) {
        state.TransferCount = PixelsPerPlaneByte;
        fetchPlaneBytes();
    }
    return static_cast<std::uint8_t>(result);
}

std::uint8_t captureTwoPlaneByte() { return capturePlaneByte(2); }
std::uint8_t captureFourPlaneByte() { return capturePlaneByte(4); }

using CaptureReader = std::uint8_t (*)();

constexpr std::array<CaptureReader, DisplayModeCount> CaptureReaders = {
    captureNarrowTextByte, captureNarrowTextByte, captureWideTextByte,  captureWideTextByte,
    captureLineByte,       captureLineByte,       captureLineByte,      captureLineByte,
    captureLineByte,       captureTwoPlaneByte,   captureFourPlaneByte, captureFourPlaneByte,
    captureTwoPlaneByte,   captureFourPlaneByte,  captureFourPlaneByte, captureLineByte,
};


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

void initTransferState() { transferState = TransferState{}; }

void selectPlane(std::uint8_t plane) {
    if (mem::targetArea().Identity == displaySettings.DisplaySegment) {
        displaySettings.displayPlaneHook(plane);
    } else {
        displaySettings.memoryPlaneHook(plane);
    }
}

void fetchPlaneBytes() {
    const mem::MemoryArea area = mem::targetArea();
    for (std::uint8_t plane = 0; plane < planeCount(displaySettings.DisplayMode); ++plane) {
        mem::setTargetArea(area);
        selectPlane(plane);
        state.PlaneBytes[plane] = mem::readTarget(state.CapturePosition);
    }
    mem::setTargetArea(area);
    state.CapturePosition = cut(state.CapturePosition + 1);
}

void beginLineOutput(const ImageShape& shape) {
    if (beginPass(shape)) state.PlaneBytes = {};
}

void writeDisplayLine(std::span<const std::uint8_t> source, std::uint16_t& writePosition) {
    const std::uint8_t mode = displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) return;
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>({state.Shape.LineBytes, MaxLineBytes, source.size()}));
    LineWriters[mode](source.data(), n, writePosition);
}

void beginByteCapture(const ImageShape& shape) {
    if (beginPass(shape)) fetchPlaneBytes();
}

std::uint8_t captureByte() {
    const std::uint8_t mode = displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) return 0;
    return CaptureReaders[mode]();
}

}  // namespace kt9
