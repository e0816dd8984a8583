// Small pictures whose headers claim much: each written byte by byte here,
// from what its format's own documents say, so that no decoder under test
// makes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt9::test {

using Bytes = std::vector<std::uint8_t>;

// A BMP of width x height at bits (4 or 8) a pixel, run-length coded: its
// palette and an end-of-bitmap code alone.
Bytes rleBmp(std::uint32_t width, std::uint32_t height, unsigned bits);

// A 16x16 BMP of 8 bits a pixel whose header claims colours palette entries.
Bytes bmpClaimingColours(std::uint32_t colours);

// A TIFF of width x height of samples 8-bit samples a pixel (1: grey, 3:
// RGB), one deflate-compressed tile of zeros as large as the picture.
Bytes tiffOfOneTile(std::uint32_t width, std::uint32_t height, unsigned samples);

// The start of a TIFF of width x height 8-bit RGB in one deflate strip of
// storedBytes from offset StripAt: its header and directory alone, the
// strip left for the file's length to hold.
inline constexpr std::uint32_t StripAt = 1024;
Bytes tiffOfOneStripHeader(std::uint32_t width, std::uint32_t height, std::uint32_t storedBytes);

// The start of a 16x16 grey TIFF with an XMP tag of xmpBytes from offset
// XmpAt, left for the file's length to hold.
inline constexpr std::uint32_t XmpAt = 4096;
Bytes tiffWithXmpHeader(std::uint32_t xmpBytes);

// A TIFF of pages one-pixel grey pages.
Bytes tiffOfPages(unsigned pages);

// A valid progressive grey JPEG of width x height, mid-grey: one DC scan,
// then for each of the 63 AC coefficients levels scans of successive
// approximation (1 + 63 x levels scans, levels at most 14).
Bytes progressiveJpeg(std::uint16_t width, std::uint16_t height, unsigned levels);

// A valid baseline colour JPEG of width x height, mid-grey, whose three
// components come each in a scan of its own.
Bytes scansOfOneComponent(std::uint16_t width, std::uint16_t height);

// A PNG chunk: length, type, data, checksum.
void appendPngChunk(Bytes& png, const char* type, const Bytes& data);

// A 16x16 RGB PNG with texts zTXt chunks before its pixels, each a
// compressed run of zeros of textBytes.
Bytes pngWithText(unsigned texts, std::size_t textBytes);

// A 16x16 RGB PNG whose colour profile (compressed zeros after a header that
// holds) claims profileBytes.
Bytes pngWithProfileClaiming(std::uint32_t profileBytes);

// The PNG with zTXt chunks of textBytes (a compressed run of zeros) added:
// before of them after its header, after of them before its end.
Bytes withTextChunks(const Bytes& png, unsigned before, unsigned after, std::size_t textBytes);

}  // namespace kt9::test
