// The one error vocabulary of the KT9 tools: the platform's file error codes
// and the few codes of the image module's own, each with a message.
#pragma once

#include <cstdint>

namespace kt9 {

// A result in the style of the platform's own services: a success flag with a
// code beside it. On success Code is 0.
struct Result {
    bool Ok;
    std::uint16_t Code;
};

inline constexpr Result success() { return {true, 0}; }
inline constexpr Result failure(std::uint16_t code) { return {false, code}; }

namespace error {
// The platform's codes, as its file services report them.
inline constexpr std::uint16_t FileNotFound = 2;
inline constexpr std::uint16_t PathNotFound = 3;
inline constexpr std::uint16_t TooManyOpenFiles = 4;
inline constexpr std::uint16_t AccessDenied = 5;
inline constexpr std::uint16_t InvalidHandle = 6;
inline constexpr std::uint16_t GeneralFailure = 31;  // anything the codes above do not name
inline constexpr std::uint16_t DiskFull = 39;        // a write failed for lack of room, or was short

// The image module's own codes, kept clear of the platform's range.
inline constexpr std::uint16_t NotKt9File = 256;
inline constexpr std::uint16_t FileEndsEarly = 257;     // the bitmap stops before the image is whole
inline constexpr std::uint16_t LineTooLong = 258;       // a line of more than 1024 bytes
inline constexpr std::uint16_t BadDisplayMode = 259;    // DisplayMode above 15
inline constexpr std::uint16_t ImageNotWritable = 260;  // a description the saver cannot write
}  // namespace error

// The message for a code, without a line end: "file not found", "not a KT9 file", ...
const char* describeError(std::uint16_t code);

}  // namespace kt9
