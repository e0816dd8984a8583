// The package's and the page's test files, and what the host API makes of them:
//
//     kt9_page_fixtures make SAMPLES FOLDER   writes screen.kt9 (320 by 200 pixels of 256 colours),
//                                             cut.kt9 (picture.kt9 cut short), empty.kt9,
//                                             notkt9.kt9, huge.kt9 (a header of 8192 by 65535
//                                             pixels, no bitmap), nocolumns.kt9 and nolines.kt9
//                                             (pictures of 0 columns, of 0 lines), dither.kt9
//                                             (a 1-bit checkerboard of 640 by 400)
//     kt9_page_fixtures bench FILE            writes a 640 by 480 picture of 256 colours
//     kt9_page_fixtures expect FILE...        prints, as JSON, each file's header through
//                                             kt9::readInfo or the message it fails with, and
//                                             its picture through kt9::load and
//                                             kt9::displayColours (fields, indices, palette,
//                                             colours, RGB row by row, tags, all bytes in
//                                             hexadecimal) with the bytes kt9::save makes of it,
//                                             or the message kt9::load fails with
//
// Exit status 0, or 1 after a line on standard error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <kt9/kt9.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "samples/file_builder.hpp"

namespace {

using kt9::samples::Bytes;

constexpr unsigned ScreenWidth = 320;
constexpr unsigned ScreenHeight = 200;
constexpr unsigned ScreenBits = 8;
constexpr unsigned ScreenColours = 1u << ScreenBits;
constexpr std::uint8_t HugeBits = 1;
constexpr std::uint16_t HugeLinePixels = 8192;  // 1024 bytes: the longest line
constexpr std::uint16_t HugeLines = 0xFFFF;
constexpr unsigned DitherWidth = 640;
constexpr unsigned DitherHeight = 400;
constexpr unsigned BenchWidth = 640;
constexpr unsigned BenchHeight = 480;

// Replaces whatever bytes held, but leaves it untouched when the file cannot be opened.
bool readBytes(const std::filesystem::path& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        (void)std::fprintf(stderr, "kt9_page_fixtures: cannot read %s\n", path.c_str());
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Creates the file or overwrites an old one; empty bytes give a file of length zero, which is how
// empty.kt9 is made.
bool writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers every step: a failed open or write leaves the stream in a failed state, and
    // the flush brings out errors that buffering would otherwise hide until the destructor, where
    // nobody sees them.
    if (!out.flush()) {
        (void)std::fprintf(stderr, "kt9_page_fixtures: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Diagonal bands over every colour, and a palette whose entries all differ.
kt9::Picture makeScreen() {
    kt9::Picture picture;
    picture.Width = ScreenWidth;
    picture.Height = ScreenHeight;
    picture.Bits = ScreenBits;
    // The index rises by one every three pixels along a row, and each row starts two pixels
    // further into the pattern, which slants the bands. Row 0 begins 0, 0, 0, 1 and row 1 begins
    // 0, 1, 1, 1; the last pixel gets (319 + 398) / 3 = 239.
    for (unsigned y = 0; y < ScreenHeight; ++y) {
        for (unsigned x = 0; x < ScreenWidth; ++x)
            picture.Pixels.push_back(static_cast<std::uint8_t>((x + 2 * y) / 3 % ScreenColours));
    }
    // Green wraps at 256 while red is the index itself, so no two entries can match: entry 40 is
    // 40, 280 - 256 = 24, 215.
    for (unsigned i = 0; i < ScreenColours; ++i) {
        picture.Palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                                   static_cast<std::uint8_t>(255 - i)});
    }
    picture.Tags.push_back({"AUTH", {'k', 't', '9'}});
    return picture;
}

// Black and white pixels in turn, along the rows and down the columns.
kt9::Picture makeDither() {
    kt9::Picture picture;
    picture.Width = DitherWidth;
    picture.Height = DitherHeight;
    picture.Bits = 1;
    for (unsigned y = 0; y < DitherHeight; ++y) {
        for (unsigned x = 0; x < DitherWidth; ++x)
            picture.Pixels.push_back(static_cast<std::uint8_t>((x + y) % 2));
    }
    picture.Palette = {{0, 0, 0}, {255, 255, 255}};
    return picture;
}

// Flat bars, a gradient, a band of noise and a checkerboard, as drawings and
// scans mix them.
kt9::Picture makeBench() {
    kt9::Picture picture;
    picture.Width = BenchWidth;
    picture.Height = BenchHeight;
    picture.Bits = ScreenBits;
    std::uint32_t noise = 1;
    for (unsigned y = 0; y < BenchHeight; ++y) {
        for (unsigned x = 0; x < BenchWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const unsigned value = x < 160   ? (y / 32) * 16
                                   : x < 400 ? (x + y) / 4
                                   : x < 480 ? noise >> 24
                                             : (((x / 32 + y / 32) % 2) != 0 ? 200 : 30);
            picture.Pixels.push_back(static_cast<std::uint8_t>(value));
        }
    }
    for (unsigned i = 0; i < ScreenColours; ++i) {
        picture.Palette.push_back({static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i),
                                   static_cast<std::uint8_t>(i * 5)});
    }
    return picture;
}

bool writePicture(const std::filesystem::path& path, const kt9::Picture& picture) {
    Bytes bytes;
    if (const std::error_code failed = kt9::save(picture, bytes)) {
        (void)std::fprintf(stderr, "kt9_page_fixtures: %s: %s\n", path.c_str(),
                           failed.message().c_str());
        return false;
    }
    return writeBytes(path, bytes);
}

// A picture of lines lines of linePixels pixels, each 4 bits, and no bitmap.
Bytes emptyPicture(std::uint16_t linePixels, std::uint16_t lines) {
    kt9::samples::FileSpec described;
    described.PixelBits = 4;
    described.LinePixels = linePixels;
    described.FileLines = lines;
    described.PaletteType = kt9::PaletteByDepth;
    described.Palette = kt9::samples::rampPalette(16);
    return kt9::samples::buildFile(described);
}

int makeFixtures(const std::filesystem::path& samples, const std::filesystem::path& folder) {
    Bytes picture;
    if (!readBytes(samples / "picture.kt9", picture)) return 1;
    const Bytes cut(picture.begin(),
                    picture.begin() + static_cast<std::ptrdiff_t>(picture.size() / 2));
    kt9::samples::FileSpec huge;
    huge.PixelBits = HugeBits;
    huge.LinePixels = HugeLinePixels;
    huge.FileLines = HugeLines;
    huge.PaletteType = kt9::PaletteByDepth;
    huge.Palette = kt9::samples::rampPalette(std::size_t{1} << HugeBits);
    const bool written =
        writePicture(folder / "screen.kt9", makeScreen()) &&
        writePicture(folder / "dither.kt9", makeDither()) &&
        writeBytes(folder / "nocolumns.kt9", emptyPicture(0, 4)) &&
        writeBytes(folder / "nolines.kt9", emptyPicture(8, 0)) &&
        writeBytes(folder / "cut.kt9", cut) && writeBytes(folder / "empty.kt9", {}) &&
        writeBytes(folder / "notkt9.kt9", kt9::samples::textBytes("GIF89a, not a KT9 file")) &&
        writeBytes(folder / "huge.kt9", kt9::samples::buildFile(huge));
    return written ? 0 : 1;
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; text must hold no control
// characters, which JSON does not allow raw in a string.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view Digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += Digits[b >> 4];
        out += Digits[b & 0xF];
    }
    return '"' + out + '"';
}

std::string hexColours(const std::vector<kt9::Rgb>& colours) {
    Bytes rgb;
    for (const kt9::Rgb& colour : colours) rgb.insert(rgb.end(), {colour.R, colour.G, colour.B});
    return hexBytes(rgb);
}

std::string jsonTags(const std::vector<kt9::Tag>& tags) {
    std::string out = "[";
    for (const kt9::Tag& tag : tags) {
        if (out.size() > 1) out += ", ";
        out += "{\"name\": " + jsonString(tag.Name) + ", \"data\": " + hexBytes(tag.Data) + "}";
    }
    return out + "]";
}

std::string field(std::string_view name, const std::string& value) {
    return ", \"" + std::string(name) + "\": " + value;
}

std::string field(std::string_view name, unsigned value) {
    return field(name, std::to_string(value));
}

std::string jsonInfo(const kt9::HeaderInfo& info) {
    return "{\"version\": " + std::to_string(info.Version) + field("headSize", info.HeadSize) +
           field("pixelBits", info.PixelBits) + field("linePixels", info.LinePixels) +
           field("fileLines", info.FileLines) + field("horizontal", info.Size.Horizontal) +
           field("vertical", info.Size.Vertical) + field("units", info.Size.Units) +
           field("paletteType", info.PaletteType) + field("paletteKind", info.paletteKind()) +
           field("planar", info.isPlanar() ? "true" : "false") +
           field("bitmapBlocks", info.BitmapBlocks) +
           field("tagAreaTruncated", info.TagAreaTruncated ? "true" : "false") +
           field("width", info.Width) + field("mode", info.DefaultMode) +
           field("palette", hexColours(info.Palette)) + field("tags", jsonTags(info.Tags)) + "}";
}

// One file's entry: its header, and its picture with its colours row by row
// and the bytes saved of it, or the messages.
std::string expectFile(const std::filesystem::path& path) {
    std::string entry = "{\"name\": " + jsonString(path.filename().string());
    kt9::HeaderInfo info;
    if (const std::error_code failed = kt9::readInfo(path, info))
        entry += field("infoMessage", jsonString(failed.message()));
    else
        entry += field("info", jsonInfo(info));
    kt9::Picture picture;
    if (const std::error_code failed = kt9::load(path, picture))
        return entry + field("message", jsonString(failed.message())) + "}";
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    Bytes rgb;
    rgb.reserve(picture.Pixels.size() * 3);
    for (const std::uint8_t index : picture.Pixels) {
        const kt9::Rgb colour = colours[index];
        rgb.insert(rgb.end(), {colour.R, colour.G, colour.B});
    }
    Bytes saved;
    const std::error_code unsaved = kt9::save(picture, saved);
    return entry + field("width", picture.Width) + field("height", picture.Height) +
           field("bits", picture.Bits) + field("planar", picture.Planar ? "true" : "false") +
           field("paletteKind", picture.PaletteKind) + field("indices", hexBytes(picture.Pixels)) +
           field("palette", hexColours(picture.Palette)) + field("colours", hexColours(colours)) +
           field("rgb", hexBytes(rgb)) + field("tags", jsonTags(picture.Tags)) +
           (unsaved ? field("saveMessage", jsonString(unsaved.message()))
                    : field("saved", hexBytes(saved))) +
           "}";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "make") return makeFixtures(args[1], args[2]);
    if (args.size() == 2 && args[0] == "bench") return writePicture(args[1], makeBench()) ? 0 : 1;
    if (args.size() >= 2 && args[0] == "expect") {
        std::string out = "[";
        for (std::size_t i = 1; i < args.size(); ++i)
            out += (i > 1 ? ",\n" : "\n") + expectFile(args[i]);
        out += "\n]\n";
        return std::fputs(out.c_str(), stdout) < 0 ? 1 : 0;
    }
    (void)std::fprintf(
        stderr, "usage: kt9_page_fixtures make SAMPLES FOLDER | bench FILE | expect FILE...\n");
    return 1;
}
