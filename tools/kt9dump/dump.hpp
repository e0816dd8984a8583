// kt9dump: a labelled report of a KT9 file's header, on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <kt9/platform/errors.hpp>
#include <kt9/showsave/module_state.hpp>

namespace kt9 {

// The longest file name the command takes: the platform's longest path. A
// longer name is refused, never cut.
inline constexpr std::size_t MaxNameLength = 4095;

// The program, on the program's one module record, given its first argument as it stands (nullptr:
// none). With a file name it prints the report, closes the file and ends the program with exit
// status 0; "--help" prints the usage line and "--version" the version on standard output instead.
// A missing or empty name, a name that is too long and a file that cannot be read as a KT9 header
// each end it with one line on standard error and exit status 1, nothing printed; so does a report
// (or usage, or version) that cannot be written to standard output.
[[noreturn]] void dumpImageHeader(Module& module, const char* argument);

enum class NameCopy { Taken, Empty, TooLong };

// Takes the whole of text, blanks included, as the file name for the report;
// a name longer than MaxNameLength is not taken.
NameCopy takeFileName(const char* text);

// Reads the header of the file named by takeFileName, prints its report and
// closes the file; on failure prints nothing and gives the reader's result.
Result dumpNamedFile(Module& module);

// Writes message up to, not including, its first '$'.
void printText(Module& module, const char* message);

// Writes value as a field of three characters, blanks in front (7 is "  7",
// 42 " 42", 255 "255"); a value of 1000 or more as all its digits.
void printNumber(Module& module, std::uint16_t value);

}  // namespace kt9
