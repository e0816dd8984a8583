// The coding of bitmap lines (docs/format.md, "Bitmap lines"): text images
// store every line in full; graphics images store their first line in full and
// every further one as a change mask and the bytes that changed.
#pragma once

#include <cstdint>
#include <kt9/imagefile/records.hpp>
#include <span>

namespace kt9 {

// The bytes of an image line of the header record (countLineBytes), stored
// in LineBytes as the module does, and returned.
std::uint16_t computeLineBytes(HeaderRecord& headerRecord);

// Bytes of the change mask of a line: one bit per line byte.
inline std::uint16_t maskBytes(std::uint16_t lineBytes) {
    return static_cast<std::uint16_t>((lineBytes + 7u) / 8u);
}

// Bit 7 of mask byte 0 stands for line byte 0, bit 0 of mask byte k for byte 8k + 7.
inline std::uint8_t maskBit(std::uint16_t i) {
    return static_cast<std::uint8_t>(0x80u >> (i % 8));
}

// Decodes the next line of the bitmap stream as a change to line (the line
// before it, lineBytes long): its change mask into mask, then the new values
// of the bytes whose bits are set. Mask bits beyond the line's end are not
// looked at.
void decodeChangedLine(CodecRecords& codec, std::span<std::uint8_t> line,
                       std::span<std::uint8_t> mask);

// Encodes next as a change to line (both as long as line): the change mask,
// built in mask, then the bytes that differ. Afterwards line holds next, and
// next's front its changed bytes.
void encodeChangedLine(CodecRecords& codec, std::span<std::uint8_t> line,
                       std::span<std::uint8_t> next, std::span<std::uint8_t> mask);

}  // namespace kt9
