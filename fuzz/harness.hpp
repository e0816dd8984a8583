// What the fuzz targets share: module state reset per input, a memory file
// that the file services open by name, and four real display planes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/module_state.hpp>

namespace kt9::fuzz {

// A file in memory with a name the platform's open and create take.
class MemoryFile {
public:
    MemoryFile() : fd(::memfd_create("kt9fuzz", 0)), name("/proc/self/fd/" + std::to_string(fd)) {
        if (fd < 0) std::abort();
    }
    const char* path() const { return name.c_str(); }
    void write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd, 0) != 0) std::abort();
        if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    }

private:
    int fd;
    std::string name;
};

// Four plane areas; both hooks make plane p the target area.
struct Planes {
    std::array<std::array<std::uint8_t, mem::AreaSize>, 4> Bytes;

    void install() {
        current() = this;
        for (auto& plane : Bytes) plane.fill(0);
        displaySettings.displayPlaneHook = select;
        displaySettings.memoryPlaneHook = select;
        mem::setTargetArea(area(0));
    }
    mem::MemoryArea area(std::size_t p) { return {displaySettings.DisplaySegment, Bytes[p]}; }
    static void select(std::uint8_t plane) { mem::setTargetArea(current()->area(plane & 3)); }
    static Planes*& current() {
        static Planes* planes = nullptr;
        return planes;
    }
};

// Little-endian 16 bits from two input bytes.
inline std::uint16_t le16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace kt9::fuzz
