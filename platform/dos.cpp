/*
 * Maps file, print and exit calls in the manner of DOS onto POSIX calls. Opening or creating a
 * file yields a DosResult whose Value is the descriptor itself as a 16-bit handle, and reading,
 * writing and closing hand that number straight back to the system; on failure Value is an error
 * code translated from errno. The command tail and the file trace are plain static state without a
 * lock, so callers must keep threads apart themselves. Open, create, read, write and close each
 * leave one trace entry, failures included.
 */
#include "platform/dos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/errors.hpp"

namespace kt9::dos {
namespace {

// One char longer than the tail, for the zero that ends it as a C string; until setCommandTail
// runs it is an empty tail.
std::array<char, CommandTailSize + 1> tail{CarriageReturn, 0};
FileTrace trace{};

// Count goes on rising once the array is full, so it tells how many calls there were; whoever
// reads Calls must stop at TraceCapacity.
void record(FileCall call, std::uint16_t handle, std::uint16_t asked, std::uint16_t done) {
    if (trace.Count < TraceCapacity) trace.Calls[trace.Count] = {call, handle, asked, done};
    ++trace.Count;
}

// A missing file in an existing folder is "file not found"; a missing folder
// on the way is "path not found".
std::uint16_t codeForMissing(const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) return error::FileNotFound;
    std::array<char, 4096> folder{};
    const std::size_t length = static_cast<std::size_t>(slash - name);
    // At least one byte of the zeroed array must stay free, as it ends the string given to stat.
    if (length >= folder.size()) return error::PathNotFound;
    std::memcpy(folder.data(), name, length);
    struct stat info {};
    // For "pics/a" the folder is "pics"; for "/a" the length is 0, which stands for the root and
    // counts as existing.
    const bool exists = length == 0 || (::stat(folder.data(), &info) == 0 && S_ISDIR(info.st_mode));
    return exists ? error::FileNotFound : error::PathNotFound;
}

std::uint16_t codeFromErrno(int err) {
    switch (err) {
        case ENOENT: return error::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return error::PathNotFound;
        case EMFILE:
        case ENFILE: return error::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY: return error::AccessDenied;
        case EBADF: return error::InvalidHandle;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return error::DiskFull;
        default: return error::GeneralFailure;
    }
}

void writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, bytes, length);
        if (done < 0 && errno == EINTR) continue;
        // A short write is no failure: the loop goes on with the rest.
        if (done <= 0) return;  // nowhere to report a failed print to
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
}

// Handle 0 means "no file" to the image module, and handles 1 and 2 would let a
// later print reach the file, so a descriptor below 3 (a closed standard
// stream) is moved up; a descriptor that does not fit 16 bits is given back.
DosResult handleFromDescriptor(int fd) {
    if (fd < 3) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // Kept before close, which may change errno.
        const int err = errno;
        ::close(fd);
        if (moved < 0) return {false, codeFromErrno(err)};
        fd = moved;
    }
    if (fd > std::numeric_limits<std::uint16_t>::max()) {
        ::close(fd);
        return {false, error::TooManyOpenFiles};
    }
    return {true, static_cast<std::uint16_t>(fd)};
}

}  // namespace

void setCommandTail(int argc, const char* const* argv) {
    std::size_t at = 0;
    // At most room chars go in, so the carriage return lands no later than index CommandTailSize -
    // 1 and the zero no later than CommandTailSize. Arguments "a" and "b" give " a b"; what is too
    // long is cut off.
    const std::size_t room = CommandTailSize - 1;  // the carriage return always fits
    for (int i = 1; i < argc && at < room; ++i) {
        tail[at++] = ' ';
        for (const char* c = argv[i]; *c != 0 && at < room; ++c) tail[at++] = *c;
    }
    tail[at++] = CarriageReturn;
    tail[at] = 0;
}

const char* commandTail() { return tail.data(); }

void printString(const char* message) {
    const char* end = std::strchr(message, EndMark);
    writeAll(STDOUT_FILENO, message, end != nullptr ? static_cast<std::size_t>(end - message) : std::strlen(message));
}

void printErrorText(const char* text) { writeAll(STDERR_FILENO, text, std::strlen(text)); }

DosResult openFile(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The code is worked out first, while errno is still that of open.
        const DosResult failed{false, errno == ENOENT ? codeForMissing(name) : codeFromErrno(errno)};
        record(FileCall::Open, 0, 0, 0);
        return failed;
    }
    struct stat info {};
    // Opening a folder for reading succeeds on POSIX, so it has to be refused afterwards.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // a folder is not a file to read
        ::close(fd);
        record(FileCall::Open, 0, 0, 0);
        return {false, error::AccessDenied};
    }
    const DosResult opened = handleFromDescriptor(fd);
    record(FileCall::Open, opened.Ok ? opened.Value : 0, 0, 0);
    return opened;
}

DosResult createFile(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // With O_CREAT a missing file is made, so ENOENT points to the folder on the way.
        const DosResult failed{false, errno == ENOENT ? error::PathNotFound : codeFromErrno(errno)};
        record(FileCall::Create, 0, 0, 0);
        return failed;
    }
    const DosResult created = handleFromDescriptor(fd);
    record(FileCall::Create, created.Ok ? created.Value : 0, 0, 0);
    return created;
}

// Reads until count bytes are there, the file ends or an error comes; place needs room for count.
// At the end of the file the result is a success with fewer bytes, or 0.
DosResult readFile(std::uint16_t handle, void* place, std::uint16_t count) {
    auto* bytes = static_cast<unsigned char*>(place);
    std::uint16_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(handle, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const std::uint16_t code = codeFromErrno(errno);
            record(FileCall::Read, handle, count, done);
            // Bytes already read are handed over as a success, and the error is dropped.
            if (done > 0) return {true, done};
            return {false, code};
        }
        if (got == 0) break;
        done = static_cast<std::uint16_t>(done + got);
    }
    record(FileCall::Read, handle, count, done);
    return {true, done};
}

// Unlike readFile, an error after some bytes is a failure; how many went out is then seen in the
// trace alone.
DosResult writeFile(std::uint16_t handle, const void* place, std::uint16_t count) {
    const auto* bytes = static_cast<const unsigned char*>(place);
    std::uint16_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(handle, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            record(FileCall::Write, handle, count, done);
            return {false, put == 0 ? error::DiskFull : codeFromErrno(errno)};
        }
        done = static_cast<std::uint16_t>(done + put);
    }
    record(FileCall::Write, handle, count, done);
    return {true, done};
}

void closeFile(std::uint16_t handle) {
    record(FileCall::Close, handle, 0, 0);
    ::close(handle);
}

void terminateProgram(std::uint8_t exitCode) { std::exit(exitCode); }

const FileTrace& fileTrace() { return trace; }

// Old entries stay in Calls until new ones overwrite them; Count decides which are valid.
void resetFileTrace() { trace.Count = 0; }

}  // namespace kt9::dos
