#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/errors.hpp>
#include <kt9/platform/faults.hpp>
#include <kt9/platform/file_trace.hpp>
#include <new>

namespace kt9::dos {
namespace {

std::uint16_t codeFromErrno(int err);

// Reads of a regular file are served from one buffer of 64 KiB, so that the
// codec's reads of 128 bytes do not each cost a system call. The buffer belongs
// to one handle at a time; when another handle is read, the file position of
// the first is moved back over what was buffered but not delivered, so every
// handle's position stays what its callers' reads make it.
void dropCache(Files::ReadCache& cache) {
    if (cache.Handle != NoHandle && cache.End > cache.Begin) {
        ::lseek(cache.Handle, -static_cast<off_t>(cache.End - cache.Begin), SEEK_CUR);
    }
    cache.Handle = NoHandle;
    cache.Begin = cache.End = 0;
}

std::uint16_t readMemoryFile(Files::MemoryFile& memoryFile, void* place, std::uint16_t count) {
    const std::size_t got = std::min<std::size_t>(count, memoryFile.Rest.size());
    if (got > 0) std::memcpy(place, memoryFile.Rest.data(), got);
    memoryFile.Rest = memoryFile.Rest.subspan(got);
    return static_cast<std::uint16_t>(got);
}

bool isMemoryFile(const Files& files, std::uint16_t handle) {
    return files.Memory.Open && handle == MemoryFileHandle;
}

bool isMemoryOutput(const Files& files, std::uint16_t handle) {
    return files.MemoryOutput != nullptr && handle == MemoryOutputHandle;
}

// Appends to the file written into memory; gives 0 or the error code.
std::uint16_t appendMemoryOutput(Files& files, const void* place, std::uint16_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(place);
    try {
        files.MemoryOutput->insert(files.MemoryOutput->end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        return error::MemoryAreaFull;
    }
    return 0;
}

bool isRegularFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Writes to a regular file are gathered in one buffer of 64 KiB, for one handle
// at a time, and written out when it is full, when another handle is written
// and when the file is closed. A failure found on the way is reported by the
// next write to that handle or by its close, so none goes unnoticed.
// Writes count bytes; gives 0 or the error code.
std::uint16_t writeOut(int fd, const void* place, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(place);
    while (count > 0) {
        const ssize_t put = faults::systemWrite(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put == 0 ? error::DiskFull : codeFromErrno(errno);
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return 0;
}

void flushPending(Files& files) {
    Files::WriteBuffer& pending = files.Pending;
    Files::LateFailure& lateFailure = files.Late;
    if (pending.Handle == NoHandle) return;
    const std::uint16_t code = writeOut(pending.Handle, pending.Bytes.data(), pending.Used);
    if (code != 0 && lateFailure.Handle == NoHandle) lateFailure = {pending.Handle, code};
    pending.Handle = NoHandle;
    pending.Used = 0;
}

std::uint16_t takeLateFailure(Files& files, int handle) {
    Files::LateFailure& lateFailure = files.Late;
    if (lateFailure.Handle != handle) return 0;
    const std::uint16_t code = lateFailure.Code;
    lateFailure = {};
    return code;
}

// One read of the system, repeated after an interruption.
ssize_t readOnce(int fd, void* place, std::size_t count) {
    ssize_t got = 0;
    do {
        got = faults::systemRead(fd, place, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Each call of a file service, for the tests' trace when it is built in.
void record([[maybe_unused]] FileCall call, [[maybe_unused]] std::uint16_t handle,
            [[maybe_unused]] std::uint16_t asked, [[maybe_unused]] std::uint16_t done) {
#ifdef KT9_FILE_TRACE
    recordFileCall({call, handle, asked, done});
#endif
}

// The longest path the platform takes, with its zero end.
constexpr std::size_t PathRoom = PATH_MAX;

// A missing file in an existing folder is "file not found"; a missing folder
// on the way is "path not found".
std::uint16_t codeForMissing(const char* name) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) return error::FileNotFound;
    std::array<char, PathRoom> folder{};
    const std::size_t length = static_cast<std::size_t>(slash - name);
    if (length >= folder.size()) return error::PathNotFound;
    std::memcpy(folder.data(), name, length);
    struct stat info {};
    const bool exists = length == 0 || (::stat(folder.data(), &info) == 0 && S_ISDIR(info.st_mode));
    return exists ? error::FileNotFound : error::PathNotFound;
}

std::uint16_t codeFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return error::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return error::PathNotFound;
        case EMFILE:
        case ENFILE:
            return error::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return error::AccessDenied;
        case EBADF:
            return error::InvalidHandle;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return error::DiskFull;
        default:
            return error::GeneralFailure;
    }
}

// Handle 0 means "no file" to the image module, and handles 1 and 2 would let a
// later print reach the file, so a descriptor below 3 (a closed standard
// stream) is moved up; a descriptor that does not fit 16 bits is given back.
Result handleFromDescriptor(int fd) {
    if (fd < 3) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int err = errno;
        ::close(fd);
        if (moved < 0) return failure(codeFromErrno(err));
        fd = moved;
    }
    if (fd >= MemoryOutputHandle) {
        ::close(fd);
        return failure(error::TooManyOpenFiles);
    }
    return success(static_cast<std::uint16_t>(fd));
}

// Standard output is gathered and written in pieces of up to 4 KiB; it is
// written out before anything goes to standard error and when the program
// ends, however it ends, so the two keep their order and nothing printed is
// lost. After a failed write nothing more is written (a report with a gap in
// it is worse than a cut one); the failure waits for flushOutput.
void writeGathered(Files::GatheredOutput& output) {
    if (output.Failure == 0) {
        output.Failure = writeOut(STDOUT_FILENO, output.Bytes.data(), output.Used);
    }
    output.Used = 0;
}

void writeOutAll(Files& files) {
    writeGathered(files.Output);
    flushPending(files);
}

}  // namespace

Files::~Files() {
    writeOutAll(*this);
}

std::uint16_t flushOutput(Files& files) {
    writeGathered(files.Output);
    const std::uint16_t code = files.Output.Failure;
    files.Output.Failure = 0;
    return code;
}

void printString(Files& files, const char* message) {
    Files::GatheredOutput& output = files.Output;
    const char* end = message;
    while (*end != EndMark) ++end;  // a zero byte is a character like any other
    std::size_t length = static_cast<std::size_t>(end - message);
    while (length > 0) {
        if (output.Used == output.Bytes.size()) writeGathered(output);
        const std::size_t piece = std::min(length, output.Bytes.size() - output.Used);
        std::memcpy(output.Bytes.data() + output.Used, message, piece);
        output.Used += piece;
        message += piece;
        length -= piece;
    }
}

void printErrorText(Files& files, const char* text) {
    writeGathered(files.Output);
    writeOut(STDERR_FILENO, text, std::strlen(text));  // nowhere to report a failure to
}

Result openFile(Files& /*files*/, const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const Result failed =
            failure(errno == ENOENT ? codeForMissing(name) : codeFromErrno(errno));
        record(FileCall::Open, 0, 0, 0);
        return failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // a folder is not a file to read
        ::close(fd);
        record(FileCall::Open, 0, 0, 0);
        return failure(error::AccessDenied);
    }
    const Result opened = handleFromDescriptor(fd);
    record(FileCall::Open, opened.Ok ? opened.Value : 0, 0, 0);
    return opened;
}

Result openMemoryFile(Files& files, std::span<const std::uint8_t> bytes) {
    if (files.Memory.Open) return failure(error::TooManyOpenFiles);
    files.Memory = {true, bytes};
    record(FileCall::Open, MemoryFileHandle, 0, 0);
    return success(MemoryFileHandle);
}

Result createFile(Files& /*files*/, const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const Result failed = failure(errno == ENOENT ? error::PathNotFound : codeFromErrno(errno));
        record(FileCall::Create, 0, 0, 0);
        return failed;
    }
    const Result created = handleFromDescriptor(fd);
    record(FileCall::Create, created.Ok ? created.Value : 0, 0, 0);
    return created;
}

Result createMemoryFile(Files& files, std::vector<std::uint8_t>& bytes) {
    if (files.MemoryOutput != nullptr) return failure(error::TooManyOpenFiles);
    bytes.clear();
    files.MemoryOutput = &bytes;
    record(FileCall::Create, MemoryOutputHandle, 0, 0);
    return success(MemoryOutputHandle);
}

Result readFile(Files& files, std::uint16_t handle, void* place, std::uint16_t count) {
    Files::ReadCache& cache = files.Cache;
    if (isMemoryFile(files, handle)) {
        const std::uint16_t got = readMemoryFile(files.Memory, place, count);
        record(FileCall::Read, handle, count, got);
        return success(got);
    }
    if (cache.Handle == handle && cache.End - cache.Begin >= count) {  // the common case
        std::memcpy(place, cache.Bytes.data() + cache.Begin, count);
        cache.Begin += count;
        record(FileCall::Read, handle, count, count);
        return success(count);
    }
    if (cache.Handle != handle) {
        dropCache(cache);
        if (isRegularFile(handle)) cache.Handle = handle;
    }
    auto* bytes = static_cast<unsigned char*>(place);
    std::uint16_t done = 0;
    while (done < count) {
        if (cache.Handle == handle && cache.Begin == cache.End) {
            const ssize_t got = readOnce(handle, cache.Bytes.data(), cache.Bytes.size());
            cache.Begin = 0;
            cache.End = got > 0 ? static_cast<std::size_t>(got) : 0;
            if (got < 0 && done == 0) {
                const std::uint16_t code = codeFromErrno(errno);
                record(FileCall::Read, handle, count, 0);
                return failure(code);
            }
        }
        std::size_t got = 0;
        if (cache.Handle == handle) {
            got = std::min<std::size_t>(count - done, cache.End - cache.Begin);
            std::memcpy(bytes + done, cache.Bytes.data() + cache.Begin, got);
            cache.Begin += got;
        } else {
            const ssize_t read = readOnce(handle, bytes + done, count - done);
            if (read < 0 && done == 0) {
                const std::uint16_t code = codeFromErrno(errno);
                record(FileCall::Read, handle, count, 0);
                return failure(code);
            }
            got = read > 0 ? static_cast<std::size_t>(read) : 0;
        }
        if (got == 0) break;  // the end of the file
        done = static_cast<std::uint16_t>(done + got);
    }
    record(FileCall::Read, handle, count, done);
    return success(done);
}

bool skipFile(Files& files, std::uint16_t handle, std::uint64_t count) {
    Files::ReadCache& cache = files.Cache;
    if (isMemoryFile(files, handle)) {
        Files::MemoryFile& memoryFile = files.Memory;
        memoryFile.Rest = memoryFile.Rest.subspan(
            static_cast<std::size_t>(std::min<std::uint64_t>(count, memoryFile.Rest.size())));
        return true;
    }
    if (!isRegularFile(handle)) return false;
    if (cache.Handle == handle) {
        const std::size_t buffered = std::min<std::uint64_t>(count, cache.End - cache.Begin);
        cache.Begin += buffered;
        count -= buffered;
        if (count == 0) return true;
    }
    // Whatever was buffered is taken: the system's position is the handle's.
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    const off_t end = ::lseek(handle, 0, SEEK_END);
    if (at < 0 || end < 0) return false;
    const std::uint64_t left = end > at ? static_cast<std::uint64_t>(end - at) : 0;
    return ::lseek(handle, at + static_cast<off_t>(std::min(count, left)), SEEK_SET) >= 0;
}

Result writeFile(Files& files, std::uint16_t handle, const void* place, std::uint16_t count) {
    Files::WriteBuffer& pending = files.Pending;
    if (isMemoryOutput(files, handle)) {
        const std::uint16_t code = appendMemoryOutput(files, place, count);
        record(FileCall::Write, handle, count, code == 0 ? count : 0);
        if (code != 0) return failure(code);
        return success(count);
    }
    if (const std::uint16_t code = takeLateFailure(files, handle)) {
        record(FileCall::Write, handle, count, 0);
        return failure(code);
    }
    if (pending.Handle != handle) {
        flushPending(files);
        if (isRegularFile(handle)) pending.Handle = handle;
    }
    if (pending.Handle != handle) {  // not a regular file: straight through
        const std::uint16_t code = writeOut(handle, place, count);
        record(FileCall::Write, handle, count, code == 0 ? count : 0);
        if (code != 0) return failure(code);
        return success(count);
    }
    if (pending.Used + count > pending.Bytes.size()) {
        flushPending(files);
        pending.Handle = handle;
        if (const std::uint16_t code = takeLateFailure(files, handle)) {
            record(FileCall::Write, handle, count, 0);
            return failure(code);
        }
    }
    std::memcpy(pending.Bytes.data() + pending.Used, place, count);
    pending.Used += count;
    record(FileCall::Write, handle, count, count);
    return success(count);
}

Result closeFile(Files& files, std::uint16_t handle) {
    record(FileCall::Close, handle, 0, 0);
    if (isMemoryFile(files, handle)) {
        files.Memory = {};
        return success();
    }
    if (isMemoryOutput(files, handle)) {
        files.MemoryOutput = nullptr;
        return success();
    }
    Files::ReadCache& cache = files.Cache;
    if (cache.Handle == handle) {
        cache.Handle = NoHandle;
        cache.Begin = cache.End = 0;
    }
    if (files.Pending.Handle == handle) flushPending(files);
    std::uint16_t code = takeLateFailure(files, handle);
    if (::close(handle) != 0 && code == 0 && errno != EINTR) code = codeFromErrno(errno);
    if (code != 0) return failure(code);
    return success();
}

void terminateProgram(Files& files, std::uint8_t exitCode) {
    writeOutAll(files);
    std::exit(exitCode);
}

}  // namespace kt9::dos
