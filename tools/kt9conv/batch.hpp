// Many files converted in one run: inputs and the folders they lie in, their
// outputs under one folder, the work shared among threads, a progress line,
// failures reported one by one, and a stop by Ctrl-C that leaves every output
// whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kt9conv/command_parts.hpp"
#include "kt9conv/paths.hpp"

namespace kt9::conv {

inline constexpr unsigned MaxJobs = 256;

struct BatchOptions {
    std::vector<std::string> Inputs;  // files, and with Recursive folders
    std::string OutDir;
    bool Recursive = false;        // folders taken with their sub-folders, mirrored under OutDir
    std::optional<unsigned> Jobs;  // threads; without it the cores available to the process
    bool Verbose = false;          // the progress line also where standard error is no terminal
    bool FailFast = false;         // no picture started after the first failure
    bool NoClobber = false;        // an output that exists already is kept, its input skipped
};

// What a batch makes of each input.
struct BatchWork {
    std::vector<std::string_view> Taken;  // extensions taken from a folder, in lower case
    std::string_view OutputExtension;     // what replaces the input's
    Output Kind = Output::Kept;           // Kept: each output folder is flushed once, at the end
    // Makes the output file from the input file under rules; Failed with the failure.
    std::function<Written(const std::string& input, const std::string& output,
                          const OutputRules& rules, Failure& failure)>
        Convert;
};

// The cores this process may run on.
unsigned availableCores();

// Converts every input into OutDir; gives the exit status. A stopping signal
// (SIGINT, SIGTERM, SIGHUP) lets the pictures under way finish, starts no
// other, and ends the process by that signal after the summary.
int runBatch(const BatchOptions& options, const BatchWork& work);

}  // namespace kt9::conv
