// The DOS-style services the image module and the tools are written against:
// '$'-ended printing, files by 16-bit handle, program end. (The programs take
// their arguments as the platform hands them over, already separated.)
// On Linux they sit on POSIX calls; their codes are those of platform/errors.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <kt9/platform/errors.hpp>
#include <memory>
#include <span>
#include <vector>

namespace kt9::dos {

inline constexpr char EndMark = '$';

// The services' own state, one for each caller that drives them (the module's
// record holds one): the read cache, the gathered writes and output, the file
// held in memory, the stream the host reads. The read cache and the write
// buffer are taken from the heap when first used, no larger than the file
// read needs, and kept for the next file; they are left uninitialised: only
// what was filled is read.
inline constexpr int NoHandle = -1;
inline constexpr std::size_t ReadCacheSize = 0x10000;
// The first fill of the cache from a stream the host reads; each later one
// asks for as much as was read so far, up to ReadCacheSize, so that what is
// read past the end of a file is never more than the file itself (or this).
inline constexpr std::size_t FirstStreamFill = 4096;
// The size of the reads the cache serves quickest: the codec's blocks.
inline constexpr std::uint16_t QuickReadSize = 128;
inline constexpr std::size_t WriteBufferSize = 0x10000;
inline constexpr std::size_t OutputPieceSize = 4096;
// The handles of the files held in memory, one read and one written: above
// every descriptor handed out.
inline constexpr std::uint16_t MemoryFileHandle = 0xFFFF;
inline constexpr std::uint16_t MemoryOutputHandle = 0xFFFE;
// The handle of the stream the host reads for the module, one at a time.
inline constexpr std::uint16_t StreamFileHandle = 0xFFFD;

// A buffer of bytes from the heap that keeps its room from one file to the next.
struct HeapBuffer {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Room = 0;
};

// The host's read of its stream: fills the front of into and gives how many
// bytes it put there, 0 at the end; a negative count is a failure, which the
// host keeps to tell its caller.
using StreamRead = std::ptrdiff_t (*)(void* host, std::span<std::uint8_t> into);

struct Files {
    Files() = default;
    // Writes out what is gathered: a host that returns from main instead of
    // terminating still gets its output and its gathered file bytes written.
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    // Reads of a regular file are served from one buffer, for one handle at a time.
    struct ReadCache {
        int Handle = NoHandle;
        std::size_t Begin = 0;
        std::size_t End = 0;
        std::size_t Wanted = ReadCacheSize;  // the room the file open needs
        HeapBuffer Buffer;
    } Cache;
    // The one file held in memory, if any: the bytes not read yet.
    struct MemoryFile {
        bool Open = false;
        std::span<const std::uint8_t> Rest;
    } Memory;
    // The one stream the host reads, if any.
    struct HostStream {
        bool Open = false;
        StreamRead Read = nullptr;
        void* Host = nullptr;
        std::uint64_t Taken = 0;  // bytes the host gave
    } Stream;
    // The one file written into memory, if any.
    std::vector<std::uint8_t>* MemoryOutput = nullptr;
    // Writes to a regular file are gathered, for one handle at a time.
    struct WriteBuffer {
        int Handle = NoHandle;
        std::size_t Used = 0;
        HeapBuffer Buffer;
    } Pending;
    struct LateFailure {
        int Handle = NoHandle;
        std::uint16_t Code = 0;
    } Late;
    // The errno behind the platform's code of the last open or read that
    // failed for a reason of the system's (a folder opened to read: EISDIR);
    // 0 when none has.
    int SystemError = 0;
    // Standard output, gathered in pieces.
    struct GatheredOutput {
        std::array<char, OutputPieceSize> Bytes;
        std::size_t Used = 0;
        std::uint16_t Failure = 0;
    } Output;
};

// Writes the bytes of message up to, not including, the first '$' to standard
// output; every other byte, a zero byte too, is written as it is, so message
// must hold a '$'. Output is gathered and goes out when 4 KiB are gathered,
// before any text to standard error, at flushOutput and when the program ends
// (by terminateProgram, or when files goes away at a return from main).
void printString(Files& files, const char* message);
// Writes out what is gathered; gives 0, or the code of the first write to
// standard output that failed since the last flushOutput (whatever was printed
// after it is dropped).
std::uint16_t flushOutput(Files& files);
// Writes a zero-ended text to standard error, after the output gathered.
void printErrorText(Files& files, const char* text);

// The file services give a Result (platform/errors.hpp): on success its Value
// is the handle or the byte count, on failure its Code the error code.
// Opens an existing file for reading only. The handle is never 0.
Result openFile(Files& files, const char* name);
// Opens bytes held in memory as a read-only file: reads at the handle take
// them in order, as from a file of that content. One such file at a time;
// the bytes must stay in place until the handle is closed. No file is opened:
// the handle is MemoryFileHandle, a number no descriptor is given.
Result openMemoryFile(Files& files, std::span<const std::uint8_t> bytes);
// Opens the stream the host reads as a read-only file: reads at the handle
// take its bytes in order, as from a pipe. One at a time; the host must stay
// in place until the handle is closed. The handle is StreamFileHandle.
Result openStreamFile(Files& files, StreamRead read, void* host);
// Takes the read cache and the write buffer whole now, so that no later call
// allocates: for a program's record, which holds them from its start.
void reserveBuffers(Files& files);
// The bytes the stream's host gave that reads at its handle have taken.
std::uint64_t streamBytesDelivered(const Files& files);
// Creates a file with normal attributes (attribute value 0) for writing,
// replacing an existing file of that name. The handle is never 0.
Result createFile(Files& files, const char* name);
// Creates a file in memory: writes at the handle append to bytes (emptied
// first), which must stay in place until the handle is closed. One at a time;
// no file is opened, the handle is MemoryOutputHandle. A write that finds no
// room fails with MemoryAreaFull.
Result createMemoryFile(Files& files, std::vector<std::uint8_t>& bytes);
// Reads up to count bytes at the handle's position; Value is the number
// delivered, fewer than count only at the end of the file.
Result readFile(Files& files, std::uint16_t handle, void* place, std::uint16_t count);
// Moves the handle's position count bytes on, or to the end of the file if
// that comes first, without reading them: for a regular file or a file in
// memory. Gives false, having done nothing, where the file cannot seek (a pipe,
// a device); the caller then reads the bytes instead.
bool skipFile(Files& files, std::uint16_t handle, std::uint64_t count);
// Writes count bytes at the handle's position. A write that cannot be completed
// fails; Value is then its error code (DiskFull when the room ran out). Writes
// to a regular file may be gathered and go out later: a failure found then is
// reported by the next write to that handle or by closeFile.
Result writeFile(Files& files, std::uint16_t handle, const void* place, std::uint16_t count);
// Closes the handle after writing out what was gathered for it; fails with the
// code of a write that failed on the way.
Result closeFile(Files& files, std::uint16_t handle);
[[noreturn]] void terminateProgram(Files& files, std::uint8_t exitCode);

}  // namespace kt9::dos
