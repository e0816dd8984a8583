// A picture's structure checked before any decoder sees it: what a decoder
// would set aside or spend for what the header claims (pixels, colours,
// tiles and strips, pages, scans), and whether the file holds all it claims.
// Each check reads the few bytes it needs, through a window, never the file whole.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

// A picture's bytes as read where they are asked for.
class PictureBytes {
  public:
    virtual ~PictureBytes() = default;
    virtual std::uint64_t length() const = 0;
    // Up to count bytes at offset; fewer at the end.
    virtual std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const = 0;
};

// Why a picture is refused, one line; nothing where it is taken.
using Refusal = std::optional<std::string>;

// A size in bytes as a person reads it: "12 KiB", "4.0 MiB".
std::string bytesText(std::uint64_t bytes);

// Why a picture of format is refused: its file ends within it; or it is
// damaged, as how tells.
std::string cutShort(const char* format);
std::string damaged(const char* format, const std::string& how);

// A BMP's header, its bytes whole: at most mostPixels pixels, a palette of
// at most the colours its depth holds, the pixels within the file.
Refusal checkBmp(std::span<const std::uint8_t> bytes, std::uint64_t mostPixels);

// A TIFF's pages, counted from their directories (at most MostTiffPages),
// and the page frame's tiles or strips within limits and within the file.
inline constexpr unsigned MostTiffPages = 10000;
Refusal checkTiff(const PictureBytes& input, unsigned frame, const ImportLimits& limits,
                  unsigned& pages);

// A JPEG's segments up to its end: at most MostJpegScans scans (each costs a
// pass over the picture's blocks), and the end within the file.
inline constexpr unsigned MostJpegScans = 100;
Refusal checkJpeg(const PictureBytes& input);

// A GIF's blocks, each within the file; frames set to the images counted.
Refusal checkGif(const PictureBytes& input, unsigned& frames);

// A WebP's chunks within the file.
Refusal checkWebp(const PictureBytes& input);

// A HEIF's (or AVIF's) boxes within the file.
Refusal checkHeif(const PictureBytes& input);

// What a PNM's header gives: its kind (the digit after P), its size and
// largest sample, and where its samples start; nothing where it gives no
// width and height. A size past 32 bits is given as 2^32.
struct PnmHeader {
    char Kind = 0;
    std::uint64_t Width = 0, Height = 0, MaxValue = 1;
    std::size_t DataAt = 0;
};
std::optional<PnmHeader> readPnmHeader(std::span<const std::uint8_t> bytes);

// A PNM's samples, all there: as many bytes, or as many numbers, as its header claims.
Refusal checkPnm(std::span<const std::uint8_t> bytes, const PnmHeader& header);

// Part of a file: Length bytes from Offset.
struct ByteRange {
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
};

// A PNG's chunks, each within the file and its checksum right; kept is what
// its decoder is given: the chunks but those of text, which no picture needs
// and whose decompression a header cannot bound.
Refusal checkPng(const PictureBytes& input, std::vector<ByteRange>& kept);

// A libvips source of the ranges of input, one after another; input outlives it.
VipsSource* newRangesSource(const PictureBytes& input, std::vector<ByteRange> ranges);

}  // namespace kt9::conv
