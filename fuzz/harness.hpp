// What the fuzz targets share: a memory file
// that the file services open by name, display planes with hooks, and how a
// finding is reported.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <kt9/display.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/module_state.hpp>
#include <span>
#include <string>

#include "tests/support/module.hpp"

// Marks the harness's own checking code, which libFuzzer should neither count
// as coverage nor pay to trace.
#if defined(__clang__)
#define KT9_FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define KT9_FUZZ_HARNESS
#endif

namespace kt9::fuzz {

// A property did not hold: says which, and stops the fuzzer with the input.
[[noreturn]] inline void finding(const char* target, const char* what) {
    (void)std::fprintf(stderr, "%s: %s\n", target, what);
    __builtin_trap();
}

// A file in memory with a name the platform's open and create take.
class MemoryFile {
  public:
    MemoryFile() : fd(::memfd_create("kt9fuzz", 0)), name("/proc/self/fd/" + std::to_string(fd)) {
        if (fd < 0) std::abort();
    }
    const char* path() const { return name.c_str(); }
    void write(const std::uint8_t* data, std::size_t size) {
        if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
        if (size < length && ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
        length = size;
    }

  private:
    int fd;
    std::size_t length = 0;
    std::string name;
};

// The four planes of an emulated display as the module's target areas: both
// hooks make plane p (of 4) the target area, and note which were selected.
// Nothing is cleared between inputs unless a target asks: the targets that
// compare memory keep two sets equal instead, which costs nothing.
class DisplayPlanes {
  public:
    mem::MemoryArea area(std::size_t p) {
        return {mod.displaySettings.DisplaySegment, display.plane(p)};
    }
    std::span<std::uint8_t, mem::AreaSize> plane(std::size_t p) { return display.plane(p); }

    // Makes plane 0 the target and these planes the hooks' choice.
    void install() {
        selected = 1;
        mod.displaySettings.displayPlaneHook = select;
        mod.displaySettings.memoryPlaneHook = select;
        mod.displaySettings.PlaneHookUser = this;
        mem::setTargetArea(mod, area(0));
    }
    void clear(std::size_t planes) {
        for (std::size_t p = 0; p < planes; ++p)
            std::fill(plane(p).begin(), plane(p).end(), std::uint8_t{0});
    }
    // Bit p set: plane p was the target at some time since install.
    unsigned selected = 1;

  private:
    static void select(void* user, std::uint8_t plane) {
        auto* planes = static_cast<DisplayPlanes*>(user);
        planes->selected |= 1u << (plane & 3);
        mem::setTargetArea(mod, planes->area(plane & 3));
    }
    EmulatedDisplay display;
};

// Little-endian 16 bits from two input bytes.
inline std::uint16_t le16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Where the bitmap section of a file of size bytes begins: after the head,
// the palette information, and the palette its type and depth give.
inline std::size_t bitmapOffset(std::size_t headSize, std::uint8_t paletteType, unsigned pixelBits,
                                std::size_t size) {
    std::size_t palette = 0;
    switch (paletteType & 0x0F) {
        case 1:
            palette = 48;
            break;
        case 2:
            palette = pixelBits >= 32 ? size : std::size_t{3} << pixelBits;
            break;
        default:
            break;
    }
    return std::min(size, headSize + 2 + palette);
}

// Work limit for the targets above the module: a block list's blocks may lie
// beyond the picture and are decoded all the same, so zero runs (255 bytes
// from one stream byte) can make a few KiB of blocks megabytes of lines. Block
// lists with more than this many stream bytes are not run; several blocks,
// sub-headers taken from the bytes read ahead, and lines of 1,024 bytes fit.
inline constexpr std::size_t BlockStreamLimit = 512;

// Whether bytes, read as a KT9 file, are within that limit.
inline bool blockStreamWithinLimit(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16) return true;
    const std::size_t headSize = le16(&bytes[4]);
    if (headSize + 1 >= bytes.size() || bytes[headSize + 1] == 0) return true;  // no block list
    return bytes.size() - bitmapOffset(headSize, bytes[headSize], bytes[6], bytes.size()) <=
           BlockStreamLimit;
}

}  // namespace kt9::fuzz
