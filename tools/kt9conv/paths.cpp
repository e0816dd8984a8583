/*
 * Moves whole inputs and outputs between memory and either a path or the process's standard
 * streams, and turns error codes into sentences for the user. Each operation picks its route by
 * comparing the path with "-", then hands the work to the detail functions, which answer with an
 * error code that is empty on success. Read failures are worded with the limit, write failures by
 * looking at the path again after the fact. Nothing is kept between calls.
 */
#include "kt9conv/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <kt9/picture/file_io.hpp>

namespace kt9::conv {
namespace {

// 262144 as 262,144.
std::string byteCount(std::size_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: in 262144 that is at i = 3.
        // Without the test for 0, the same number would start with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string describeReadFailure(std::size_t limit, const std::error_code& code) {
    return code == std::errc::file_too_large ? "larger than " + byteCount(limit) + " bytes"
                                             : code.message();
}

}  // namespace

bool isStandardStream(const std::string& path) {
    return path == StandardStream;
}

bool isStream(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link to a FIFO counts as one. A path that cannot be examined is no
    // stream, and its error is left to whoever opens it.
    if (::stat(path.c_str(), &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode);
}

bool readsAsStream(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    // A regular file that is really empty answers true as well, since its size looks the same.
    return isStream(path) || (S_ISREG(status.st_mode) && status.st_size == 0);
}

bool readInput(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
               std::string& error) {
    const std::error_code failed = isStandardStream(path)
                                       ? detail::readLimited(STDIN_FILENO, limit, bytes)
                                       : detail::readLimited(path, limit, bytes);
    if (failed) error = describeReadFailure(limit, failed);
    return !failed;
}

bool writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, Output kind,
                 std::string& error) {
    // The default rules replace an existing file, so Existed cannot come back and a bool is
    // enough.
    return writeOutput(path, bytes, kind, OutputRules{}, error) == Written::Made;
}

Written writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, Output kind,
                    const OutputRules& rules, std::string& error) {
    // Remade wins over the batch's rule and flushes nothing. With Data alone, the caller still
    // owes a flushFolder call.
    const detail::Flush flush = kind == Output::Remade     ? detail::Flush::Nothing
                                : rules.FolderFlushedLater ? detail::Flush::Data
                                                           : detail::Flush::DataAndFolder;
    const detail::Existing existing =
        rules.KeepExisting ? detail::Existing::Keep : detail::Existing::Replace;
    const std::error_code failed = isStandardStream(path)
                                       ? detail::writeAll(STDOUT_FILENO, bytes)
                                       : detail::replaceFile(path, bytes, flush, existing);
    // Tested before the failure branch, so error stays untouched for a kept file.
    if (rules.KeepExisting && failed == std::errc::file_exists) return Written::Existed;
    if (failed) error = describeWriteFailure(path, failed);
    return failed ? Written::Failed : Written::Made;
}

bool flushFolder(const std::string& folder, std::string& error) {
    const std::error_code failed = detail::flushFolder(folder);
    if (failed) error = failed.message();
    return !failed;
}

bool editFile(const std::string& path, std::size_t limit, const Edit& edit, std::string& error) {
    bool edits = true;  // false: the edit refused, with its own reason
    bool reachedEdit = false;
    // The cancel code only carries the refusal out through detail::editFile; edits then tells that
    // error already holds the edit's own reason, which must not be overwritten.
    const std::error_code failed = detail::editFile(
        path, limit, [&](std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
            reachedEdit = true;
            edits = edit(bytes, out, error);
            return edits ? std::error_code{} : std::make_error_code(std::errc::operation_canceled);
        });
    if (!failed || !edits) return !failed;
    // Permission denied before the edit ran is worded as a read failure; describeWriteFailure
    // would call the file read-only.
    const bool unreadable =
        !reachedEdit && failed == std::errc::permission_denied && !detail::isPlantedLink(path);
    error = failed == std::errc::file_too_large || unreadable ? describeReadFailure(limit, failed)
                                                              : describeWriteFailure(path, failed);
    return false;
}

std::string describeWriteFailure(const std::string& path, const std::error_code& code) {
    if (isStandardStream(path)) return code.message();
    std::error_code ignored;
    if (code == std::errc::no_such_file_or_directory && std::filesystem::is_symlink(path, ignored))
        return "a link that names nothing; nothing is written through it";
    // This comes before the read-only test because is_regular_file follows links and could claim
    // the same code.
    if (code == std::errc::permission_denied && detail::isPlantedLink(path)) {
        return "a link in a folder shared by all (sticky and writable by all) that belongs to "
               "another user; it is not followed";
    }
    if (code == std::errc::device_or_resource_busy)
        return "another program holds the file locked; it is left as it was";
    if (code == std::errc::permission_denied && std::filesystem::is_regular_file(path, ignored))
        return "the file is read-only; it is left as it was";
    return code.message();
}

}  // namespace kt9::conv
