// Writes the GIMP tests' picture bomb: a few KB of zero runs that decode to
// one line more than the library's pixel limit holds, 8192 pixels of 1 bit
// a line, so that the plug-in must refuse it from its header.
//
//     kt9_gimp_bomb FILE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <kt9/kt9.hpp>

#include "samples/file_builder.hpp"

namespace {

constexpr std::uint16_t Width = 8192;  // 1-bit pixels of the longest line, 1024 bytes
constexpr std::uint16_t LineBytes = Width / 8;
constexpr std::uint8_t PaletteByDepth = 0x02;
constexpr int Usage = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: kt9_gimp_bomb FILE\n");
        return Usage;
    }
    kt9::samples::FileSpec described;
    described.PixelBits = 1;
    described.LinePixels = Width;
    described.FileLines = static_cast<std::uint16_t>(kt9::DefaultMaxPixels / Width + 1);
    described.PaletteType = PaletteByDepth;
    described.Palette = kt9::samples::rampPalette(2);
    described.Bitmap = kt9::samples::zeroRunBitmap(LineBytes, described.FileLines);
    const kt9::samples::Bytes bytes = kt9::samples::buildFile(described);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        (void)std::fprintf(stderr, "kt9_gimp_bomb: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
