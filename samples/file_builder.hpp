// Builds KT9 files byte by byte for the sample generator and the tests, so
// that each states only the fields it is about. Independent of the library:
// it writes the layout of docs/format.md directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kt9::samples {

using Bytes = std::vector<std::uint8_t>;

inline void appendLe16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The bytes of a followed by those of b.
inline Bytes operator+(Bytes a, const Bytes& b) {
    append(a, b);
    return a;
}

// A tag record: TagLength (6 + data), the four name bytes, the data.
inline Bytes tagRecord(std::string_view name, const Bytes& data) {
    Bytes out;
    appendLe16(out, static_cast<std::uint16_t>(6 + data.size()));
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    append(out, data);
    return out;
}

inline Bytes textBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A block's sub-header.
inline Bytes subHeader(std::uint16_t horSize, std::uint16_t verSize, std::uint16_t horPos,
                       std::uint16_t verPos) {
    Bytes out;
    appendLe16(out, horSize);
    appendLe16(out, verSize);
    appendLe16(out, horPos);
    appendLe16(out, verPos);
    return out;
}

// Packs bytes as literal packets of at most 127 bytes: a valid packet stream,
// though not the one the encoder writes.
inline Bytes literalPackets(const Bytes& data) {
    Bytes out;
    for (std::size_t at = 0; at < data.size(); at += 127) {
        const std::size_t n = std::min<std::size_t>(127, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return out;
}

// The graphics line coding of a run of equally long lines: the first line in
// full, every further one as a change mask (bit 7 of the first byte for line
// byte 0) and the bytes that differ from the line before.
inline Bytes codeGraphicsLines(const std::vector<Bytes>& lines) {
    Bytes out;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (n == 0) {
            append(out, lines[0]);
            continue;
        }
        const Bytes& line = lines[n];
        const Bytes& before = lines[n - 1];
        Bytes mask((line.size() + 7) / 8, 0);
        Bytes changed;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != before[i]) {
                mask[i / 8] = static_cast<std::uint8_t>(mask[i / 8] | (0x80 >> (i % 8)));
                changed.push_back(line[i]);
            }
        }
        append(out, mask);
        append(out, changed);
    }
    return out;
}

// The bitmap of a picture of index 0 alone in the fewest bytes: its first
// line, then a change mask of zeros for each further line of every plane,
// all as packets of 255 zero bytes each (the last may run past the bitmap).
inline Bytes zeroRunBitmap(std::uint64_t lineBytes, std::uint64_t lines, std::uint64_t planes = 1) {
    const std::uint64_t decoded = lineBytes + (lines * planes - 1) * ((lineBytes + 7) / 8);
    return Bytes(static_cast<std::size_t>((decoded + 254) / 255), 0x00);
}

struct FileSpec {
    std::array<std::uint8_t, 3> Id{'K', 'T', '9'};
    std::uint8_t Version = 1;
    std::optional<std::uint16_t> HeadSize;  // default: 16 + the tag area's length
    std::uint8_t PixelBits = 0;
    std::uint16_t LinePixels = 0;
    std::uint16_t FileLines = 0;
    std::uint16_t HorSize = 0;
    std::uint16_t VerSize = 0;
    std::uint8_t SizeUnits = 0;
    Bytes TagArea;
    std::uint8_t PaletteType = 0;
    std::uint8_t BitmapBlks = 0;
    Bytes Palette;
    Bytes Bitmap;  // the bitmap section as it stands in the file
};

// A file's description with the fields most fixtures name; the rest as above.
inline FileSpec describeFile(std::uint8_t bits, std::uint16_t linePixels, std::uint16_t lines,
                             std::uint8_t paletteType) {
    FileSpec described;
    described.PixelBits = bits;
    described.LinePixels = linePixels;
    described.FileLines = lines;
    described.PaletteType = paletteType;
    return described;
}

inline Bytes buildFile(const FileSpec& described) {
    Bytes out(described.Id.begin(), described.Id.end());
    out.push_back(described.Version);
    appendLe16(out, described.HeadSize.value_or(
                        static_cast<std::uint16_t>(16 + described.TagArea.size())));
    out.push_back(described.PixelBits);
    appendLe16(out, described.LinePixels);
    appendLe16(out, described.FileLines);
    appendLe16(out, described.HorSize);
    appendLe16(out, described.VerSize);
    out.push_back(described.SizeUnits);
    append(out, described.TagArea);
    out.push_back(described.PaletteType);
    out.push_back(described.BitmapBlks);
    append(out, described.Palette);
    append(out, described.Bitmap);
    return out;
}

// A palette of count entries whose red, green and blue values step through
// the range, so that every entry differs.
inline Bytes rampPalette(std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(i * 255 / (count > 1 ? count - 1 : 1)));
        out.push_back(static_cast<std::uint8_t>(i * 37 % 256));
        out.push_back(static_cast<std::uint8_t>(255 - i * 255 / (count > 1 ? count - 1 : 1)));
    }
    return out;
}

}  // namespace kt9::samples
