// Helpers shared by the tests: temporary folders and files, running a program.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <filesystem>
#include <kt9/showsave/module_state.hpp>
#include <string>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/module.hpp"

namespace kt9::test {

using Bytes = std::vector<std::uint8_t>;

// A test that starts and ends with the state of every module as at program start.
class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override { resetModuleState(mod); }
    void TearDown() override { resetModuleState(mod); }
};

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

// A test over KT9 files described field by field: a fresh folder for the
// files, and the module state reset around the test.
class DescribedFiles : public ModuleTest {
  protected:
    // Writes the file described into the folder; gives its path.
    std::string write(const samples::FileSpec& described,
                      const std::string& name = "described.kt9") const {
        return dir.write(name, samples::buildFile(described));
    }
    std::string path(const std::string& name) const { return dir.path(name).string(); }

    TempDir dir;
};

// The file most tests start from and change: 320 x 200 pixels of 8 bits,
// HorSize 4, VerSize 3, SizeUnits 1, no tags, a 16-entry palette (kind 1) of
// bytes 7, and a bitmap of one packet (01 00).
samples::FileSpec describedImage();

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

// Appends what each of count pipes that poll found ready has to its sink, and
// closes those at their end, counting open down.
void readReadyPipes(pollfd* fds, std::string* const* sinks, int count, int& open);

// Bytes written as hexadecimal pairs, anything else between them ignored: "01 41, 84 42".
Bytes hex(const std::string& text);

// Sets the display mode and line stride of displaySettings.
void useMode(std::uint8_t mode, std::uint16_t stride);

}  // namespace kt9::test
