// Pieces the kt9conv commands share: failures, KT9 inputs, tags given as text.
#pragma once

#include <cstdint>
#include <kt9/kt9.hpp>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace kt9::conv {

inline constexpr int Failed = 1;
inline constexpr std::size_t TagNameSize = 4;

int fail(const std::string& message);
// "path: reason" on standard error, "-" named as standard input for an input
// and as standard output for an output.
int failOn(const std::string& path, const std::string& reason);
int failOnOutput(const std::string& path, const std::string& reason);

// Why one file could not be made: the file it concerns and the reason.
struct Failure {
    std::string Path;
    std::string Reason;
    bool OfOutput = false;  // "-" is then standard output
};

// The line failOn or failOnOutput writes for it, without the program's name.
std::string describe(const Failure& failure);

// A file's name as coreutils quote one in a message: as it is where it is
// plain, else quoted as a shell would take it back, control bytes escaped,
// so that the message stays one line.
std::string quotedName(const std::string& name);

// A KT9 file given by path, or "-": standard input, read whole (to MaxKt9Bytes).
class Kt9Input {
  public:
    bool open(const std::string& argument, std::string& error);
    bool isBytes() const { return fromStream; }
    std::span<const std::uint8_t> bytes() const { return data; }
    const std::string& path() const { return name; }
    // Loads the picture, of at most the library's pixel limit.
    [[nodiscard]] std::error_code load(Picture& picture) const;
    [[nodiscard]] std::error_code describe(HeaderInfo& info) const;

  private:
    std::string name;
    bool fromStream = false;
    std::vector<std::uint8_t> data;
};

// Tags given as NAME=TEXT, or NAME=@DATAFILE for the data of a file, added to
// tags in order; false with a reason in error.
bool parseTags(const std::vector<std::string>& given, std::vector<Tag>& tags, std::string& error);

}  // namespace kt9::conv
