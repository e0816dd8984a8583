// Running kt9conv for real, with what a user gives it: standard input from a
// file, a pipe or nothing, and limits; with the PNG pictures made and read
// by libpng on its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <kt9/kt9.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/png_files.hpp"

namespace kt9::test {

struct ConvRun {
    std::string Out;
    std::string Err;
    int ExitStatus = -1;    // -1 when the program did not exit normally
    int Signal = 0;         // the signal that ended it, if one did
    long PeakKiB = 0;       // its largest resident set
    double Seconds = 0;     // wall-clock time it ran
    double CpuSeconds = 0;  // processor time it used, its own and the system's for it
};

struct ConvInput {
    std::optional<std::string> StandardInputFile;  // opened and given as standard input
    int StandardInputDescriptor = -1;  // one of ours, shared: its offset then tells what was read
    std::optional<std::string> StandardInputBytes;  // written through a pipe
    bool EndlessInput = false;                      // a pipe that never ends (zeros)
    std::optional<std::string>
        StandardOutputFile;  // standard output goes there instead of being gathered
    int CpuSeconds = 0;      // RLIMIT_CPU, when not 0
};

// Runs kt9conv with arguments and collects what it writes.
ConvRun runConv(const std::vector<std::string>& arguments, const ConvInput& input = {});

// Starts kt9conv with arguments, standard input and output closed; gives its pid.
pid_t startConv(const std::vector<std::string>& arguments);

}  // namespace kt9::test
