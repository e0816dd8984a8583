// File arguments as kt9conv takes them: "-" is standard input or standard
// output, anything else a path; inputs are read no further than a limit and
// outputs replace their target whole (kt9/picture/file_io.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace kt9::conv {

inline constexpr const char* StandardStream = "-";

bool isStandardStream(const std::string& path);

// Whether path names a FIFO, a character device or a socket: what can be
// read only once, in order, so it is read as a stream, bounded, like "-".
bool isStream(const std::string& path);

// Whether path is read as a stream: a stream as isStream tells, or a file
// whose size the system does not tell (those of /proc show 0 bytes), which
// is read, bounded, instead of judged by that size.
bool readsAsStream(const std::string& path);

// Reads the input into bytes, at most limit of them; a reason, naming the
// limit where it was reached, in error.
bool readInput(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
               std::string& error);

// What an output is: a KT9 file saved or edited, flushed to disk before
// success is reported; or what show makes of one, which can be made again.
enum class Output { Kept, Remade };

// What a batch asks of each of its outputs besides.
struct OutputRules {
    // A file at the output's name is kept, even one that appears while the
    // output is being made.
    bool KeepExisting = false;
    // The batch flushes the output's folder once, when its outputs are done
    // (flushFolder), rather than each output flushing it.
    bool FolderFlushedLater = false;
};

// What became of an output.
enum class Written { Made, Existed, Failed };

// Writes bytes to standard output, or replaces the file with them; a reason
// in error.
bool writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, Output kind,
                 std::string& error);
// The same under a batch's rules: Existed, with nothing written, where a
// file at path is kept.
Written writeOutput(const std::string& path, std::span<const std::uint8_t> bytes, Output kind,
                    const OutputRules& rules, std::string& error);

// Flushes the folder's entries to disk; a reason in error.
bool flushFolder(const std::string& folder, std::string& error);

// What an edit makes of a file's bytes; false, with a reason in error, leaves
// the file as it was.
using Edit = std::function<bool(std::span<const std::uint8_t> bytes,
                                std::vector<std::uint8_t>& edited, std::string& error)>;

// Replaces the file at path with what edit makes of its bytes (at most limit
// of them), the file locked against other edits and saves meanwhile
// (kt9/picture/file_io.hpp); a reason in error.
bool editFile(const std::string& path, std::size_t limit, const Edit& edit, std::string& error);

// What the file system's code means for an output path, in words: a
// read-only target says so.
std::string describeWriteFailure(const std::string& path, const std::error_code& code);

}  // namespace kt9::conv
