#pragma once

#include <cstdint>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/errors.hpp>
#include <span>

namespace kt9 {

// Opens the KT9 file name read-only and loads its fixed header, tag area (the
// first 2048 bytes of it), palette information and palette into the header record.
// The file stays open at the first byte of the bitmap section, its handle in
// the codec state, the codec reset; the caller closes it with closeImageFile.
// With a non-empty tagRequest the tag of the request's name is copied into it
// (fetchTag).
//
// Fails with the platform's code when the open or the first read fails, and
// with error::NotKt9File when the file does not begin with the signature and a
// HeadSize above 6 (a file shorter than those 6 bytes included). After a failed
// open nothing has changed but TagArea (cleared); otherwise the file is open.
// Later reads are not checked: bytes a short file does not deliver keep the
// record's earlier contents. A tag area longer than 2048 bytes is read past
// (TagAreaTruncated 0xFF), and so is the part of a palette that does not fit
// PaletteData; both skips end at the end of the file, and where the file
// cannot seek (a pipe, a host's stream) no more than MostDiscardedUnseekable
// bytes of them are read: a palette past PaletteData is one of a depth above
// 8 bits, which no picture loads, and a header may claim terabytes of it.
inline constexpr std::uint64_t MostDiscardedUnseekable = std::uint64_t{1} << 20;

Result readImageHeader(ImageFileRecords& file, const char* name,
                       std::span<std::uint8_t> tagRequest = {});

// The same for a file already open at its first byte, whose handle becomes the
// open image file's (a file in memory, for one).
Result readOpenedImageHeader(ImageFileRecords& file, std::uint16_t handle,
                             std::span<std::uint8_t> tagRequest = {});

}  // namespace kt9
