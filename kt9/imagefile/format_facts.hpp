// The facts of the format that every reader and writer of it needs, as pure
// functions of the header's fields: how long the palette is, how many runs of
// lines the bitmap stores, how long a stored line is, and whether a file can
// hold what a header describes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <kt9/imagefile/records.hpp>

namespace kt9 {

// Bytes of the palette a file of palette kind and pixelBits stores: 48 for
// kind 1, 3 for each of the 2^pixelBits entries of kind 2, none for the other
// kinds. Depths beyond any file's size count as 40 bits, so sums never wrap.
constexpr std::uint64_t countPaletteBytes(std::uint8_t kind, unsigned pixelBits) {
    constexpr unsigned WidestShift = 40;
    if (kind == PaletteKindSixteen) return SixteenPaletteSize;
    if (kind == PaletteKindByDepth) return std::uint64_t{3} << std::min(pixelBits, WidestShift);
    return 0;
}

// The palette entries of a header that PaletteData holds.
constexpr unsigned countHeldPaletteEntries(std::uint8_t kind, unsigned pixelBits) {
    return static_cast<unsigned>(
        std::min<std::uint64_t>(countPaletteBytes(kind, pixelBits), PaletteDataSize) / 3);
}

// Runs of lines a bitmap stores, each of FileLines lines: a text image's
// characters then its attributes, a planar image's planes, else one.
constexpr unsigned countStoredRuns(bool text, bool planar, unsigned pixelBits) {
    constexpr unsigned TextRuns = 2;
    if (text) return TextRuns;
    return planar ? pixelBits : 1;
}

// Bytes of one stored graphics line of linePixels: linePixels itself for
// palette kinds 0 and 1 (which count a line in bytes), linePixels / 8 for a
// planar image, else (pixelBits x linePixels + 7) / 8, all in the 16-bit
// arithmetic of the module's rule.
constexpr std::uint16_t countLineBytes(std::uint8_t kind, bool planar, unsigned pixelBits,
                                       std::uint16_t linePixels) {
    constexpr unsigned ByteBits = 8;
    if (kind <= PaletteKindSixteen) return linePixels;
    if (planar) return static_cast<std::uint16_t>(linePixels / ByteBits);
    const auto bits = static_cast<std::uint16_t>(pixelBits * linePixels);
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(bits + ByteBits - 1) / ByteBits);
}

// The same for the header in record, with its lines linePixels across.
inline std::uint16_t countLineBytes(const HeaderRecord& record, std::uint16_t linePixels) {
    return countLineBytes(paletteKind(record), isPlanar(record), record.Header.PixelBits,
                          linePixels);
}
inline std::uint16_t countLineBytes(const HeaderRecord& record) {
    return countLineBytes(record, record.Header.LinePixels.get());
}

// The code of the first field that keeps the header in record, of a text
// image or not, from being written as a file that reads back, or 0 when a file
// can hold it: a line of 0 or more than 1024 bytes, no lines, a text line
// whose length is not LinePixels, a planar graphics image of no planes, a
// kind-2 palette of more than 256 entries, more stored lines than the 16-bit
// count holds.
std::uint16_t whyNotWritable(const HeaderRecord& record, bool text);

}  // namespace kt9
