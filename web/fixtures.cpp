// The page test's files and what the host API makes of them:
//
//     kt9_page_fixtures make SAMPLES FOLDER   writes screen.kt9 (320 by 200 pixels of 256 colours),
//                                             cut.kt9 (picture.kt9 cut short), empty.kt9,
//                                             notkt9.kt9, huge.kt9 (a header of 8192 by 65535
//                                             pixels, no bitmap)
//     kt9_page_fixtures expect FILE...        prints, as JSON, each file's width, height and
//                                             colours (RGB, hexadecimal, row by row) through
//                                             kt9::load and kt9::displayColours, or the message
//                                             kt9::load fails with
//
// Exit status 0, or 1 after a line on standard error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <kt9/kt9.hpp>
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
// At one bit a pixel, a line of 8192 pixels takes 8192 / 8 = 1024 bytes, and the palette in
// makeFixtures has 1 << 1 = 2 entries.
constexpr std::uint8_t HugeBits = 1;
constexpr std::uint16_t HugeLinePixels = 8192;  // 1024 bytes: the longest line
constexpr std::uint16_t HugeLines = 0xFFFF;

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

// The first file is written only once the screen is encoded and the sample read. A later failure
// leaves the files already written in place.
int makeFixtures(const std::filesystem::path& samples, const std::filesystem::path& folder) {
    Bytes screen;
    if (const std::error_code failed = kt9::save(makeScreen(), screen)) {
        (void)std::fprintf(stderr, "kt9_page_fixtures: screen.kt9: %s\n", failed.message().c_str());
        return 1;
    }
    Bytes picture;
    if (!readBytes(samples / "picture.kt9", picture)) return 1;
    // Half the length, rounded down: 1001 bytes become the first 500.
    const Bytes cut(picture.begin(),
                    picture.begin() + static_cast<std::ptrdiff_t>(picture.size() / 2));
    // 8192 by 65535 is 536,862,720 pixels, far above the 16,777,216 that PageMaxPixels in
    // web/binding.cpp allows.
    kt9::samples::FileSpec huge;
    huge.PixelBits = HugeBits;
    huge.LinePixels = HugeLinePixels;
    huge.FileLines = HugeLines;
    huge.PaletteType = kt9::PaletteByDepth;
    huge.Palette = kt9::samples::rampPalette(std::size_t{1} << HugeBits);
    // The && chain stops at the first failed write, so one failure prints one message.
    const bool written =
        writeBytes(folder / "screen.kt9", screen) && writeBytes(folder / "cut.kt9", cut) &&
        writeBytes(folder / "empty.kt9", {}) &&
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

// One file's entry: its colours row by row, or the load's message.
std::string expectFile(const std::filesystem::path& path) {
    // The object stays open here; each return below adds its own fields and the closing brace.
    std::string entry = "{\"name\": " + jsonString(path.filename().string());
    kt9::Picture picture;
    if (const std::error_code failed = kt9::load(path, picture))
        return entry + ", \"message\": " + jsonString(failed.message()) + "}";
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    std::string rgb;
    // Three channels of two hexadecimal digits make six characters a pixel.
    rgb.reserve(picture.Pixels.size() * 6);
    constexpr std::string_view Digits = "0123456789abcdef";
    for (const std::uint8_t index : picture.Pixels) {
        const kt9::Rgb colour = colours[index];
        for (const std::uint8_t channel : {colour.R, colour.G, colour.B}) {
            // High half first, so 167 (0xA7) is written as a7.
            rgb += Digits[channel >> 4];
            rgb += Digits[channel & 0xF];
        }
    }
    return entry + ", \"width\": " + std::to_string(picture.Width) +
           ", \"height\": " + std::to_string(picture.Height) + ", \"rgb\": \"" + rgb + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "make") return makeFixtures(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "expect") {
        std::string out = "[";
        // The files start at 1, after the command word, so the first entry gets no comma before
        // it.
        for (std::size_t i = 1; i < args.size(); ++i)
            out += (i > 1 ? ",\n" : "\n") + expectFile(args[i]);
        out += "\n]\n";
        // A file that fails to load is an expected result inside the JSON and leaves the status at
        // 0; only failed output gives 1.
        return std::fputs(out.c_str(), stdout) < 0 ? 1 : 0;
    }
    (void)std::fprintf(stderr, "usage: kt9_page_fixtures make SAMPLES FOLDER | expect FILE...\n");
    return 1;
}
