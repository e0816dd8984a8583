#include <kt9/picture/file_io.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kt9::detail {
namespace {

constexpr mode_t NewFileMode = 0666;  // before the umask, as a created file has

std::error_code lastError() { return {errno, std::system_category()}; }

std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return lastError();
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace

std::error_code replaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return lastError();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::error_code failed;
    if (::fchmod(fd, NewFileMode & ~mask) != 0) failed = lastError();
    if (!failed) failed = writeAll(fd, bytes);
    if (!failed && ::fsync(fd) != 0) failed = lastError();
    if (::close(fd) != 0 && !failed) failed = lastError();
    if (!failed && std::rename(temp.c_str(), target.c_str()) != 0) failed = lastError();
    if (failed) (void)std::remove(temp.c_str());  // best effort: the failure is reported either way
    return failed;
}

}  // namespace kt9::detail
