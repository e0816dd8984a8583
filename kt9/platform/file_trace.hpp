// The trace of the file services: a test seam. With KT9_FILE_TRACE (a CMake
// option for the test builds) the platform records every call of a file
// service, so that tests can see which reads and writes of which sizes were
// made; without it (the library as shipped) nothing is recorded and
// file_trace.cpp is not built. Not installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kt9::dos {

enum class FileCall : std::uint8_t { Open, Create, Read, Write, Close };
struct FileCallRecord {
    FileCall Call;
    std::uint16_t Handle;
    std::uint16_t Asked;
    std::uint16_t Done;
};

// Only the first TraceCapacity calls are kept; Count goes on counting.
inline constexpr std::size_t TraceCapacity = 4096;
struct FileTrace {
    std::size_t Count;
    std::array<FileCallRecord, TraceCapacity> Calls;
};

const FileTrace& fileTrace();
void resetFileTrace();
// Called by the file services for each call.
void recordFileCall(const FileCallRecord& call);

}  // namespace kt9::dos
