// Showing a KT9 file's bitmap in the target area.
#pragma once

#include <cstdint>
#include <kt9/imagefile/bitmap_walker.hpp>
#include <kt9/platform/errors.hpp>
#include <kt9/showsave/module_state.hpp>

namespace kt9 {

// Shows the image whose header readImageHeader has just loaded, into the
// current target area (platform/memory.hpp) laid out as the display settings say: the
// whole image from offset 0, or each block of a block list at
// displayOffset(HorPos, VerPos). The file stays open.
//
// Untrusted input: fails with error::BadDisplayMode for a DisplayMode above 15,
// error::LineTooLong for a bitmap whose lines exceed 1024 bytes (before any of
// it is written), and error::FileEndsEarly when the file ends inside a bitmap
// or a sub-header, or before the closing sub-header; what was decoded until
// then stays shown. An empty bitmap (no lines, no bytes, no planes) shows
// nothing. No write leaves the target area. A block list fails with
// error::BlockWorkTooLarge before a block whose decoded bytes would take the
// blocks' bytes beyond blockWorkLimit (the host API's bound; none by default).
Result showImage(Module& module, std::uint64_t blockWorkLimit = UnboundedWork);

// Shows one bitmap of LinePixels by FileLines from ImageStartOffset, taking
// its bytes from the current position of the bitmap stream. Fails as showImage.
Result showBitmap(Module& module);

}  // namespace kt9
