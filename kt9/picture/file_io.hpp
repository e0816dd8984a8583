// Writing whole files so that no reader ever sees one half-written, and
// reading inputs no further than needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace kt9::detail {

// Whether a replaced file is flushed to disk, data and folder, before the
// call returns: what cannot be made again is; what can (a picture shown) may
// skip the cost, and is still never seen half-written. Data leaves the
// folder to the caller, who writes many files there and flushes it once
// (flushFolder) before it reports them saved: the file's own flush before it
// takes the name is what keeps it whole after a crash.
enum class Flush { DataAndFolder, Data, Nothing };

// What becomes of a file already at the target's name: replaced, or kept,
// whenever it appeared, even while the bytes were being written (the new
// file then takes no name and the call gives file_exists).
enum class Existing { Replace, Keep };

// Replaces target's contents with bytes. A regular file (or the file a
// symlink chain names) is replaced whole: the bytes go to an unnamed
// temporary file in the same folder (a named one where the file system has
// none, removed again on SIGINT, SIGTERM and SIGHUP), flushed to disk, given
// the old file's permission bits (and owner and group where the process may
// set them), then put in its place and the folder flushed. The replaced file
// is another file from then on: a hard link to the old one keeps the old
// bytes. Meanwhile the old file is locked as editFile locks it, so that a save
// does not land in the middle of another program's edit. A target that
// exists and is not a regular file (a device, a FIFO, a terminal, or anything
// reached through /dev/stdout and its kind) is written in place. A read-only
// target is refused with permission_denied before anything is written.
// Where the file system keeps no permission bits (FAT), the file is written
// without them.
//
// A save or edit also removes what an earlier one, killed at the wrong
// instant, left in the folder: temporary files of its own naming that are
// more than a minute old and that no live save holds locked.
//
// Links are followed as the kernel's protection of shared folders follows
// them: a link in a folder that is sticky and writable by all (/tmp) is
// followed only where it belongs to this process's user or to the folder's
// owner, else refused with permission_denied; and a link that names nothing
// is refused with no_such_file_or_directory, never made into a new file
// wherever it points. Errors are the system's (errno) codes.
std::error_code replaceFile(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, Flush flush = Flush::DataAndFolder,
                            Existing existing = Existing::Replace);

// Flushes the folder's entries to disk: what Flush::Data left undone.
std::error_code flushFolder(const std::filesystem::path& folder);

// Whether link is a symlink that replaceFile does not follow, as one another
// user may have planted in a shared folder.
bool isPlantedLink(const std::filesystem::path& link);

// What an edit makes of a file's bytes; an error leaves the file as it was.
using Edit = std::function<std::error_code(std::span<const std::uint8_t> bytes,
                                           std::vector<std::uint8_t>& edited)>;

// Replaces the file target names with what edit makes of its bytes (at most
// limit of them, as readLimited reads). A regular file is locked from the
// read to the replacement with an exclusive advisory lock (flock), so that
// programs editing one file at once take turns and each edit lands; another
// program's lock is waited for up to 10 seconds, then refused with
// device_or_resource_busy. A file that cannot be opened to read, or
// whose file system keeps no locks, is edited unlocked. Links are followed,
// and the file replaced, as replaceFile does; a target that does not exist
// is no_such_file_or_directory.
std::error_code editFile(const std::filesystem::path& target, std::size_t limit, const Edit& edit,
                         Flush flush = Flush::DataAndFolder);

// Reads the file at path (or anything that can be read: a FIFO, a device)
// into bytes, at most limit of them: one byte more gives file_too_large
// without reading on, so an endless input costs no more than limit.
std::error_code readLimited(const std::filesystem::path& path, std::size_t limit,
                            std::vector<std::uint8_t>& bytes);

// The same from an open descriptor (standard input: 0), left open.
std::error_code readLimited(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes);

// The size of the regular file open at fd; none for anything else (a pipe, a
// device) or where it cannot be told.
std::optional<std::uint64_t> regularFileSize(int fd);

// Writes all of bytes to an open descriptor (standard output: 1).
std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace kt9::detail
