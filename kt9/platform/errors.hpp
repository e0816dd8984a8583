// The one error vocabulary of the KT9 tools: the platform's file error codes
// and the few codes of the image module's own, each with a message.
#pragma once

#include <cstdint>

namespace kt9 {

// The result of a call, in the style of the platform's own services: a
// success flag; on failure the error code, on success what the call gives (a
// handle, a byte count; 0 when it gives nothing).
struct Result {
    bool Ok;
    std::uint16_t Code;   // 0 on success
    std::uint16_t Value;  // 0 on failure
};

inline constexpr Result success(std::uint16_t value = 0) {
    return {true, 0, value};
}
inline constexpr Result failure(std::uint16_t code) {
    return {false, code, 0};
}

namespace error {
// The platform's codes, as its file services report them.
inline constexpr std::uint16_t FileNotFound = 2;
inline constexpr std::uint16_t PathNotFound = 3;
inline constexpr std::uint16_t TooManyOpenFiles = 4;
inline constexpr std::uint16_t AccessDenied = 5;
inline constexpr std::uint16_t InvalidHandle = 6;
inline constexpr std::uint16_t GeneralFailure = 31;  // anything the codes above do not name
inline constexpr std::uint16_t DiskFull = 39;  // a write failed for lack of room, or was short

// The image module's own codes, kept clear of the platform's range.
inline constexpr std::uint16_t NotKt9File = 256;
inline constexpr std::uint16_t FileEndsEarly = 257;   // the bitmap stops before the image is whole
inline constexpr std::uint16_t LineTooLong = 258;     // a line of more than 1024 bytes
inline constexpr std::uint16_t BadDisplayMode = 259;  // DisplayMode above 15
// A description the saver cannot write, one code for each field that is wrong.
inline constexpr std::uint16_t LineLengthNotWritable = 260;  // a line of 0 or more than 1024 bytes
inline constexpr std::uint16_t NoLinesNotWritable = 261;     // FileLines 0
inline constexpr std::uint16_t TextLineNotWritable = 262;  // a text line not LinePixels bytes long
inline constexpr std::uint16_t NoPlanesNotWritable = 263;  // a planar image of 0 planes
inline constexpr std::uint16_t PaletteNotWritable = 264;   // a kind-2 palette above 256 entries
inline constexpr std::uint16_t FieldOverflow = 265;   // HeadSize or the stored lines beyond 16 bits
inline constexpr std::uint16_t NewTagShort = 266;     // a new tag shorter than its TagLength
inline constexpr std::uint16_t MemoryAreaFull = 267;  // a memory stream ran out of room
inline constexpr std::uint16_t TooLargeForDisplay =
    268;  // the image does not fit the 64 KiB display
// The host API's own conditions.
inline constexpr std::uint16_t PictureTooLarge = 269;   // more pixels than the load's limit
inline constexpr std::uint16_t UnsupportedDepth = 270;  // packed pixels of more than 8 bits, or 0
inline constexpr std::uint16_t PixelsNotPicture =
    271;  // pixels not Width x Height, or an index beyond the depth
inline constexpr std::uint16_t TagAreaTooLong = 272;   // more than 2048 bytes of tags
inline constexpr std::uint16_t RepeatedTagName = 273;  // two tags of one name
inline constexpr std::uint16_t BadTagName = 274;       // a tag name not of 4 bytes
inline constexpr std::uint16_t TagNotFound = 275;
inline constexpr std::uint16_t PlanarWidthNotWritable =
    276;  // a planar line not a whole number of bytes
inline constexpr std::uint16_t BlockWorkTooLarge =
    277;  // blocks that decode to more than twice the pixel limit of bytes
// A line of a picture without a palette of its own (kinds 0 and 1, whose
// LinePixels counts bytes) that fills no whole number of bytes.
inline constexpr std::uint16_t PartByteLineNotWritable = 278;
}  // namespace error

// The message for a code, without a line end: "file not found", "not a KT9 file", ...
const char* describeError(std::uint16_t code);

}  // namespace kt9
