// What a picture is, told from its first bytes, and what its decoder would
// hold for the size its header claims, before any decoder sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kt9conv/picture_headers.hpp"
#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

// The formats taken, told by their first bytes; no other loader is ever
// asked, so none of the others' parsers sees the input.
enum class Format { Png, Jpeg, Gif, Webp, Tiff, Bmp, Ico, Heif, Jxl, Pnm, Pam, Other };

inline constexpr const char* TakenFormats =
    "PNG, JPEG, GIF, BMP, ICO, WebP, TIFF, HEIC, AVIF, JPEG XL, PNM, PAM";

const char* formatName(Format format);

// The first bytes that tell the format.
constexpr std::size_t SniffedBytes = 32;
Format formatOf(std::span<const std::uint8_t> start);

// The most a JPEG is shrunk as it loads (1, 2, 4 or 8).
constexpr int MostShrinkOnLoad = 8;

// The little-endian 32-bit word at at.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at);

// "640x480".
std::string sizeText(std::uint64_t width, std::uint64_t height);

// Why a picture of format decoded whole is refused above most pixels.
std::string tooManyPixels(Format format, std::uint64_t width, std::uint64_t height,
                          std::uint64_t most);

// The canvas a WebP's first chunk claims, read before libvips, whose loader
// sets aside the whole canvas as it reads the header.
std::optional<std::pair<std::uint64_t, std::uint64_t>> webpCanvas(const PictureBytes& input);

// Why the picture is refused from its header, or nothing: its size and,
// where it is decoded a few lines at a time, the bytes of a pixel as decoded
// and the time of its decode (countDecodedPixelBytes, countDecodeCost).
std::optional<std::string> whyTooLarge(Format format, const PictureBytes& input,
                                       std::uint64_t width, std::uint64_t height,
                                       std::uint64_t pixelBytes, std::uint64_t decodeCost,
                                       const ImportLimits& limits);

}  // namespace kt9::conv
