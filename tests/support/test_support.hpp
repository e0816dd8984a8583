// Helpers shared by the tests: temporary folders and files, running a program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/reset.hpp"

namespace kt9::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path(const std::string& name) const { return root / name; }
    // Writes bytes to a file of the folder and gives its path.
    std::string write(const std::string& name, const Bytes& bytes) const;

private:
    std::filesystem::path root;
};

Bytes readFileBytes(const std::filesystem::path& path);

struct RunOutput {
    std::string Out;
    std::string Err;
    int ExitStatus;  // -1 when the program did not exit normally
};

// Where a program's standard output goes: collected, to a device that is
// always full, or into a pipe whose reading end is already closed.
enum class StandardOutput { Collected, FullDevice, ClosedPipe };

// Runs program with arguments, without a shell, and collects what it writes.
RunOutput runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     StandardOutput out = StandardOutput::Collected);

// Bytes written as hexadecimal pairs, anything else between them ignored: "01 41, 84 42".
Bytes hex(const std::string& text);

// Sets the display mode and line stride of displaySettings.
void useMode(std::uint8_t mode, std::uint16_t stride);

}  // namespace kt9::test
