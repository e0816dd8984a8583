// The fault seam beneath the library's file access. The platform's file
// services and the host API's file writing make their system reads, writes,
// renames and mode changes through systemRead, systemWrite, systemRename and
// systemChmod below. In
// test and fuzz builds (KT9_FAULTS) those can be made to fail, or to come
// back short, at chosen calls, so that tests can drive the loader, the saver
// and the programs through what a failing disk, a slow pipe or an immutable
// file does; in a release build they are the system's calls and nothing
// else. Not installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace kt9::faults {

enum class Call : std::uint8_t { Read, Write, Rename, Chmod };
inline constexpr std::size_t CallKinds = 4;

struct Fault {
    Call On;
    std::size_t At;  // the At-th call of that kind since arm(), from 0
    int Errno = 0;   // the call fails with this errno; 0: it comes back short (a rename: done)
    std::size_t Limit =
        0;  // a short call moves at most this many bytes (a read of 0: the end of the file)
    bool Lasting = false;  // every later call of the kind fails alike (a full disk stays full)
};

inline constexpr std::size_t MaxFaults = 8;

// A program of a test build also takes one fault from its environment, armed
// before its first call: KT9_FAULT=read:AT:ERRNO:LIMIT, write:AT:ERRNO:LIMIT
// rename:AT:ERRNO:0 or chmod:AT:ERRNO:0, with ":lasting" at the end for a lasting one (so the
// fault tests can drive the real programs).
inline constexpr const char* EnvironmentName = "KT9_FAULT";

// Counts calls from 0 again and arms up to MaxFaults faults.
void arm(std::initializer_list<Fault> planned);
// No faults; calls are still counted.
void disarm();
// The calls of a kind made since the last arm() or disarm().
std::size_t calls(Call call);

// The system's read and write, the armed faults applied (test builds only).
ssize_t read(int fd, void* place, std::size_t count);
ssize_t write(int fd, const void* bytes, std::size_t count);
int renameat(int fromFolder, const char* from, int toFolder, const char* to);
int fchmod(int fd, mode_t mode);

inline ssize_t systemRead(int fd, void* place, std::size_t count) {
#ifdef KT9_FAULTS
    return read(fd, place, count);
#else
    return ::read(fd, place, count);
#endif
}

inline ssize_t systemWrite(int fd, const void* bytes, std::size_t count) {
#ifdef KT9_FAULTS
    return write(fd, bytes, count);
#else
    return ::write(fd, bytes, count);
#endif
}

inline int systemRename(int fromFolder, const char* from, int toFolder, const char* to) {
#ifdef KT9_FAULTS
    return renameat(fromFolder, from, toFolder, to);
#else
    return ::renameat(fromFolder, from, toFolder, to);
#endif
}

inline int systemChmod(int fd, mode_t mode) {
#ifdef KT9_FAULTS
    return fchmod(fd, mode);
#else
    return ::fchmod(fd, mode);
#endif
}

}  // namespace kt9::faults
