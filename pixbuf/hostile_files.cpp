// Writes the desktop tests' hostile files into a folder: a few KB each of
// zero runs that decode to pictures at and above the library's pixel limit,
// of every layout the viewer loader reads line by line or a band at a time. Each is of colour 0
// alone, (200, 30, 90). One line a file on standard output: its name, then
// "within" the library's limit, or "above" it and the library's refusal.
//
//     kt9_hostile_files FOLDER
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <kt9/kt9.hpp>
#include <string>
#include <vector>

#include "samples/file_builder.hpp"

namespace {

using kt9::samples::Bytes;

constexpr unsigned MostLines = 65535;            // FileLines is 16 bits
constexpr std::uint64_t WidestLineBytes = 1024;  // the longest line there is
constexpr std::uint8_t PaletteByDepth = 0x02;
constexpr std::uint8_t PlanarFlag = 0x80;
constexpr int Usage = 2;

struct Hostile {
    std::string Name;
    unsigned Bits;
    unsigned Width;  // pixels
    unsigned Lines;
    bool Planar;
    bool Blocks = false;  // one block of the whole picture
};

// The lines of width that the limit holds, or the most a file has.
unsigned linesAtTheLimit(unsigned width) {
    return static_cast<unsigned>(std::min<std::size_t>(MostLines, kt9::DefaultMaxPixels / width));
}

std::vector<Hostile> hostileSet() {
    constexpr unsigned Bytewide = 1024;  // 8-bit pixels of the widest line
    constexpr unsigned Bitwide = 8192;   // 1-bit pixels, or planar ones, of it
    constexpr unsigned Nibblewide = 2048;
    return {
        {"thirty-kb", 8, Bytewide, 60000, false},
        {"bits-at-limit", 1, Bitwide, linesAtTheLimit(Bitwide), false},
        {"nibbles-at-limit", 4, Nibblewide, linesAtTheLimit(Nibblewide), false},
        {"one-column", 8, 1, MostLines, false},
        {"planes-at-limit", 8, Bitwide, linesAtTheLimit(Bitwide), true},
        {"block-at-limit", 8, Bytewide, linesAtTheLimit(Bytewide), false, true},
        {"bits-above-limit", 1, Bitwide, MostLines, false},
    };
}

Bytes fileOf(const Hostile& hostile) {
    kt9::samples::FileSpec described;
    described.PixelBits = static_cast<std::uint8_t>(hostile.Bits);
    described.LinePixels = static_cast<std::uint16_t>(hostile.Width);
    described.FileLines = static_cast<std::uint16_t>(hostile.Lines);
    described.PaletteType = hostile.Planar ? PaletteByDepth | PlanarFlag : PaletteByDepth;
    described.Palette = kt9::samples::rampPalette(std::size_t{1} << hostile.Bits);
    described.Palette[0] = 200;
    described.Palette[1] = 30;
    described.Palette[2] = 90;
    const std::uint64_t lineBytes =
        hostile.Planar ? hostile.Width / 8 : (std::uint64_t{hostile.Width} * hostile.Bits + 7) / 8;
    if (lineBytes > WidestLineBytes) return {};
    const Bytes bitmap =
        kt9::samples::zeroRunBitmap(lineBytes, hostile.Lines, hostile.Planar ? hostile.Bits : 1);
    if (hostile.Blocks) {
        described.BitmapBlks = 1;
        described.Bitmap = kt9::samples::subHeader(static_cast<std::uint16_t>(hostile.Width),
                                                   static_cast<std::uint16_t>(hostile.Lines), 0, 0);
        kt9::samples::append(described.Bitmap, bitmap);
        kt9::samples::append(described.Bitmap, kt9::samples::subHeader(0, 0, 0, 0));
    } else {
        described.Bitmap = bitmap;
    }
    return kt9::samples::buildFile(described);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: kt9_hostile_files FOLDER\n");
        return Usage;
    }
    for (const Hostile& hostile : hostileSet()) {
        const Bytes bytes = fileOf(hostile);
        const std::string path = std::string(argv[1]) + "/" + hostile.Name + ".kt9";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (bytes.empty() || !out.flush()) {
            (void)std::fprintf(stderr, "kt9_hostile_files: cannot write %s\n", path.c_str());
            return 1;
        }
        const bool within = std::size_t{hostile.Width} * hostile.Lines <= kt9::DefaultMaxPixels;
        const std::string refusal = make_error_code(kt9::Error::PictureTooLarge).message();
        std::printf("%s %s\n", hostile.Name.c_str(),
                    within ? "within" : ("above " + refusal).c_str());
    }
    return 0;
}
