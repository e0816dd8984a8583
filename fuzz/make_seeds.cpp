// Writes the fuzz targets' seed inputs, made from the bundled samples and the
// cases the tests build, into FOLDER/<target>/.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "samples/sample_set.hpp"

namespace {

using kt9::samples::Bytes;

void writeSeed(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

using kt9::samples::operator+;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: kt9seeds FOLDER\n");
        return 1;
    }
    const std::filesystem::path root = argv[1];
    using kt9::samples::FileSpec;
    Bytes sequence;  // sequence: each file after the call chosen and its length
    std::uint8_t call = 0;
    for (const auto& [name, bytes] : kt9::samples::sampleFiles()) {
        writeSeed(root / "dump", name, bytes);
        // retag: set AUTH, delete VERS, keep the tags, then the file.
        writeSeed(root / "retag", "set-" + name, Bytes{1, 'A', 'U', 'T', 'H', 2, 'm', 'e'} + bytes);
        writeSeed(root / "retag", "delete-" + name, Bytes{0, 'V', 'E', 'R', 'S', 0} + bytes);
        writeSeed(root / "retag", "keep-" + name, Bytes{2, 'N', 'O', 'T', 'E', 0} + bytes);
        // load: a flag byte (1: a text screen), the file.
        writeSeed(root / "load", name,
                  Bytes{name == "text.kt9" ? std::uint8_t{1} : std::uint8_t{0}} + bytes);
        const Bytes entry = Bytes{call, static_cast<std::uint8_t>(bytes.size()),
                                  static_cast<std::uint8_t>(bytes.size() >> 8)} +
                            bytes;
        writeSeed(root / "sequence", name, entry + sequence);
        sequence = entry;
        call = static_cast<std::uint8_t>(call + 1);
        // show: the file, then mode and stride.
        const Bytes settings = name == "text.kt9"     ? Bytes{1, 0, 0}
                               : name == "planar.kt9" ? Bytes{10, 8, 0}
                                                      : Bytes{15, 64, 0};
        writeSeed(root / "show", name, bytes + settings);
        writeSeed(root / "show", "mode13-" + name, bytes + Bytes{13, 48, 0});
        writeSeed(root / "show", "mode4-" + name, bytes + Bytes{4, 80, 0});
    }
    FileSpec longTags;  // a tag area over 2048 bytes, and an oversized palette
    longTags.PixelBits = 9;
    longTags.PaletteType = 0x02;
    longTags.TagArea = kt9::samples::tagRecord("LONG", Bytes(2100, 7));
    longTags.Palette = Bytes(1536, 1);
    longTags.BitmapBlks = 1;
    longTags.Bitmap = kt9::samples::subHeader(4, 1, 0, 0) + Bytes{4, 1, 2, 3, 4} +
                      kt9::samples::subHeader(0, 0, 0, 0);
    writeSeed(root / "dump", "long-tags.kt9", kt9::samples::buildFile(longTags));
    writeSeed(root / "show", "long-tags.kt9", kt9::samples::buildFile(longTags) + Bytes{15, 4, 0});

    // decode: the source byte, 16 call sizes, the stream.
    const Bytes calls = {1, 2, 3, 0xFF, 40, 0, 7, 200, 5, 0xFF, 1, 1, 9, 13, 0, 3};
    for (std::uint8_t source : {0, 1}) {
        writeSeed(root / "decode", "packets-" + std::to_string(source),
                  Bytes{source} + calls +
                      Bytes{0x00, 0x02, 0x41, 0x42, 0x80, 0x41, 0x81, 0x41, 0x03, 0x41, 0x42, 0x43,
                            0x84, 0x58});
        writeSeed(root / "decode", "samples-" + std::to_string(source),
                  Bytes{source} + calls + kt9::samples::sampleFiles()[4].second);
    }
    // roundtrip: 4 call sizes, the bytes.
    writeSeed(root / "roundtrip", "runs",
              Bytes{1, 0, 127, 3} + Bytes(300, 0x55) + Bytes{1, 2, 3, 4, 4, 4, 4, 5});
    writeSeed(
        root / "roundtrip", "counting", Bytes{130, 1, 0, 255} + [] {
            Bytes b;
            for (int i = 0; i < 400; ++i) b.push_back(static_cast<std::uint8_t>(i % 131));
            return b;
        }());
    // tags: HeadSize, the request's capacity and name, the new tag's length
    // and name, the flags, then the tag area: tags A (10), B (8), C (12).
    const Bytes area = kt9::samples::tagRecord("AAAA", Bytes(4, 1)) +
                       kt9::samples::tagRecord("BBBB", Bytes(2, 2)) +
                       kt9::samples::tagRecord("CCCC", Bytes(6, 3));
    for (std::uint8_t flags : {0, 1, 3}) {
        writeSeed(root / "tags", "abc-" + std::to_string(flags),
                  Bytes{46, 0, 20, 0, 'B', 'B', 'B', 'B', 20, 0, 'B', 'B', 'B', 'B', flags} + area);
        writeSeed(root / "tags", "cut-" + std::to_string(flags),
                  Bytes{30, 0, 6, 0, 'C', 'C', 'C', 'C', 12, 0, 'C', 'C', 'C', 'C', flags} + area);
    }

    // save: the fields (see save_fuzzer.cpp), then the filling bytes.
    const Bytes fill = kt9::samples::sampleFiles()[4].second;
    writeSeed(root / "save", "mode15",
              Bytes{15, 64, 0, 8, 64, 0, 20, 0, 0x02, 4, 0, 3, 0, 1, 5, 3, 0, 9} + fill);
    writeSeed(root / "save", "mode13",
              Bytes{13, 8, 0, 4, 64, 0, 30, 0, 0x02, 0, 0, 0, 0, 0, 255, 0, 0, 0} + fill);
    writeSeed(root / "save", "planar10",
              Bytes{10, 8, 0, 4, 64, 0, 30, 0, 0x82, 0, 0, 0, 0, 0, 2, 1, 1, 1} + fill);
    writeSeed(root / "save", "text1",
              Bytes{1, 0, 0, 8, 40, 0, 25, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0} + fill);
    writeSeed(root / "save", "mode4",
              Bytes{4, 80, 0, 2, 64, 1, 24, 0, 0x02, 0, 0, 0, 0, 0, 255, 0, 0, 0} + fill);
    for (std::uint8_t mode : {6, 7, 8}) {  // four banks, lines as long as the stride
        writeSeed(root / "save", "mode" + std::to_string(mode),
                  Bytes{mode, 40, 0, 1, 64, 1, 48, 0, 0x02, 0, 0, 0, 0, 0, 255, 0, 0, 0} + fill);
    }
    writeSeed(root / "save", "text3",
              Bytes{3, 0, 0, 8, 80, 0, 25, 0, 0x00, 0, 0, 0, 0, 0, 255, 0, 0, 0} + fill);
    return 0;
}
