// The DOS-style services the image module and the tools are written against:
// '$'-ended printing, files by 16-bit handle, program end. (The programs take
// their arguments as the platform hands them over, already separated.)
// On Linux they sit on POSIX calls; their codes are those of platform/errors.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <kt9/platform/errors.hpp>
#include <span>

namespace kt9::dos {

inline constexpr char EndMark = '$';

// Writes the bytes of message up to, not including, the first '$' to standard
// output; every other byte, a zero byte too, is written as it is, so message
// must hold a '$'. Output is gathered and goes out when 4 KiB are gathered,
// before any text to standard error, at flushOutput and when the program ends
// (by terminateProgram or by a return from main).
void printString(const char* message);
// Writes out what is gathered; gives 0, or the code of the first write to
// standard output that failed since the last flushOutput (whatever was printed
// after it is dropped).
std::uint16_t flushOutput();
// Writes a zero-ended text to standard error, after the output gathered.
void printErrorText(const char* text);

// The file services give a Result (platform/errors.hpp): on success its Value
// is the handle or the byte count, on failure its Code the error code.
// Opens an existing file for reading only. The handle is never 0.
Result openFile(const char* name);
// Opens bytes held in memory as a read-only file: reads at the handle take
// them in order, as from a file of that content. One such file at a time;
// the bytes must stay in place until the handle is closed. The handle is a
// descriptor of its own (never 0), so it cannot name another file meanwhile.
Result openMemoryFile(std::span<const std::uint8_t> bytes);
// Creates a file with normal attributes (attribute value 0) for writing,
// replacing an existing file of that name. The handle is never 0.
Result createFile(const char* name);
// Reads up to count bytes at the handle's position; Value is the number
// delivered, fewer than count only at the end of the file.
Result readFile(std::uint16_t handle, void* place, std::uint16_t count);
// Moves the handle's position count bytes on, or to the end of the file if
// that comes first, without reading them: for a regular file or a file in
// memory. Gives false, having done nothing, where the file cannot seek (a pipe,
// a device); the caller then reads the bytes instead.
bool skipFile(std::uint16_t handle, std::uint64_t count);
// Writes count bytes at the handle's position. A write that cannot be completed
// fails; Value is then its error code (DiskFull when the room ran out). Writes
// to a regular file may be gathered and go out later: a failure found then is
// reported by the next write to that handle or by closeFile.
Result writeFile(std::uint16_t handle, const void* place, std::uint16_t count);
// Closes the handle after writing out what was gathered for it; fails with the
// code of a write that failed on the way.
Result closeFile(std::uint16_t handle);
[[noreturn]] void terminateProgram(std::uint8_t exitCode);

}  // namespace kt9::dos
