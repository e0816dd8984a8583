#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <kt9/picture/file_io.hpp>
#include <kt9/platform/faults.hpp>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#ifdef __linux__
#include <linux/magic.h>
#endif

namespace kt9::detail {
namespace {

constexpr mode_t NewFileMode = 0666;  // before the umask, as a created file has
constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t ModeBits = 07777;  // permission, set-id and sticky bits
constexpr int MaxLinkHops = 40;     // as the kernel allows in one path
constexpr std::size_t ReadChunk = std::size_t{64} * 1024;
constexpr int NameTries = 100;  // fresh temporary names before giving up
// A temporary file's name: the prefix and letters, short so that a target of
// the longest name still has room beside it.
constexpr std::string_view TemporaryPrefix = ".kt9-";
constexpr std::size_t TemporaryLetters = 8;
constexpr std::string_view NameLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// A temporary file of ours this old and unlocked was left by a save that
// died; a folder is looked through for such files at most this often.
constexpr std::chrono::seconds StaleAge{60};
constexpr std::size_t RememberedFolders = 1024;  // forgotten all at once past this
constexpr std::array CleanupSignals{SIGINT, SIGTERM, SIGHUP};
// Another program's lock on a file is waited for this long, polled at first
// often, then less so.
constexpr std::chrono::seconds LockWait{10};
constexpr std::chrono::milliseconds FirstLockPoll{1};
constexpr std::chrono::milliseconds LongestLockPoll{32};

std::error_code lastError() {
    return {errno, std::system_category()};
}
// The system's own code for a refusal of ours of the system's kind.
std::error_code errorOf(std::errc code) {
    return {static_cast<int>(code), std::system_category()};
}

// A descriptor closed when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    int get() const { return fd; }
    // Closes now, and says whether the close reported an error.
    std::error_code close() {
        const int closing = fd;
        fd = -1;
        return closing >= 0 && ::close(closing) != 0 ? lastError() : std::error_code{};
    }
    void reset() { (void)close(); }  // an error on a path that fails anyway

  private:
    int fd;
};

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// ---- where the bytes go

enum class Placement { Create, Replace, InPlace };

struct Destination {
    std::filesystem::path Path;  // the file to create or replace, or to open and write
    Placement How = Placement::Create;
    struct stat Old {};  // the file replaced
    Existing AtName = Existing::Replace;
};

// Whether path lies on the process file system, whose links name open files
// (/proc/self/fd/1) rather than paths.
bool onProcFileSystem(const std::filesystem::path& path) {
#ifdef __linux__
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)path;
    return false;
#endif
}

std::error_code readLink(const std::filesystem::path& link, std::filesystem::path& into) {
    std::string text(PATH_MAX, '\0');
    const ssize_t got = ::readlink(link.c_str(), text.data(), text.size());
    if (got < 0) return lastError();
    if (static_cast<std::size_t>(got) == text.size()) return errorOf(std::errc::filename_too_long);
    text.resize(static_cast<std::size_t>(got));
    into = text;
    return {};
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Refuses the link at path, of status link, where it lies in a folder that is
// sticky and writable by all and belongs to neither us nor the folder's owner:
// another user may have planted it there, and the kernel's protection of such
// folders would not follow it either.
std::error_code checkLinkOwner(const std::filesystem::path& path, const struct stat& link) {
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0) return lastError();
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid)
        return errorOf(std::errc::permission_denied);
    return {};
}

// Follows target's symlinks to the file they name, and says what is there. A
// link that names nothing is not written through: a name made at its end
// would be made where the link's owner chose.
std::error_code locate(const std::filesystem::path& target, Destination& destination) {
    std::filesystem::path path = target;
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return lastError();
            if (hop > 0) return errorOf(std::errc::no_such_file_or_directory);
            destination = {path, Placement::Create, {}};
            return {};
        }
        if (S_ISLNK(st.st_mode)) {
            if (onProcFileSystem(folderOf(path))) {
                destination = {path, Placement::InPlace, st};
                return {};
            }
            if (std::error_code refused = checkLinkOwner(path, st)) return refused;
            std::filesystem::path next;
            if (std::error_code error = readLink(path, next)) return error;
            path = next.is_absolute() ? next : folderOf(path) / next;
            continue;
        }
        if (S_ISDIR(st.st_mode)) return errorOf(std::errc::is_a_directory);
        destination = {path, S_ISREG(st.st_mode) ? Placement::Replace : Placement::InPlace, st};
        return {};
    }
    return errorOf(std::errc::too_many_symbolic_link_levels);
}

// A file is read-only to us when no one may write it, or when we may not.
bool isReadOnly(const Destination& destination) {
    if ((destination.Old.st_mode & WriteBits) == 0) return true;
    return ::access(destination.Path.c_str(), W_OK) != 0 && errno == EACCES;
}

// ---- the lock

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the file system keeps no locks (some network and user-space ones).
bool lacksLocks(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// Finds target (locate) and, where it is a regular file, locks it
// exclusively (flock) in lock, destination.Old its status once locked. A save
// that renamed another file there meanwhile is seen, and that file locked
// instead. Where the file cannot be opened to read, or its file system keeps
// no locks, lock stays closed and the file is used unlocked.
std::error_code lockTarget(const std::filesystem::path& target, Destination& destination,
                           Descriptor& lock) {
    const auto deadline = std::chrono::steady_clock::now() + LockWait;
    std::chrono::milliseconds poll = FirstLockPoll;
    for (;;) {
        lock.reset();
        if (std::error_code error = locate(target, destination)) return error;
        if (destination.How != Placement::Replace) return {};
        Descriptor fd(::open(destination.Path.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) return errno == EACCES ? std::error_code{} : lastError();
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            struct stat held {};
            struct stat named {};
            if (::fstat(fd.get(), &held) != 0) return lastError();
            if (::lstat(destination.Path.c_str(), &named) == 0 && sameFile(held, named)) {
                destination.Old = held;
                lock = std::move(fd);
                return {};
            }
        } else if (lacksLocks(errno)) {
            return {};
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            return lastError();
        }
        // Held by another program, or replaced meanwhile: try again, for a time.
        if (std::chrono::steady_clock::now() >= deadline)
            return errorOf(std::errc::device_or_resource_busy);
        std::this_thread::sleep_for(poll);
        poll = std::min(poll * 2, LongestLockPoll);
    }
}

// ---- writing

std::error_code flushDevice(int fd, Flush flush) {
    if (flush == Flush::Nothing || ::fsync(fd) == 0) return {};
    // Pipes, terminals and some devices cannot be flushed; their bytes are gone already.
    return errno == EINVAL || errno == EROFS || errno == ENOTSUP ? std::error_code{} : lastError();
}

// The descriptor of ours that path names, as /dev/stdout and /proc/self/fd/1
// name descriptor 1, or -1 when it names none.
int ownDescriptor(const std::filesystem::path& path) {
    std::error_code error;
    const std::string folder = std::filesystem::canonical(folderOf(path), error).string();
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
    const std::string name = path.filename().string();
    if (error || !folder.starts_with(own) || !folder.ends_with("/fd") || name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        name.size() > 9) {
        return -1;
    }
    return std::stoi(name);
}

std::error_code writeInPlace(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             Flush flush) {
    // Our own descriptor is written where it stands, as a shell's redirection
    // would: reopening it would truncate what others wrote before us.
    if (const int own = ownDescriptor(path); own >= 0) {
        if (std::error_code error = writeAll(own, bytes)) return error;
        return flushDevice(own, flush);
    }
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    if (std::error_code error = writeAll(fd.get(), bytes)) return error;
    if (std::error_code error = flushDevice(fd.get(), flush)) return error;
    return fd.close();
}

// Gives the new file the old one's owner, group and mode bits, as far as we
// may: a group we belong to where the owner cannot be kept, else neither.
// Where the file system keeps no permission bits of its own (FAT, some
// user-space ones), it says so in one of these ways; its files then have the
// modes it gives them all.
bool lacksModes(int error) {
    return error == ENOSYS || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP;
}

// Gives the new file the old one's owner, group and mode bits, as far as we
// may: a group we belong to where the owner cannot be kept, else neither.
std::error_code takeOwnership(int fd, const Destination& destination, mode_t mode) {
    if (destination.How == Placement::Replace) {
        if (::fchown(fd, destination.Old.st_uid, destination.Old.st_gid) != 0 && errno == EPERM) {
            (void)::fchown(fd, static_cast<uid_t>(-1),
                           destination.Old.st_gid);  // best effort: keeping the group is a courtesy
        }
    }
    // After fchown, which clears set-id bits. The file is our own new one, so
    // a refusal is the file system's, not a matter of rights.
    if (faults::systemChmod(fd, mode) == 0 || lacksModes(errno)) return {};
    return lastError();
}

std::error_code fillTemporary(int fd, const Destination& destination, mode_t mode,
                              std::span<const std::uint8_t> bytes, Flush flush) {
    if (std::error_code error = writeAll(fd, bytes)) return error;
    if (std::error_code error = takeOwnership(fd, destination, mode)) return error;
    return flush == Flush::Nothing || ::fsync(fd) == 0 ? std::error_code{} : lastError();
}

// Locks our own temporary file while it lives, so that no cleanup of
// leftovers takes it however long the save takes; a file system without
// locks leaves it to the file's age.
void holdTemporary(int fd) {
    (void)::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file of ours: no one else holds it
}

// A seed from the kernel in one call: std::random_device first asks the
// processor which instructions it has, which is slow under virtualization.
// Names are tried again where taken, so the process id does where it fails.
std::uint32_t temporarySeed() {
    std::uint32_t seed = 0;
    if (::getentropy(&seed, sizeof seed) != 0) seed = static_cast<std::uint32_t>(::getpid());
    return seed;
}

std::string temporaryName() {
    thread_local std::minstd_rand random{temporarySeed()};
    std::string name(TemporaryPrefix);
    for (std::size_t i = 0; i < TemporaryLetters; ++i)
        name += NameLetters[random() % NameLetters.size()];
    return name;
}

bool isTemporaryName(std::string_view name) {
    return name.size() == TemporaryPrefix.size() + TemporaryLetters &&
           name.starts_with(TemporaryPrefix) &&
           name.find_first_not_of(NameLetters, TemporaryPrefix.size()) == std::string_view::npos;
}

// ---- leftovers of saves that died

// Whether the folder is due to be looked through: at most once in StaleAge
// for each folder, whatever the saves there.
bool isDueForCleanup(int folder) {
    static std::mutex lock;
    static std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point> looked;
    struct stat st {};
    if (::fstat(folder, &st) != 0) return false;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> held(lock);
    if (looked.size() >= RememberedFolders) looked.clear();
    const auto [at, fresh] = looked.try_emplace({st.st_dev, st.st_ino}, now);
    if (!fresh && now - at->second < StaleAge) return false;
    at->second = now;
    return true;
}

bool isStale(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_mtim.tv_sec > StaleAge.count();
}

// Removes the temporary file name in folder where it is old and no save
// holds it: locked by us meanwhile, and still the file of that name.
void removeIfLeftOver(int folder, const char* name) {
    Descriptor fd(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held {};
    if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || !isStale(held))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
        (void)::unlinkat(folder, name, 0);  // another's file in a shared folder stays: a courtesy
}

void removeLeftovers(int folder) {
    if (!isDueForCleanup(folder)) return;
    // A folder we may not list has no leftovers of ours to see.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = static_cast<const char*>(entry->d_name);
        if (isTemporaryName(name)) removeIfLeftOver(folder, name);
    }
    ::closedir(listing);  // closes copy
}

// Holds SIGINT, SIGTERM and SIGHUP back while a temporary name exists for an
// instant, so they cannot leave it behind.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : CleanupSignals) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous{};
};

// ---- the named temporary file, where there is no unnamed one

// The names a signal handler removes: one slot for each save through a named
// file at this moment, on whatever thread. A signal handler reaches nothing
// but storage of the program's own, so the slots are that: pointers only,
// each to a name its saving thread holds, read and written atomically (lock
// free, so safe in a handler).
constexpr std::size_t TemporarySlots = 64;
std::array<std::atomic<const char*>, TemporarySlots> pendingTemporaries{};
static_assert(std::atomic<const char*>::is_always_lock_free);

extern "C" void removeTemporariesAndDie(int signal) {
    for (const std::atomic<const char*>& slot : pendingTemporaries) {
        if (const char* name = slot.load()) (void)::unlink(name);
    }
    (void)::signal(signal, SIG_DFL);  // dying by the signal as it was meant: nothing to report to
    (void)::raise(signal);
}

// The handlers are put in by the first save through a named file and the
// ones before them put back by the last, however the saves of several
// threads overlap.
struct HandlerUse {
    std::mutex Lock;
    std::size_t Users = 0;
    std::array<struct sigaction, CleanupSignals.size()> Previous{};
};
HandlerUse handlerUse;

void takeHandlers() {
    const std::lock_guard<std::mutex> held(handlerUse.Lock);
    if (handlerUse.Users++ > 0) return;
    for (std::size_t i = 0; i < CleanupSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(CleanupSignals[i], nullptr, &handlerUse.Previous[i]);
        if (handlerUse.Previous[i].sa_handler != SIG_IGN)
            ::sigaction(CleanupSignals[i], &action, nullptr);
    }
}

void giveHandlersBack() {
    const std::lock_guard<std::mutex> held(handlerUse.Lock);
    if (--handlerUse.Users > 0) return;
    for (std::size_t i = 0; i < CleanupSignals.size(); ++i)
        ::sigaction(CleanupSignals[i], &handlerUse.Previous[i], nullptr);
}

// Removes the named temporary file, once armed, on SIGINT, SIGTERM and SIGHUP.
class TemporaryGuard {
  public:
    TemporaryGuard() { takeHandlers(); }
    ~TemporaryGuard() {
        disarm();
        giveHandlersBack();
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;

    // Called with the signals held, right after the file was made, and right
    // after it went. With every slot taken by other saves it waits for one.
    void arm(const std::string& path) {
        name = path;
        for (;;) {
            for (std::atomic<const char*>& candidate : pendingTemporaries) {
                const char* empty = nullptr;
                if (candidate.compare_exchange_strong(empty, name.c_str())) {
                    slot = &candidate;
                    return;
                }
            }
            std::this_thread::yield();
        }
    }
    void disarm() {
        if (slot != nullptr) slot->store(nullptr);
        slot = nullptr;
    }

  private:
    std::string name;
    std::atomic<const char*>* slot = nullptr;
};

// Renames the temporary file to name; where a file there is kept, by a
// rename that never replaces, or where the file system has none, over a
// name taken first by an exclusive create.
std::error_code giveName(int folder, const char* temporary, const char* name, Existing atName) {
    if (atName == Existing::Replace) {
        return faults::systemRename(folder, temporary, folder, name) == 0 ? std::error_code{}
                                                                          : lastError();
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return lastError();
#endif
    Descriptor taken(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (taken.get() < 0) return lastError();
    if (faults::systemRename(folder, temporary, folder, name) == 0) return taken.close();
    const std::error_code failed = lastError();
    (void)::unlinkat(folder, name, 0);  // our own empty file; the failure is reported either way
    return failed;
}

std::error_code replaceThroughNamedFile(int folder, const Destination& destination, mode_t mode,
                                        std::span<const std::uint8_t> bytes, Flush flush) {
    const std::filesystem::path name = destination.Path.filename();
    TemporaryGuard guard;
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const std::string temporary = temporaryName();
        int made = -1;
        {
            SignalsHeld held;
            made =
                ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (made >= 0) guard.arm((folderOf(destination.Path) / temporary).string());
        }
        if (made < 0 && errno == EEXIST) continue;
        if (made < 0) return lastError();
        Descriptor fd(made);
        holdTemporary(fd.get());
        // The lock lasts while this copy is open, past the close that reports
        // what the writes did.
        const Descriptor held(::dup(fd.get()));
        std::error_code failed = fillTemporary(fd.get(), destination, mode, bytes, flush);
        if (std::error_code closed = fd.close(); !failed) failed = closed;
        SignalsHeld signalsHeld;
        if (!failed) failed = giveName(folder, temporary.c_str(), name.c_str(), destination.AtName);
        if (failed)
            (void)::unlinkat(folder, temporary.c_str(), 0);  // the failure is reported either way
        guard.disarm();
        return failed;
    }
    return errorOf(std::errc::file_exists);
}

#ifdef O_TMPFILE
// Links the unnamed file fd into the folder under name, by way of a fresh
// temporary name that the rename takes away again; where a file at the name
// is kept, straight under the name, which a link never replaces.
std::error_code linkIntoPlace(int folder, int fd, const std::filesystem::path& name,
                              Existing atName) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (atName == Existing::Keep) {
        return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                   ? std::error_code{}
                   : lastError();
    }
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const std::string temporary = temporaryName();
        SignalsHeld held;
        if (::linkat(AT_FDCWD, self.c_str(), folder, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return lastError();
        }
        if (faults::systemRename(folder, temporary.c_str(), folder, name.c_str()) != 0) {
            const std::error_code failed = lastError();
            (void)::unlinkat(folder, temporary.c_str(), 0);  // the failure is reported either way
            return failed;
        }
        return {};
    }
    return errorOf(std::errc::file_exists);
}
#endif

// Some file systems cannot flush a folder; their entries are written as they go.
std::error_code flushFolderAt(int folder) {
    return ::fsync(folder) == 0 || errno == EINVAL ? std::error_code{} : lastError();
}

std::error_code replaceWhole(const Destination& destination, std::span<const std::uint8_t> bytes,
                             Flush flush) {
    Descriptor folder(
        ::open(folderOf(destination.Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return lastError();
    removeLeftovers(folder.get());
    const mode_t mode = destination.How == Placement::Replace ? destination.Old.st_mode & ModeBits
                                                              : NewFileMode & ~currentUmask();
    std::error_code failed;
    bool named = true;
#ifdef O_TMPFILE
    Descriptor fd(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd.get() >= 0) {
        named = false;
        holdTemporary(fd.get());
        failed = fillTemporary(fd.get(), destination, mode, bytes, flush);
        if (!failed) {
            failed = linkIntoPlace(folder.get(), fd.get(), destination.Path.filename(),
                                   destination.AtName);
        }
        if (std::error_code closed = fd.close(); !failed) failed = closed;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return lastError();
    }
#endif
    if (named) failed = replaceThroughNamedFile(folder.get(), destination, mode, bytes, flush);
    if (failed || flush != Flush::DataAndFolder) return failed;
    return flushFolderAt(folder.get());
}

std::error_code writeDestination(const Destination& destination,
                                 std::span<const std::uint8_t> bytes, Flush flush) {
    if (destination.How == Placement::InPlace) return writeInPlace(destination.Path, bytes, flush);
    if (destination.How == Placement::Replace && isReadOnly(destination))
        return errorOf(std::errc::permission_denied);
    return replaceWhole(destination, bytes, flush);
}

}  // namespace

std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = faults::systemWrite(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return lastError();
        if (put == 0) return errorOf(std::errc::no_space_on_device);
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

std::error_code replaceFile(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, Flush flush, Existing existing) {
    if (target.empty()) return errorOf(std::errc::no_such_file_or_directory);
    Destination destination;
    if (existing == Existing::Keep) {
        // Anything at the name is kept, a link too, wherever it points; what
        // appears there meanwhile the placement itself refuses.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) return errorOf(std::errc::file_exists);
        if (errno != ENOENT) return lastError();
        destination = {target, Placement::Create, {}, Existing::Keep};
        return writeDestination(destination, bytes, flush);
    }
    Descriptor lock;
    if (std::error_code error = lockTarget(target, destination, lock)) return error;
    return writeDestination(destination, bytes, flush);
}

std::error_code flushFolder(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    return flushFolderAt(fd.get());
}

bool isPlantedLink(const std::filesystem::path& link) {
    struct stat st {};
    return ::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
           checkLinkOwner(link, st) == std::errc::permission_denied;
}

std::error_code editFile(const std::filesystem::path& target, std::size_t limit, const Edit& edit,
                         Flush flush) {
    if (target.empty()) return errorOf(std::errc::no_such_file_or_directory);
    Destination destination;
    Descriptor lock;
    if (std::error_code error = lockTarget(target, destination, lock)) return error;
    if (destination.How == Placement::Create) return errorOf(std::errc::no_such_file_or_directory);
    std::vector<std::uint8_t> bytes;
    const std::error_code read = lock.get() >= 0 ? readLimited(lock.get(), limit, bytes)
                                                 : readLimited(destination.Path, limit, bytes);
    if (read) return read;
    std::vector<std::uint8_t> edited;
    if (std::error_code failed = edit(bytes, edited)) return failed;
    return writeDestination(destination, edited, flush);
}

std::optional<std::uint64_t> regularFileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::error_code readLimited(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (const std::optional<std::uint64_t> size = regularFileSize(fd))
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, limit)) + 1);
    while (bytes.size() <= limit) {
        const std::size_t want = std::min(ReadChunk, limit + 1 - bytes.size());
        const std::size_t had = bytes.size();
        bytes.resize(had + want);
        const ssize_t got = faults::systemRead(fd, bytes.data() + had, want);
        if (got < 0 && errno == EINTR) {
            bytes.resize(had);
            continue;
        }
        if (got < 0) return lastError();
        bytes.resize(had + static_cast<std::size_t>(got));
        if (got == 0) return {};
    }
    return errorOf(std::errc::file_too_large);
}

std::error_code readLimited(const std::filesystem::path& path, std::size_t limit,
                            std::vector<std::uint8_t>& bytes) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    return readLimited(fd.get(), limit, bytes);
}

}  // namespace kt9::detail
