// Showing a KT9 file's bitmap in the target area.
#pragma once

#include <cstdint>
#include <kt9/platform/errors.hpp>

namespace kt9 {

// Offset in the target area of the current bitmap's first line: 0 for an image
// stored whole, the block's position for a block.
extern std::uint16_t ImageStartOffset;

// Shows the image whose header readImageHeader has just loaded, into the
// current target area (platform/memory.hpp) laid out as displaySettings say: the
// whole image from offset 0, or each block of a block list at
// displayOffset(HorPos, VerPos). The file stays open.
//
// Untrusted input: fails with error::BadDisplayMode for a DisplayMode above 15,
// error::LineTooLong for a bitmap whose lines exceed 1024 bytes (before any of
// it is written), and error::FileEndsEarly when the file ends inside a bitmap
// or a sub-header, or before the closing sub-header; what was decoded until
// then stays shown. An empty bitmap (no lines, no bytes, no planes) shows
// nothing. No write leaves the target area.
Result showImage();

// Shows one bitmap of LinePixels by FileLines from ImageStartOffset, taking
// its bytes from the current position of the bitmap stream. Fails as showImage.
Result showBitmap();

}  // namespace kt9
