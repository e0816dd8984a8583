// Saving a memory area laid out like the display as a KT9 file.
#pragma once

#include <cstdint>
#include <kt9/platform/errors.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/module_state.hpp>
#include <span>
#include <vector>

namespace kt9 {

// Writes the image held in area, from its offset 0, as the new KT9 file name
// (an existing file is replaced). The caller has described the image in
// the header record (PixelBits, LinePixels, FileLines, the sizes, PaletteType,
// PaletteData, and the tags to keep in TagArea when newTag is given) and set
// the display settings for the area. newTag, when not empty, is a whole TagRecord
// (at least its 6 bytes and its TagLength bytes) that goes first in the tag
// area; stored tags of its name are dropped. The header's Id, Version 1 and
// BitmapBlks 0 are set here. Afterwards TagArea holds line data.
//
// Fails, before anything is created, with error::BadDisplayMode for a mode
// above 15 and one of the "image cannot be written" codes for a description no
// file can hold, naming the field:
// line of 0 or more than 1024 bytes, no lines, a text image whose line length
// is not LinePixels (it would not read back), a planar image of 0 planes, a
// kind-2 palette of more than 256 entries, a tag area or line count that
// overflows its 16-bit field, or a newTag shorter than it says. Fails with the
// platform's code when the file cannot be created, and when a write fails or
// falls short (a full disk): a failure is never reported as success.
Result saveImage(Module& module, const char* name, std::span<const std::uint8_t> newTag,
                 mem::MemoryArea area);

// The same into bytes (replaced), through a file in memory: no file is
// created, every other step is the same.
Result saveImageToBytes(Module& module, std::vector<std::uint8_t>& bytes,
                        std::span<const std::uint8_t> newTag, mem::MemoryArea area);

}  // namespace kt9
