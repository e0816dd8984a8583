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

// Reads of a regular file, and of the stream the host reads, are served from
// one buffer of up to 64 KiB, so that the codec's reads of 128 bytes do not
// each cost a system call or a call of the host. The buffer belongs to one
// handle at a time; when another handle is read, the file position of the
// first is moved back over what was buffered but not delivered, so every
// handle's position stays what its callers' reads make it (a stream cannot
// move back: the module reads one at a time).
void dropCache(Files::ReadCache& cache) {
    if (cache.Handle != NoHandle && cache.Handle != StreamFileHandle && cache.End > cache.Begin) {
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

bool isStreamFile(const Files& files, std::uint16_t handle) {
    return files.Stream.Open && handle == StreamFileHandle;
}

// Gives buffer room for at least wanted bytes, keeping none of what it held;
// false where the heap has none.
bool makeRoom(HeapBuffer& buffer, std::size_t wanted) {
    if (buffer.Room >= wanted) return true;
    buffer.Bytes.reset(new (std::nothrow) std::uint8_t[wanted]);
    buffer.Room = buffer.Bytes ? wanted : 0;
    return buffer.Bytes != nullptr;
}

// The room a cache of a regular file of size bytes needs: the whole file, up
// to the largest cache.
std::size_t cacheRoomFor(off_t size) {
    return static_cast<std::size_t>(
        std::clamp<off_t>(size, QuickReadSize, static_cast<off_t>(ReadCacheSize)));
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
    const std::uint16_t code = writeOut(pending.Handle, pending.Buffer.Bytes.get(), pending.Used);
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

// Fills the empty cache from its handle's file: as much as the room holds of
// a regular file, as much as was read so far of a stream. Gives the bytes
// delivered, or a failure's code.
Result fillCache(Files& files) {
    Files::ReadCache& cache = files.Cache;
    cache.Begin = cache.End = 0;
    if (cache.Handle == StreamFileHandle) {
        files.SystemError = 0;  // the host keeps its own
        Files::HostStream& stream = files.Stream;
        const std::size_t fill = static_cast<std::size_t>(std::min<std::uint64_t>(
            ReadCacheSize, std::max<std::uint64_t>(FirstStreamFill, stream.Taken)));
        if (!makeRoom(cache.Buffer, fill)) return failure(error::MemoryAreaFull);
        const std::ptrdiff_t got =
            stream.Read(stream.Host, std::span<std::uint8_t>(cache.Buffer.Bytes.get(), fill));
        if (got < 0 || static_cast<std::size_t>(got) > fill) return failure(error::GeneralFailure);
        stream.Taken += static_cast<std::size_t>(got);
        cache.End = static_cast<std::size_t>(got);
        return success();
    }
    const ssize_t got = readOnce(cache.Handle, cache.Buffer.Bytes.get(), cache.Wanted);
    if (got < 0) {
        files.SystemError = errno;
        return failure(codeFromErrno(errno));
    }
    cache.End = static_cast<std::size_t>(got);
    return success();
}

// Makes handle's file the cache's where it can be cached: a regular file (of
// the room its size needs) or the stream.
void takeCache(Files& files, std::uint16_t handle) {
    Files::ReadCache& cache = files.Cache;
    dropCache(cache);
    if (isStreamFile(files, handle)) {
        cache.Handle = handle;
        return;
    }
    struct stat info {};
    if (handle == MemoryFileHandle || ::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return;
    cache.Wanted = cacheRoomFor(info.st_size);
    if (makeRoom(cache.Buffer, cache.Wanted)) cache.Handle = handle;
}

// readFile where the cache does not hold the bytes asked for. Out of line, so
// that the cache hit saves and restores no registers.
[[gnu::noinline]] Result readPastCache(Files& files, std::uint16_t handle, void* place,
                                       std::uint16_t count) {
    Files::ReadCache& cache = files.Cache;
    if (isMemoryFile(files, handle)) {
        const std::uint16_t got = readMemoryFile(files.Memory, place, count);
        record(FileCall::Read, handle, count, got);
        return success(got);
    }
    if (cache.Handle != handle) takeCache(files, handle);
    auto* bytes = static_cast<unsigned char*>(place);
    std::uint16_t done = 0;
    while (done < count) {
        if (cache.Handle == handle && cache.Begin == cache.End) {
            const Result filled = fillCache(files);
            if (!filled.Ok && done == 0) {
                record(FileCall::Read, handle, count, 0);
                return filled;
            }
        }
        std::size_t got = 0;
        if (cache.Handle == handle) {
            got = std::min<std::size_t>(count - done, cache.End - cache.Begin);
            std::memcpy(bytes + done, cache.Buffer.Bytes.get() + cache.Begin, got);
            cache.Begin += got;
        } else {
            const ssize_t read = readOnce(handle, bytes + done, count - done);
            if (read < 0 && done == 0) {
                files.SystemError = errno;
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

Result openFile(Files& files, const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        files.SystemError = errno;
        const Result failed =
            failure(errno == ENOENT ? codeForMissing(name) : codeFromErrno(errno));
        record(FileCall::Open, 0, 0, 0);
        return failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // a folder is not a file to read
        ::close(fd);
        files.SystemError = EISDIR;
        record(FileCall::Open, 0, 0, 0);
        return failure(error::AccessDenied);
    }
    const Result opened = handleFromDescriptor(fd);
    if (!opened.Ok) files.SystemError = EMFILE;
    // A regular file opened is read next: the cache is its from now on, of
    // the room its size needs, and its first read needs no look at what it is.
    if (opened.Ok && S_ISREG(info.st_mode)) {
        dropCache(files.Cache);
        files.Cache.Wanted = cacheRoomFor(info.st_size);
        if (makeRoom(files.Cache.Buffer, files.Cache.Wanted)) files.Cache.Handle = opened.Value;
    }
    record(FileCall::Open, opened.Ok ? opened.Value : 0, 0, 0);
    return opened;
}

Result openMemoryFile(Files& files, std::span<const std::uint8_t> bytes) {
    if (files.Memory.Open) return failure(error::TooManyOpenFiles);
    files.Memory = {true, bytes};
    record(FileCall::Open, MemoryFileHandle, 0, 0);
    return success(MemoryFileHandle);
}

Result openStreamFile(Files& files, StreamRead read, void* host) {
    if (files.Stream.Open) return failure(error::TooManyOpenFiles);
    files.Stream = {true, read, host, 0};
    dropCache(files.Cache);
    files.Cache.Handle = StreamFileHandle;
    record(FileCall::Open, StreamFileHandle, 0, 0);
    return success(StreamFileHandle);
}

void reserveBuffers(Files& files) {
    if (!makeRoom(files.Cache.Buffer, ReadCacheSize) ||
        !makeRoom(files.Pending.Buffer, WriteBufferSize))
        throw std::bad_alloc();
}

std::uint64_t streamBytesDelivered(const Files& files) {
    const Files::ReadCache& cache = files.Cache;
    const std::uint64_t held = cache.Handle == StreamFileHandle ? cache.End - cache.Begin : 0;
    return files.Stream.Taken - held;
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
    // The common case first: the cache never holds the file in memory.
    if (cache.Handle == handle && cache.End - cache.Begin >= count) {
        const std::uint8_t* const from = cache.Buffer.Bytes.get() + cache.Begin;
        if (count == QuickReadSize) {
            std::memcpy(place, from, QuickReadSize);  // a copy of fixed size, inline
        } else {
            std::memcpy(place, from, count);
        }
        cache.Begin += count;
        record(FileCall::Read, handle, count, count);
        return success(count);
    }
    return readPastCache(files, handle, place, count);
}

bool skipFile(Files& files, std::uint16_t handle, std::uint64_t count) {
    Files::ReadCache& cache = files.Cache;
    if (isMemoryFile(files, handle)) {
        Files::MemoryFile& memoryFile = files.Memory;
        memoryFile.Rest = memoryFile.Rest.subspan(
            static_cast<std::size_t>(std::min<std::uint64_t>(count, memoryFile.Rest.size())));
        return true;
    }
    if (isStreamFile(files, handle) || !isRegularFile(handle)) return false;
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
        if (isRegularFile(handle) && makeRoom(pending.Buffer, WriteBufferSize))
            pending.Handle = handle;
    }
    if (pending.Handle != handle) {  // not a regular file: straight through
        const std::uint16_t code = writeOut(handle, place, count);
        record(FileCall::Write, handle, count, code == 0 ? count : 0);
        if (code != 0) return failure(code);
        return success(count);
    }
    if (pending.Used + count > pending.Buffer.Room) {
        flushPending(files);
        pending.Handle = handle;
        if (const std::uint16_t code = takeLateFailure(files, handle)) {
            record(FileCall::Write, handle, count, 0);
            return failure(code);
        }
    }
    std::memcpy(pending.Buffer.Bytes.get() + pending.Used, place, count);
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
    if (isStreamFile(files, handle)) {
        files.Stream = {};
        cache.Handle = NoHandle;
        cache.Begin = cache.End = 0;
        return success();
    }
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
