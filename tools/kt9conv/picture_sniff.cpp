// Formats told from their first bytes; sizes and the memory their decoders
// would take, from their headers.
#include "kt9conv/picture_sniff.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "kt9conv/picture_colours.hpp"

namespace kt9::conv {
namespace {

// ---- what a format holds at once when it is decoded whole

// An interlaced PNG is decoded whole, at 1 or 2 bytes a sample, palettes as RGBA.
std::uint64_t pngWholeBytes(const PictureBytes& input, std::uint64_t pixels) {
    constexpr std::size_t DepthAt = 24, ColourTypeAt = 25, InterlaceAt = 28;
    const std::vector<std::uint8_t> header = input.read(0, InterlaceAt + 1);
    if (header.size() <= InterlaceAt || header[InterlaceAt] == 0) return 0;
    constexpr std::array<std::uint64_t, 7> Samples{2, 0, 4, 4,
                                                   2, 0, 4};  // by colour type, tRNS too
    const std::uint64_t samples = header[ColourTypeAt] < Samples.size()
                                      ? std::max<std::uint64_t>(Samples[header[ColourTypeAt]], 1)
                                      : RgbaBands;
    return pixels * samples * (header[DepthAt] > 8 ? 2 : 1);
}

// A progressive JPEG holds all its DCT coefficients, two bytes each, as does
// one whose first scan holds only some of its components (the others come
// in later scans); other JPEGs are decoded a few lines at a time.
std::uint64_t jpegWholeBytes(const PictureBytes& input) {
    constexpr std::uint8_t Marker = 0xFF;
    constexpr std::size_t MostSegments = 4096;  // a JPEG's header is a few segments
    std::uint64_t at = 2;
    std::uint64_t total = 0;
    unsigned components = 0;
    bool progressive = false;
    for (std::size_t segment = 0; segment < MostSegments; ++segment) {
        const std::vector<std::uint8_t> head = input.read(at, 4);
        if (head.size() < 4 || head[0] != Marker) return 0;
        const std::uint8_t code = head[1];
        if (code == Marker) {  // fill byte
            ++at;
            continue;
        }
        const std::uint32_t length = std::uint32_t{head[2]} << 8 | head[3];
        const bool frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
            const std::vector<std::uint8_t> sof = input.read(at + 4, length);
            if (sof.size() < 6) return 0;
            const std::uint64_t height = std::uint32_t{sof[1]} << 8 | sof[2];
            const std::uint64_t width = std::uint32_t{sof[3]} << 8 | sof[4];
            components = sof[5];
            unsigned hMax = 1, vMax = 1;
            for (unsigned c = 0; c < components && 8 + 3 * c < sof.size(); ++c) {
                hMax = std::max(hMax, unsigned(sof[7 + 3 * c] >> 4));
                vMax = std::max(vMax, unsigned(sof[7 + 3 * c] & 0xF));
            }
            constexpr std::uint64_t BlockSide = 8, CoefficientBytes = 2;
            for (unsigned c = 0; c < components && 8 + 3 * c < sof.size(); ++c) {
                const std::uint64_t h = std::max(1, sof[7 + 3 * c] >> 4);
                const std::uint64_t v = std::max(1, sof[7 + 3 * c] & 0xF);
                // Whole blocks of the whole MCUs each component fills.
                const std::uint64_t across =
                    (width * h + hMax * BlockSide - 1) / (hMax * BlockSide);
                const std::uint64_t down = (height * v + vMax * BlockSide - 1) / (vMax * BlockSide);
                total += across * down * BlockSide * BlockSide * CoefficientBytes;
            }
        }
        if (code == 0xDA) {  // the first scan: its count of components
            const std::vector<std::uint8_t> scan = input.read(at + 4, 1);
            return scan.size() == 1 && (progressive || scan[0] < components) ? total : 0;
        }
        if (code == 0xD9) return 0;  // the end before a scan
        at += 2 + length;
    }
    return 0;
}

// A WebP is decoded whole unless it is a simple lossy one, which libwebp scales as it decodes.
std::uint64_t webpWholeBytes(const PictureBytes& input, std::uint64_t pixels) {
    constexpr std::size_t ChunkAt = 12;
    const std::vector<std::uint8_t> header = input.read(0, ChunkAt + 4);
    const bool lossy =
        header.size() == ChunkAt + 4 && std::equal(header.begin() + ChunkAt, header.end(), "VP8 ");
    constexpr std::uint64_t CanvasAndFrame = 2 * RgbaBands;
    return lossy ? 0 : pixels * CanvasAndFrame;
}

// Bytes a format holds at once for a picture of width x height: 0 where it
// is decoded a few lines at a time.
std::uint64_t wholeBytes(Format format, const PictureBytes& input, std::uint64_t width,
                         std::uint64_t height) {
    const std::uint64_t pixels = width * height;
    // GIF: the frame and the canvas, RGBA; HEIF and JPEG XL: the decoder's
    // planes and the RGBA picture made from them.
    constexpr std::uint64_t GifBytes = 2 * RgbaBands, HeifBytes = 3 * RgbaBands,
                            JxlBytes = 4 * RgbaBands;
    switch (format) {
        case Format::Png:
            return pngWholeBytes(input, pixels);
        case Format::Jpeg:
            return jpegWholeBytes(input);
        case Format::Gif:
            return pixels * GifBytes;
        case Format::Webp:
            return webpWholeBytes(input, pixels);
        case Format::Heif:
            return pixels * HeifBytes;
        case Format::Jxl:
            return pixels * JxlBytes;
        default:
            return 0;
    }
}

}  // namespace

const char* formatName(Format format) {
    constexpr std::array<const char*, 12> Names{"PNG", "JPEG", "GIF",     "WebP", "TIFF", "BMP",
                                                "ICO", "HEIF", "JPEG XL", "PNM",  "PAM",  "other"};
    return Names[static_cast<std::size_t>(format)];
}

Format formatOf(std::span<const std::uint8_t> start) {
    const auto startsWith = [&](std::string_view magic, std::size_t at = 0) {
        return start.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(),
                          start.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    using namespace std::string_view_literals;
    if (startsWith("\x89PNG\r\n\x1A\n")) return Format::Png;
    if (startsWith("\xFF\xD8\xFF")) return Format::Jpeg;
    if (startsWith("GIF87a") || startsWith("GIF89a")) return Format::Gif;
    if (startsWith("RIFF") && startsWith("WEBP", 8)) return Format::Webp;
    if (startsWith("II*\0"sv) || startsWith("MM\0*"sv)) return Format::Tiff;
    if (startsWith("BM")) return Format::Bmp;
    if (startsWith("\0\0\1\0"sv) && start.size() > 5 && (start[4] | start[5]) != 0)
        return Format::Ico;
    if (startsWith("ftyp", 4)) {
        for (const std::string_view brand :
             {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"}) {
            if (startsWith(brand, 8)) return Format::Heif;
        }
    }
    if (startsWith("\xFF\x0A") || startsWith("\0\0\0\x0CJXL \r\n\x87\n"sv)) return Format::Jxl;
    if (start.size() >= 3 && start[0] == 'P' && start[1] >= '1' && start[1] <= '7' &&
        std::strchr(" \t\r\n#", start[2]) != nullptr)
        return start[1] == '7' ? Format::Pam : Format::Pnm;
    return Format::Other;
}

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> webpCanvas(const PictureBytes& input) {
    constexpr std::size_t ChunkAt = 12, DataAt = 20, HeaderBytes = 30;
    const std::vector<std::uint8_t> b = input.read(0, HeaderBytes);
    if (b.size() < HeaderBytes) return std::nullopt;
    const auto chunkIs = [&](std::string_view name) {
        return std::equal(name.begin(), name.end(), b.begin() + ChunkAt);
    };
    constexpr std::uint32_t Bits14 = 0x3FFF;
    if (chunkIs("VP8 "))  // the key frame's sizes after its start code, 14 bits each
        return std::pair{std::uint64_t{(b[26] | b[27] << 8) & Bits14},
                         std::uint64_t{(b[28] | b[29] << 8) & Bits14}};
    if (chunkIs("VP8L")) {  // after the signature byte, width - 1 and height - 1 in 14 bits each
        const std::uint32_t bits = le32(b, DataAt + 1);
        return std::pair{std::uint64_t{(bits & Bits14) + 1},
                         std::uint64_t{((bits >> 14) & Bits14) + 1}};
    }
    const auto le24 = [&](std::size_t at) {
        return std::uint64_t{b[at]} | std::uint64_t{b[at + 1]} << 8 |
               std::uint64_t{b[at + 2]} << 16;
    };
    if (chunkIs("VP8X"))  // the canvas, width - 1 and height - 1 in 24 bits each
        return std::pair{le24(DataAt + 4) + 1, le24(DataAt + 7) + 1};
    return std::nullopt;
}

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string tooManyPixels(Format format, std::uint64_t width, std::uint64_t height,
                          std::uint64_t most) {
    constexpr int Digits = 4;  // "4.00"
    return "a picture of " + sizeText(width, height) + " pixels; at most " +
           std::to_string(double(most) / (1 << 20)).substr(0, Digits) +
           " Mi pixels are taken for " + formatName(format);
}

std::optional<std::string> whyTooLarge(Format format, const PictureBytes& input,
                                       std::uint64_t width, std::uint64_t height,
                                       std::uint64_t pixelBytes, std::uint64_t decodeCost,
                                       const ImportLimits& limits) {
    const std::string what =
        std::string("a ") + formatName(format) + " of " + sizeText(width, height) + " pixels";
    const std::uint64_t most = format == Format::Jpeg ? limits.ShrinkingPixels : limits.Pixels;
    if (width * height > most) {
        return what + "; at most " + std::to_string(most >> 20) + " Mi pixels are taken for " +
               formatName(format);
    }
    const std::uint64_t whole = wholeBytes(format, input, width, height);
    if (whole > limits.WholeBytes) {
        return what + ", which its decoder holds whole in " + bytesText(whole) + "; at most " +
               bytesText(limits.WholeBytes) + " are taken";
    }
    if (whole != 0 || pixelBytes == 0) return std::nullopt;
    const std::uint64_t shrink = format == Format::Jpeg ? MostShrinkOnLoad : 1;
    const std::uint64_t line = (width + shrink - 1) / shrink * pixelBytes;
    if (line > limits.LineBytes) {
        return what + " whose lines take " + bytesText(line) + " each as decoded; at most " +
               bytesText(limits.LineBytes) + " are taken";
    }
    const std::uint64_t decoded = width * height / (shrink * shrink) * decodeCost;
    if (decoded > limits.DecodedBytes) {
        return what + " that takes " + bytesText(decoded) + " as decoded; at most " +
               bytesText(limits.DecodedBytes) + " are taken";
    }
    return std::nullopt;
}

}  // namespace kt9::conv
