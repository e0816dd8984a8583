#include "kt9conv/paths.hpp"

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
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace

bool isStandardStream(const std::string& path) {
    return path == StandardStream;
}

bool readInput(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
               std::string& error) {
    const std::error_code failed = isStandardStream(path)
                                       ? detail::readLimited(STDIN_FILENO, limit, bytes)
                                       : detail::readLimited(path, limit, bytes);
    if (!failed) return true;
    error = failed == std::errc::file_too_large ? "larger than " + byteCount(limit) + " bytes"
                                                : failed.message();
    return false;
}

bool writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, Output kind,
                 std::string& error) {
    const detail::Flush flush =
        kind == Output::Kept ? detail::Flush::DataAndFolder : detail::Flush::Nothing;
    const std::error_code failed = isStandardStream(path) ? detail::writeAll(STDOUT_FILENO, bytes)
                                                          : detail::replaceFile(path, bytes, flush);
    if (failed) error = describeWriteFailure(path, failed);
    return !failed;
}

std::string describeWriteFailure(const std::string& path, const std::error_code& code) {
    std::error_code ignored;
    if (code == std::errc::permission_denied && !isStandardStream(path) &&
        std::filesystem::is_regular_file(path, ignored)) {
        return "the file is read-only; it is left as it was";
    }
    return code.message();
}

}  // namespace kt9::conv
