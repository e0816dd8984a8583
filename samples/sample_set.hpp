// The bundled sample files, made here so that they can be rebuilt and checked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "samples/file_builder.hpp"

namespace kt9::samples {

// count lines of length bytes; byte i of line y follows a pattern that makes
// some bytes change from line to line and others stay.
inline std::vector<Bytes> patternLines(std::size_t count, std::size_t length, unsigned seed) {
    std::vector<Bytes> lines;
    for (std::size_t y = 0; y < count; ++y) {
        Bytes line(length);
        for (std::size_t i = 0; i < length; ++i) {
            line[i] =
                static_cast<std::uint8_t>(((i + y / 2) % 5) * 0x33 + seed * (i % 3 == 0 ? y : 1));
        }
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<std::pair<std::string, Bytes>> sampleFiles() {
    std::vector<std::pair<std::string, Bytes>> files;

    FileSpec plain;  // 2 bits a pixel, no tags, a palette of 4 entries
    plain.PixelBits = 2;
    plain.LinePixels = 32;
    plain.FileLines = 8;
    plain.HorSize = 4;
    plain.VerSize = 3;
    plain.SizeUnits = 1;
    plain.PaletteType = 0x02;
    plain.Palette = rampPalette(4);
    plain.Bitmap = literalPackets(codeGraphicsLines(patternLines(8, 8, 1)));
    files.emplace_back("plain.kt9", buildFile(plain));

    FileSpec tagged;  // bytes a pixel, a 16-entry palette, three tags
    tagged.PixelBits = 8;
    tagged.LinePixels = 16;
    tagged.FileLines = 4;
    tagged.PaletteType = 0x01;
    tagged.Palette = rampPalette(16);
    append(tagged.TagArea, tagRecord("AUTH", textBytes("kt9 samples")));
    append(tagged.TagArea, tagRecord("VERS", {1, 23, 255}));
    append(tagged.TagArea, tagRecord("NOTE", {}));
    tagged.Bitmap = literalPackets(codeGraphicsLines(patternLines(4, 16, 3)));
    files.emplace_back("tags.kt9", buildFile(tagged));

    FileSpec planar;  // four planes of 64 pixels, a 16-entry palette
    planar.PixelBits = 4;
    planar.LinePixels = 64;
    planar.FileLines = 4;
    planar.PaletteType = 0x82;
    planar.Palette = rampPalette(16);
    planar.Bitmap = literalPackets(codeGraphicsLines(patternLines(16, 8, 5)));
    files.emplace_back("planar.kt9", buildFile(planar));

    FileSpec blocks;  // two blocks of a 64 by 20 byte image, then the closing sub-header
    blocks.PixelBits = 8;
    blocks.LinePixels = 64;
    blocks.FileLines = 20;
    blocks.PaletteType = 0x00;
    blocks.BitmapBlks = 1;
    append(blocks.Bitmap, subHeader(8, 3, 0, 0));
    append(blocks.Bitmap, literalPackets(codeGraphicsLines(patternLines(3, 8, 7))));
    append(blocks.Bitmap, subHeader(16, 2, 40, 10));
    append(blocks.Bitmap, literalPackets(codeGraphicsLines(patternLines(2, 16, 9))));
    append(blocks.Bitmap, subHeader(0, 0, 0, 0));
    files.emplace_back("blocks.kt9", buildFile(blocks));

    FileSpec picture;  // 96 by 64 pixels of 16 colours: rings and a band, to look at
    picture.PixelBits = 4;
    picture.LinePixels = 96;
    picture.FileLines = 64;
    picture.PaletteType = 0x02;
    for (unsigned i = 0; i < 16; ++i) {
        picture.Palette.push_back(static_cast<std::uint8_t>(255 - i * 12));
        picture.Palette.push_back(static_cast<std::uint8_t>(40 + i * 13));
        picture.Palette.push_back(static_cast<std::uint8_t>(i * 16));
    }
    std::vector<Bytes> rows;
    for (int y = 0; y < 64; ++y) {
        Bytes row;
        for (int x = 0; x < 96; x += 2) {
            std::uint8_t pair = 0;
            for (int half = 0; half < 2; ++half) {
                const int dx = x + half - 48;
                const int dy = y - 32;
                const int ring = (dx * dx + dy * dy) / 40;
                const bool band = y >= 26 && y < 38;
                const auto colour =
                    static_cast<std::uint8_t>(band ? 15 - (x + half) / 8 % 16 : ring % 14 + 1);
                pair = static_cast<std::uint8_t>(pair << 4 | colour);
            }
            row.push_back(pair);
        }
        rows.push_back(row);
    }
    picture.Bitmap = literalPackets(codeGraphicsLines(rows));
    files.emplace_back("picture.kt9", buildFile(picture));

    FileSpec text;  // a text screen of 25 rows of 40 cells, to show in mode 0 or 1
    text.PixelBits = 8;
    text.LinePixels = 40;
    text.FileLines = 25;
    text.PaletteType = 0x00;
    Bytes characters;
    Bytes attributes;
    std::string title = "  KT9 text screen sample";
    title.resize(38, ' ');
    const std::string frame[] = {"\xC9" + std::string(38, '\xCD') + "\xBB", "\xBA" + title + "\xBA",
                                 "\xC8" + std::string(38, '\xCD') + "\xBC"};
    for (int row = 0; row < 25; ++row) {
        const std::string line = row < 3 ? frame[row] : std::string(40, ' ');
        characters.insert(characters.end(), line.begin(), line.end());
        attributes.insert(attributes.end(), 40, static_cast<std::uint8_t>(row < 3 ? 0x1F : 0x07));
    }
    text.Bitmap = literalPackets(characters);
    append(text.Bitmap, literalPackets(attributes));
    files.emplace_back("text.kt9", buildFile(text));

    return files;
}

}  // namespace kt9::samples
