#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/platform/memory.hpp>
#include <utility>

namespace kt9 {
namespace {

constexpr std::uint16_t PixelsPerPlaneByte = 8;
// The plane modes spread a pixel over two planes or over four.
constexpr unsigned TwoPlanes = 2;
constexpr unsigned FourPlanes = 4;
constexpr std::size_t AreaBytes = mem::AreaSize;

std::uint16_t cut(unsigned value) {
    return static_cast<std::uint16_t>(value);
}

std::uint16_t stride(const DisplayRecords& d) {
    return d.displaySettings.LineStride;
}

// A down-counter's steps until it reaches 0 again: from 0 it goes on to 0xFFFF.
std::size_t stepsToZero(std::uint16_t count) {
    return count == 0 ? AreaBytes : count;
}

// Copies between a buffer and the target area from offset on, wrapping at the area's end.
void copyToTarget(DisplayRecords& d, std::uint16_t offset, const std::uint8_t* source,
                  std::size_t n) {
    std::uint8_t* const target = mem::targetArea(d).Bytes.data();
    const std::size_t first = std::min(n, AreaBytes - offset);
    std::memcpy(target + offset, source, first);
    std::memcpy(target, source + first, n - first);
}

void copyFromTarget(const DisplayRecords& d, std::uint8_t* destination, std::uint16_t offset,
                    std::size_t n) {
    const std::uint8_t* const target = mem::targetArea(d).Bytes.data();
    const std::size_t first = std::min(n, AreaBytes - offset);
    std::memcpy(destination, target + offset, first);
    std::memcpy(destination + first, target, n - first);
}

// selectPlane, inline in the loops that select a plane for every plane byte.
// The hook is chosen as a value, not by a branch to one of two calls: the
// loops around it are bound by the jumps they take.
inline void callPlaneHook(DisplayRecords& d, std::uint8_t plane) {
    const DisplaySettings& settings = d.displaySettings;
    const PlaneHook hook = mem::targetArea(d).Identity == settings.DisplaySegment
                               ? settings.displayPlaneHook
                               : settings.memoryPlaneHook;
    hook(settings.PlaneHookUser, plane);
}

// ---- packed pixels and plane bytes: the four PlaneBytes as the byte lanes of one
// word, lane p for plane p, so that one table look-up moves a byte's pixels in
// or out of every plane at once.

static_assert(std::endian::native == std::endian::little,
              "lane p is the word's byte p, and packed bytes are stored from a word");

std::uint32_t loadPlaneBytes(const TransferState& state) {
    std::uint32_t lanes = 0;
    std::memcpy(&lanes, state.PlaneBytes.data(), sizeof lanes);
    return lanes;
}

void storePlaneBytes(TransferState& state, std::uint32_t lanes) {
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
    static constexpr std::uint32_t UsedLanes = Bits == FourPlanes ? 0xFFFFFFFFU : 0x0000FFFFU;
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

    // For a plane byte of plane 0: the bit of each of its 8 pixels in the
    // packed bytes it makes, packed byte q in the word's byte q. Plane p's
    // bits are these shifted up by p.
    static constexpr std::array<std::uint32_t, 256> Unspread = [] {
        std::array<std::uint32_t, 256> table{};
        for (unsigned byte = 0; byte != table.size(); ++byte) {
            for (unsigned pixel = 0; pixel < PixelsPerPlaneByte; ++pixel) {
                const unsigned packed = pixel / PerByte;
                const unsigned shift = 8 * packed + 8 - Bits * (pixel % PerByte + 1);
                table[byte] |= ((byte >> (PixelsPerPlaneByte - 1 - pixel)) & 1U) << shift;
            }
        }
        return table;
    }();
    // The packed bytes a whole plane byte of each plane makes: one look-up a plane.
    static constexpr unsigned BytesPerPlaneByte = PixelsPerPlaneByte / PerByte;

    // The plane bytes that BytesPerPlaneByte packed bytes make, as many pushByte
    // calls would leave them: every pixel of the lanes before is pushed out.
    static std::uint32_t pushAll(std::uint32_t lanes, const std::uint8_t* source) {
        std::uint32_t spread = 0;
        for (unsigned q = 0; q < BytesPerPlaneByte; ++q)
            spread = (spread << PerByte) | Spread[source[q]];
        return (lanes & ~UsedLanes) | spread;
    }

    static std::uint32_t unpackAll(std::uint32_t lanes) {
        std::uint32_t packed = 0;
        for (unsigned p = 0; p < Bits; ++p) packed |= Unspread[lane(lanes, p)] << p;
        return packed;
    }

    static std::uint8_t popByte(std::uint32_t& lanes) {
        unsigned index = 0;
        for (unsigned p = 0; p < Bits; ++p)
            index |= ((lane(lanes, p) >> (8 - PerByte)) << (PerByte * p));
        lanes = (lanes & ~UsedLanes) | ((lanes << PerByte) & Shifted);
        return Gather[index];
    }
};

// fetchPlaneBytes for a mode of the given planes, giving the plane bytes as
// lanes too: read back as one word straight after the byte stores, they would
// wait for those to finish. Written out whole, a plane after the other.
template <unsigned... Plane>
std::uint32_t fetchPlaneLanes(DisplayRecords& d, std::uint32_t lanes,
                              std::integer_sequence<unsigned, Plane...> /*planes*/) {
    TransferState& state = d.transferState;
    const mem::MemoryArea area = mem::targetArea(d);
    const std::uint16_t position = state.CapturePosition;
    const auto fetch = [&](unsigned plane) {
        mem::setTargetArea(d, area);
        callPlaneHook(d, static_cast<std::uint8_t>(plane));
        const std::uint8_t byte = mem::readTarget(d, position);
        state.PlaneBytes[plane] = byte;
        lanes = (lanes & ~(0xFFU << (8 * plane))) | (std::uint32_t{byte} << (8 * plane));
    };
    (fetch(Plane), ...);
    mem::setTargetArea(d, area);
    state.CapturePosition = cut(position + 1);
    return lanes;
}

// Each plane's byte of lanes stored at offset, the plane selected before it,
// planes in ascending order; written out whole, with no loop to jump back in.
template <unsigned... Plane>
void storePlaneLanes(DisplayRecords& d, std::uint32_t lanes, std::uint16_t offset,
                     std::integer_sequence<unsigned, Plane...> /*planes*/) {
    ((callPlaneHook(d, Plane), mem::writeTarget(d, offset, lane(lanes, Plane))), ...);
}

// ---- line writers; n is the line's length, already bounded

void writeTextLine(DisplayRecords& d, const std::uint8_t* source, std::uint16_t n,
                   std::uint16_t& position, std::uint16_t rowLength) {
    for (std::uint16_t i = 0; i < n; ++i) mem::writeTarget(d, cut(position + 2u * i), source[i]);
    position = cut(position + rowLength);
}

void writeByteLine(DisplayRecords& d, const std::uint8_t* source, std::uint16_t n,
                   std::uint16_t& position) {
    copyToTarget(d, position, source, n);
    position = nextLineOffset(d.displaySettings, position);
}

// Packed pixels into the planes of the mode, each plane byte stored once its
// 8 pixels are in: the plane hook, then the byte, plane by plane.
template <unsigned Bits>
void writePlaneLine(DisplayRecords& d, const std::uint8_t* source, std::uint16_t n,
                    std::uint16_t& position) {
    using Pixels = PlanePixels<Bits>;
    TransferState& state = d.transferState;
    if (state.Shape.Planar) {
        copyToTarget(d, position, source, n);
        position = cut(position + stride(d));
        return;
    }
    // A whole plane byte's packed bytes go in at once; the bytes of one begun
    // or ended by this line go one by one.
    std::uint32_t lanes = loadPlaneBytes(state);
    std::uint16_t count = state.TransferCount;
    std::uint16_t store = position;
    std::uint16_t i = 0;
    while (i < n) {
        if (count == PixelsPerPlaneByte && std::size_t{n} - i >= Pixels::BytesPerPlaneByte) {
            lanes = Pixels::pushAll(lanes, source + i);
            i = cut(i + Pixels::BytesPerPlaneByte);
        } else {
            lanes = Pixels::pushByte(lanes, source[i++]);
            count = cut(count - Pixels::PerByte);
            if (count != 0) continue;
        }
        count = PixelsPerPlaneByte;
        storePlaneBytes(state, lanes);
        state.TransferCount = count;
        storePlaneLanes(d, lanes, store, std::make_integer_sequence<unsigned, Bits>{});
        store = cut(store + 1);
    }
    storePlaneBytes(state, lanes);
    state.TransferCount = count;
    position = cut(position + stride(d));
}

// ---- capture readers, n bytes at a time

void captureTextBytes(DisplayRecords& d, std::uint8_t* destination, std::uint16_t n,
                      std::uint16_t pageEnd) {
    TransferState& state = d.transferState;
    for (std::uint16_t i = 0; i < n; ++i) {
        destination[i] = mem::readTarget(d, state.CapturePosition);
        state.CapturePosition = cut(state.CapturePosition + 2);
        if (state.CapturePosition >= pageEnd) state.CapturePosition = 1;  // on to the attributes
    }
}

// The target copied out in runs, each up to where TransferCount reaches 0,
// at which endRun() moves the capture on to the next: the one loop of the
// byte captures.
template <class EndRun>
void captureRuns(DisplayRecords& d, std::uint8_t* destination, std::size_t n, EndRun endRun) {
    TransferState& state = d.transferState;
    while (n > 0) {
        const std::size_t run = std::min(n, stepsToZero(state.TransferCount));
        copyFromTarget(d, destination, state.CapturePosition, run);
        state.CapturePosition = cut(state.CapturePosition + run);
        state.TransferCount = cut(state.TransferCount - run);
        if (state.TransferCount == 0) endRun();
        destination += run;
        n -= run;
    }
}

// Runs of up to a line's bytes, each line from the next line's start.
void captureLineBytes(DisplayRecords& d, std::uint8_t* destination, std::size_t n) {
    captureRuns(d, destination, n, [&d] {
        TransferState& state = d.transferState;
        state.TransferCount = stride(d);
        state.CapturePosition =
            nextLineOffset(d.displaySettings, cut(state.CapturePosition - stride(d)));
    });
}

// A planar image: each plane read as one run of PlaneSize bytes, the first
// from the capture position, every further one from offset 0.
void capturePlanarBytes(DisplayRecords& d, std::uint8_t* destination, std::size_t n) {
    captureRuns(d, destination, n, [&d] {
        TransferState& state = d.transferState;
        state.CapturePosition = 0;
        const auto next = static_cast<std::uint8_t>(state.CurrentPlane + 1);
        if (next != state.Shape.PixelBits) {
            state.CurrentPlane = next;
            selectPlane(d, next);
            state.TransferCount = state.PlaneSize;
        }
    });
}

// Packed pixels back out of the plane bytes; the next plane bytes are fetched
// once the 8 pixels of these are out.
template <unsigned Bits>
void capturePlaneBytes(DisplayRecords& d, std::uint8_t* destination, std::uint16_t n) {
    using Pixels = PlanePixels<Bits>;
    TransferState& state = d.transferState;
    if (state.Shape.Planar) {
        capturePlanarBytes(d, destination, n);
        return;
    }
    // A whole plane byte's packed bytes go at once; the bytes of one begun
    // or ended by this call go one by one.
    std::uint32_t lanes = loadPlaneBytes(state);
    std::uint16_t count = state.TransferCount;
    std::uint16_t i = 0;
    while (i < n) {
        if (count == PixelsPerPlaneByte && std::size_t{n} - i >= Pixels::BytesPerPlaneByte) {
            const std::uint32_t packed = Pixels::unpackAll(lanes);
            std::memcpy(destination + i, &packed, Pixels::BytesPerPlaneByte);
            i = cut(i + Pixels::BytesPerPlaneByte);
            lanes &= ~Pixels::UsedLanes;
        } else {
            destination[i++] = Pixels::popByte(lanes);
            count = cut(count - Pixels::PerByte);
            if (count != 0) continue;
        }
        count = PixelsPerPlaneByte;
        state.TransferCount = count;
        storePlaneBytes(state, lanes);
        lanes = fetchPlaneLanes(d, lanes, std::make_integer_sequence<unsigned, Bits>{});
    }
    state.TransferCount = count;
    storePlaneBytes(state, lanes);
}
// Both directions begin a pass alike: a planar image on plane 0, selected; a
// packed one with a line's count, or in the plane modes a plane byte's count.
// Gives whether packed plane bytes are to be assembled or taken apart.
bool beginPass(DisplayRecords& d, const ImageShape& shape) {
    TransferState& state = d.transferState;
    state.Shape = shape;
    if (shape.Planar) {
        state.PlaneSize = cut(unsigned{shape.FileLines} * stride(d));
        state.TransferCount = state.PlaneSize;
        state.CurrentPlane = 0;
        selectPlane(d, 0);
        return false;
    }
    state.TransferCount = stride(d);
    if (!isPlaneMode(d.displaySettings.DisplayMode)) return false;
    state.TransferCount = PixelsPerPlaneByte;
    return true;
}

}  // namespace

void initTransferState(TransferState& state) {
    state = TransferState{};
}

void selectPlane(DisplayRecords& display, std::uint8_t plane) {
    callPlaneHook(display, plane);
}

void fetchPlaneBytes(DisplayRecords& display) {
    const std::uint32_t lanes = loadPlaneBytes(display.transferState);
    if (isPlaneMode(display.displaySettings.DisplayMode) &&
        modeFacts(display.displaySettings.DisplayMode).Planes == TwoPlanes) {
        fetchPlaneLanes(display, lanes, std::make_integer_sequence<unsigned, TwoPlanes>{});
    } else {
        fetchPlaneLanes(display, lanes, std::make_integer_sequence<unsigned, FourPlanes>{});
    }
}

void beginLineOutput(DisplayRecords& display, const ImageShape& shape) {
    if (beginPass(display, shape)) display.transferState.PlaneBytes = {};
}

void writeDisplayLine(DisplayRecords& display, std::span<const std::uint8_t> source,
                      std::uint16_t& writePosition) {
    const TransferState& state = display.transferState;
    const std::uint8_t mode = display.displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) return;
    const auto n = static_cast<std::uint16_t>(
        std::min<std::size_t>({state.Shape.LineBytes, MaxLineBytes, source.size()}));
    const DisplayModeFacts& facts = modeFacts(mode);
    if (facts.Text) {
        writeTextLine(display, source.data(), n, writePosition, facts.RowBytes);
    } else if (facts.Planes == TwoPlanes) {
        writePlaneLine<TwoPlanes>(display, source.data(), n, writePosition);
    } else if (facts.Planes == FourPlanes) {
        writePlaneLine<FourPlanes>(display, source.data(), n, writePosition);
    } else {
        writeByteLine(display, source.data(), n, writePosition);
    }
}

void beginByteCapture(DisplayRecords& display, const ImageShape& shape) {
    if (beginPass(display, shape)) fetchPlaneBytes(display);
}

void captureBytes(DisplayRecords& display, std::uint8_t* destination, std::uint16_t n) {
    const std::uint8_t mode = display.displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) {
        std::memset(destination, 0, n);
        return;
    }
    const DisplayModeFacts& facts = modeFacts(mode);
    if (facts.Text) {
        captureTextBytes(display, destination, n, facts.PageBytes);
    } else if (facts.Planes == TwoPlanes) {
        capturePlaneBytes<TwoPlanes>(display, destination, n);
    } else if (facts.Planes == FourPlanes) {
        capturePlaneBytes<FourPlanes>(display, destination, n);
    } else {
        captureLineBytes(display, destination, n);
    }
}

std::uint8_t captureByte(DisplayRecords& display) {
    std::uint8_t byte = 0;
    captureBytes(display, &byte, 1);
    return byte;
}

}  // namespace kt9
