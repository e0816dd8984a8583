// The coder module in ImageMagick's own programs: convert, identify and
// mogrify, run on the build tree's module (MAGICK_CODER_MODULE_PATH) and
// magic entry (MAGICK_CONFIGURE_PATH). What they make is checked against
// kt9conv's PNG of the same file, read here by libpng, and against the host
// API's load.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <kt9/kt9.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/png_files.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kt9::Rgb;
using kt9::test::Bytes;
using kt9::test::RunOutput;
using kt9::test::runProgram;
using kt9::test::TempDir;
using kt9::test::writeIndexedPng;

struct RgbPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<Rgb> Pixels;
    bool operator==(const RgbPicture&) const = default;
};

}  // namespace

namespace kt9 {
void PrintTo(const Rgb& colour, std::ostream* out) {
    *out << "(" << int{colour.R} << "," << int{colour.G} << "," << int{colour.B} << ")";
}
void PrintTo(const Tag& tag, std::ostream* out) {
    *out << tag.Name << ": " << testing::PrintToString(tag.Data);
}
}  // namespace kt9

namespace {

void PrintTo(const RgbPicture& picture, std::ostream* out) {
    *out << picture.Width << "x" << picture.Height << " pixels";
}

RgbPicture readPngRgb(const std::string& path) {
    kt9::test::ReadPicture read = kt9::test::readPng(path);
    return {read.Width, read.Height, std::move(read.Pixels)};
}

// The entries of a PNG's PLTE chunk, found by walking its chunks.
std::vector<Rgb> pngPalette(const std::string& path) {
    constexpr std::size_t SignatureBytes = 8;
    constexpr std::size_t ChunkFraming = 12;  // length, type, CRC
    const Bytes bytes = kt9::test::readFileBytes(path);
    for (std::size_t at = SignatureBytes; at + ChunkFraming <= bytes.size();) {
        const std::size_t length = (std::size_t{bytes[at]} << 24) | (bytes[at + 1] << 16) |
                                   (bytes[at + 2] << 8) | bytes[at + 3];
        const std::string type(bytes.begin() + static_cast<long>(at) + 4,
                               bytes.begin() + static_cast<long>(at) + 8);
        if (type == "PLTE") {
            std::vector<Rgb> palette;
            for (std::size_t i = at + 8; i + 2 < at + 8 + length; i += 3)
                palette.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
            return palette;
        }
        at += length + ChunkFraming;
    }
    return {};
}

void writeRgbPng(const std::string& path, const RgbPicture& picture) {
    kt9::test::writeRgbPng(path, picture.Width, picture.Height, picture.Pixels);
}

// ImageMagick's programs, run from here, find the build tree's module and
// magic entry first; a sanitized module gets its runtime preloaded.
class BuildTreeCoder : public testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(setenv("MAGICK_CODER_MODULE_PATH", KT9_MAGICK_CODER_MODULE_PATH, 1), 0);
        ASSERT_EQ(setenv("MAGICK_CONFIGURE_PATH", KT9_MAGICK_CONFIGURE_PATH, 1), 0);
        if (KT9_SANITIZED) {
            ASSERT_EQ(setenv("LD_PRELOAD", KT9_MAGICK_PRELOAD, 1), 0);
            ASSERT_EQ(setenv("ASAN_OPTIONS", "detect_leaks=0", 1), 0);
        }
    }
};
const testing::Environment* const buildTreeCoder =
    testing::AddGlobalTestEnvironment(new BuildTreeCoder);

RunOutput convert(const std::vector<std::string>& arguments) {
    return runProgram(KT9_MAGICK_CONVERT, arguments);
}

RunOutput identify(const std::vector<std::string>& arguments) {
    return runProgram(KT9_MAGICK_IDENTIFY, arguments);
}

// The colormap identify -verbose lists, entry by entry.
std::vector<Rgb> listedColormap(const std::string& verbose) {
    const std::regex count(R"(Colormap entries: (\d+))");
    const std::regex entry(R"(^\s+(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)\))");
    std::smatch match;
    if (!std::regex_search(verbose, match, count)) return {};
    const std::size_t entries = std::stoul(match[1]);
    std::istringstream lines(verbose.substr(verbose.find("Colormap:")));
    std::vector<Rgb> colormap;
    for (std::string line; colormap.size() < entries && std::getline(lines, line);) {
        if (!std::regex_search(line, match, entry)) continue;
        colormap.push_back({static_cast<std::uint8_t>(std::stoul(match[2])),
                            static_cast<std::uint8_t>(std::stoul(match[3])),
                            static_cast<std::uint8_t>(std::stoul(match[4]))});
    }
    return colormap;
}

// The pixels the host API's picture shows, in its display colours.
RgbPicture shownPixels(const kt9::Picture& picture) {
    const std::vector<Rgb> colours = kt9::displayColours(picture);
    RgbPicture shown{picture.Width, picture.Height, {}};
    for (const std::uint8_t index : picture.Pixels) shown.Pixels.push_back(colours[index]);
    return shown;
}

// The path of file stem + number + extension in dir (built by appending:
// g++ 12 warns falsely of an overlap in a chain of string +).
std::string numbered(const TempDir& dir, const char* stem, std::size_t number,
                     const char* extension) {
    std::string name = stem;
    name += std::to_string(number);
    name += extension;
    return dir.path(name).string();
}

kt9::Picture loaded(const std::string& path) {
    kt9::Picture picture;
    const std::error_code error = kt9::load(path, picture);
    EXPECT_FALSE(error) << path << ": " << error.message();
    return picture;
}

// The files read back: the bundled samples, those the sample maker writes,
// and a few made here that none of them is (no palette, 1, 2 and 3 bits;
// larger than a read).
std::vector<std::string> filesToRead(const TempDir& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(KT9_SAMPLES_DIR))
        if (entry.path().extension() == ".kt9") files.push_back(entry.path().string());
    const fs::path made = dir.path("made");
    fs::create_directory(made);
    EXPECT_EQ(runProgram(KT9SAMPLES_PATH, {made.string()}).ExitStatus, 0);
    for (const auto& entry : fs::directory_iterator(made)) files.push_back(entry.path().string());
    for (const unsigned bits : {1u, 2u, 3u}) {
        kt9::Picture picture;
        picture.Width = 24;
        picture.Height = 5;
        picture.Bits = bits;
        picture.PaletteKind = kt9::NoPalette;
        for (std::size_t i = 0; i < std::size_t{picture.Width} * picture.Height; ++i)
            picture.Pixels.push_back(static_cast<std::uint8_t>((i * 7 + i / 24) % (1u << bits)));
        const std::string path = numbered(dir, "standard", bits, ".kt9");
        EXPECT_FALSE(kt9::save(path, picture));
        files.push_back(path);
    }
    // One larger than the coder's first read, of pixels no run shortens.
    kt9::Picture noisy;
    noisy.Width = 400;
    noisy.Height = 300;
    std::uint32_t state = 1;
    const auto next = [&state] {
        return static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    };
    for (int i = 0; i < 256; ++i) noisy.Palette.push_back({next(), next(), next()});
    for (unsigned i = 0; i < noisy.Width * noisy.Height; ++i) noisy.Pixels.push_back(next());
    const std::string path = dir.path("noisy.kt9").string();
    EXPECT_FALSE(kt9::save(path, noisy));
    EXPECT_GT(fs::file_size(path), std::size_t{64} << 10);
    files.push_back(path);
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Magick, ConvertGivesKt9convsPixelsAndIdentifyItsPalette) {
    TempDir dir;
    for (const std::string& file : filesToRead(dir)) {
        SCOPED_TRACE(file);
        const std::string expected = dir.path("expected.png").string();
        const std::string got = dir.path("got.png").string();
        ASSERT_EQ(runProgram(KT9CONV_PATH, {"show", file, "--png", expected}).ExitStatus, 0);
        const RunOutput converted = convert({file, got});
        ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
        const kt9::Picture picture = loaded(file);
        EXPECT_EQ(readPngRgb(got), readPngRgb(expected));
        EXPECT_EQ(readPngRgb(got), shownPixels(picture));
        // The colormap: kt9conv's palette, then black up to the depth's colours.
        std::vector<Rgb> colormap = pngPalette(expected);
        colormap.resize(std::size_t{1} << picture.Bits);
        const RunOutput listed = identify({"-verbose", file});
        ASSERT_EQ(listed.ExitStatus, 0) << listed.Err;
        EXPECT_EQ(listedColormap(listed.Out), colormap);
        EXPECT_NE(listed.Out.find("Class: PseudoClass"), std::string::npos);
    }
}

TEST(Magick, KnowsAKt9FileByItsFirstBytes) {
    TempDir dir;
    const std::string file = dir.path("no-extension").string();
    fs::copy_file(std::string(KT9_SAMPLES_DIR) + "/picture.kt9", file);
    const RunOutput listed = identify({file});
    ASSERT_EQ(listed.ExitStatus, 0) << listed.Err;
    EXPECT_NE(listed.Out.find(" KT9 96x64 "), std::string::npos) << listed.Out;
}

TEST(Magick, IdentifyListsTheHeaderAndTheTags) {
    TempDir dir;
    kt9::Picture picture;
    picture.Width = 16;
    picture.Height = 3;
    picture.Bits = 2;
    picture.Planar = true;
    picture.Palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    picture.Pixels.assign(48, 3);
    picture.Size = {640, 480, 1};
    picture.Tags = {{"AUTH", {'m', 'e'}}, {"BINS", {0x00, 0x17, 0xff}}};
    const std::string file = dir.path("facts.kt9").string();
    ASSERT_FALSE(kt9::save(file, picture));
    const RunOutput listed = identify({"-verbose", file});
    ASSERT_EQ(listed.ExitStatus, 0) << listed.Err;
    for (const char* line : {"kt9:bits: 2\n", "kt9:planar: true\n", "kt9:mode: 9\n",
                             "kt9:palette-kind: 2\n", "kt9:physical-size: 640x480, units 1\n",
                             "kt9:tag:AUTH: me\n", "kt9:tag-hex:BINS: 0017ff\n"}) {
        EXPECT_NE(listed.Out.find(line), std::string::npos) << line << "\n" << listed.Out;
    }
    // Pinged, as identify reads a file when it wants no pixels.
    const RunOutput pinged =
        identify({"-ping", "-format", "%[kt9:tag:AUTH] %[kt9:bits] %[kt9:planar] %wx%h", file});
    ASSERT_EQ(pinged.ExitStatus, 0) << pinged.Err;
    EXPECT_EQ(pinged.Out, "me 2 true 16x3");
}

struct WriteCase {
    const char* Name;
    std::size_t Colours;
    std::vector<std::string> Options;
    unsigned Bits;
    bool Planar;
};

// An indexed PNG of colours distinct colours, every one used.
void writeColoursPng(const std::string& path, std::size_t colours, RgbPicture& pixels) {
    constexpr unsigned Width = 32;
    constexpr unsigned Height = 10;
    std::vector<Rgb> palette;
    for (std::size_t i = 0; i < colours; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 255 / colours),
                           static_cast<std::uint8_t>(i * 97 % 256),
                           static_cast<std::uint8_t>(255 - i)});
    }
    Bytes indices;
    pixels = {Width, Height, {}};
    for (unsigned i = 0; i < Width * Height; ++i) {
        indices.push_back(static_cast<std::uint8_t>((i * 13 + i / Width) % colours));
        pixels.Pixels.push_back(palette[indices.back()]);
    }
    writeIndexedPng(path, Width, Height, indices, palette);
}

// convert of such a PNG (its pixels in pixels) to out, options between them.
RunOutput convertColoursPng(const TempDir& dir, std::size_t colours,
                            const std::vector<std::string>& options, const std::string& out,
                            RgbPicture& pixels) {
    const std::string in = dir.path("in.png").string();
    writeColoursPng(in, colours, pixels);
    std::vector<std::string> arguments = {in};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(out);
    return convert(arguments);
}

TEST(Magick, ConvertWritesTheImagesColoursExactlyAtTheDepthAsked) {
    const std::vector<WriteCase> cases = {
        {"two colours", 2, {}, 1, false},
        {"three colours", 3, {}, 2, false},
        {"sixteen colours", 16, {}, 4, false},
        {"forty colours", 40, {}, 6, false},
        {"bits asked", 3, {"-define", "kt9:bits=4"}, 4, false},
        {"mode 15", 16, {"-define", "kt9:mode=15"}, 8, false},
        {"mode 5", 2, {"-define", "kt9:mode=5"}, 1, false},
        {"planar mode 13", 16, {"-define", "kt9:planar=true", "-define", "kt9:mode=13"}, 4, true},
        {"planar", 4, {"-define", "kt9:planar=true"}, 2, true},
    };
    TempDir dir;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = dir.path("out.kt9").string();
        RgbPicture pixels;
        const RunOutput converted = convertColoursPng(dir, c.Colours, c.Options, out, pixels);
        ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
        const kt9::Picture picture = loaded(out);
        EXPECT_EQ(picture.Bits, c.Bits);
        EXPECT_EQ(picture.Planar, c.Planar);
        EXPECT_EQ(shownPixels(picture), pixels);
    }
}

TEST(Magick, ALargePaletteOfFewColoursUsedFitsAFewBits) {
    TempDir dir;
    constexpr unsigned Width = 16;
    constexpr unsigned Height = 4;
    std::vector<Rgb> palette;
    for (unsigned i = 0; i < 256; ++i)
        palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7});
    Bytes indices;
    RgbPicture pixels{Width, Height, {}};
    for (unsigned i = 0; i < Width * Height; ++i) {
        indices.push_back(static_cast<std::uint8_t>(i % 4 * 60));
        pixels.Pixels.push_back(palette[indices.back()]);
    }
    const std::string in = dir.path("large-palette.png").string();
    const std::string out = dir.path("few.kt9").string();
    writeIndexedPng(in, Width, Height, indices, palette);
    const RunOutput converted = convert({in, "-define", "kt9:bits=2", out});
    ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
    const kt9::Picture picture = loaded(out);
    EXPECT_EQ(picture.Bits, 2u);
    EXPECT_EQ(shownPixels(picture), pixels);
}

TEST(Magick, ConvertWritesAnRgbImageOfFewColoursExactly) {
    TempDir dir;
    const std::vector<Rgb> colours = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {9, 9, 9}};
    RgbPicture rgb{20, 6, {}};
    for (unsigned i = 0; i < rgb.Width * rgb.Height; ++i)
        rgb.Pixels.push_back(colours[i % 3 + i / 60]);
    const std::string in = dir.path("rgb.png").string();
    const std::string out = dir.path("rgb.kt9").string();
    writeRgbPng(in, rgb);
    const RunOutput converted = convert({in, out});
    ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
    const kt9::Picture picture = loaded(out);
    EXPECT_EQ(picture.Bits, 2u);
    EXPECT_EQ(shownPixels(picture), rgb);
}

TEST(Magick, TransparentPartsAreLaidOnTheBackground) {
    TempDir dir;
    constexpr unsigned Width = 8;
    constexpr unsigned Height = 2;
    const std::string in = dir.path("alpha.png").string();
    kt9::test::RgbaPicture rgba{Width, Height, {}};
    for (unsigned i = 0; i < Width * Height; ++i) {
        const bool transparent = i % 3 == 0;
        rgba.Samples.insert(rgba.Samples.end(),
                            {static_cast<std::uint8_t>(i % 2 == 0 ? 200 : 10), 40, 90,
                             static_cast<std::uint8_t>(transparent ? 0 : 255)});
    }
    kt9::test::writeRgbaPng(in, rgba);
    for (const auto& [options, background] : std::vector<std::pair<std::vector<std::string>, Rgb>>{
             {{}, {255, 255, 255}}, {{"-background", "#102030"}, {16, 32, 48}}}) {
        SCOPED_TRACE(testing::PrintToString(background));
        const std::string out = dir.path("alpha.kt9").string();
        std::vector<std::string> arguments = {in};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(out);
        const RunOutput converted = convert(arguments);
        ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
        RgbPicture expected{Width, Height, {}};
        const Bytes& samples = rgba.Samples;
        for (std::size_t i = 0; i < samples.size(); i += 4)
            expected.Pixels.push_back(
                samples[i + 3] == 0 ? background : Rgb{samples[i], samples[i + 1], samples[i + 2]});
        EXPECT_EQ(shownPixels(loaded(out)), expected);
    }
}

TEST(Magick, EachFrameGoesToAFileOfItsOwn) {
    TempDir dir;
    std::vector<RgbPicture> frames(2);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        arguments.push_back(numbered(dir, "f", i, ".png"));
        writeColoursPng(arguments.back(), 3 + i * 9, frames[i]);
    }
    arguments.push_back(dir.path("frames.kt9").string());
    const RunOutput converted = convert(arguments);
    ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(shownPixels(loaded(numbered(dir, "frames-", i, ".kt9"))), frames[i]);
}

TEST(Magick, AKt9FileWrittenAgainKeepsItsIndicesPaletteAndTags) {
    TempDir dir;
    for (const char* name : {"picture.kt9", "planar.kt9", "tags.kt9", "blocks.kt9"}) {
        SCOPED_TRACE(name);
        const std::string in = std::string(KT9_SAMPLES_DIR) + "/" + name;
        const std::string out = dir.path(name).string();
        const RunOutput converted = convert({in, out});
        ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
        const kt9::Picture before = loaded(in);
        const kt9::Picture after = loaded(out);
        EXPECT_EQ(after.Pixels, before.Pixels);
        EXPECT_EQ(after.Palette, kt9::displayColours(before));
        std::vector<kt9::Tag> tags = before.Tags;
        std::sort(tags.begin(), tags.end(),
                  [](const kt9::Tag& a, const kt9::Tag& b) { return a.Name < b.Name; });
        EXPECT_EQ(after.Tags, tags);
    }
}

struct ReductionCase {
    const char* Name;
    unsigned Width, Height, Colours;
    std::vector<std::string> Defines;  // for convert
    std::vector<std::string> Options;  // the same asked of kt9conv
    std::optional<unsigned> Bits;      // a depth asked that kt9conv does not store
};

// An RGB picture of smooth ramps, about colours levels in all, of which
// its pixels take as many as they reach.
RgbPicture gradient(unsigned width, unsigned height, unsigned colours) {
    RgbPicture picture{width, height, {}};
    const unsigned steps = std::max(2u, static_cast<unsigned>(std::cbrt(colours)) + 1);
    const auto level = [steps](unsigned at, unsigned of) {
        return static_cast<std::uint8_t>(at * steps / of * 255 / steps);
    };
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            picture.Pixels.push_back(
                {level(x, width), level(y, height), level(x + y, width + height)});
    return picture;
}

TEST(Magick, MoreColoursThanTheDepthHoldsAreReducedAsKt9convReducesThem) {
    const std::vector<ReductionCase> cases = {
        {"many colours", 64, 48, 100000, {}, {}, std::nullopt},
        {"sixteen asked",
         64,
         48,
         100000,
         {"-define", "kt9:bits=4"},
         {"--colours", "16"},
         std::nullopt},
        {"three colours in one bit",
         40,
         30,
         3,
         {"-define", "kt9:bits=1"},
         {"--colours", "2"},
         std::nullopt},
        {"planar mode 13",
         64,
         48,
         100000,
         {"-define", "kt9:mode=13", "-define", "kt9:planar=true"},
         {"--mode", "13", "--planar"},
         std::nullopt},
        {"larger than mode 15 holds", 400, 300, 100000, {}, {}, std::nullopt},
        {"mode 4", 400, 300, 100000, {"-define", "kt9:mode=4"}, {"--mode", "4"}, std::nullopt},
        {"three bits", 64, 48, 100000, {"-define", "kt9:bits=3"}, {"--colours", "8"}, 3},
    };
    TempDir dir;
    for (const ReductionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string in = dir.path("many.png").string();
        const std::string out = dir.path("many.kt9").string();
        const std::string expected = dir.path("expected.kt9").string();
        writeRgbPng(in, gradient(c.Width, c.Height, c.Colours));
        std::vector<std::string> arguments = {in};
        arguments.insert(arguments.end(), c.Defines.begin(), c.Defines.end());
        arguments.push_back(out);
        const RunOutput converted = convert(arguments);
        ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
        std::vector<std::string> saving = {"save", expected, "--picture", in};
        saving.insert(saving.end(), c.Options.begin(), c.Options.end());
        const RunOutput saved = runProgram(KT9CONV_PATH, saving);
        ASSERT_EQ(saved.ExitStatus, 0) << saved.Err;
        const kt9::Picture got = loaded(out);
        kt9::Picture want = loaded(expected);
        if (c.Bits) {  // the same colours, at the depth asked
            want.Bits = *c.Bits;
            want.Palette.resize(std::size_t{1} << *c.Bits);
        }
        EXPECT_EQ(got.Width, want.Width);
        EXPECT_EQ(got.Height, want.Height);
        EXPECT_EQ(got.Bits, want.Bits);
        EXPECT_EQ(got.Planar, want.Planar);
        EXPECT_EQ(got.Palette, want.Palette);
        EXPECT_EQ(got.Pixels, want.Pixels);
    }
}

TEST(Magick, TagsAreSetLikeAnyOtherProperty) {
    TempDir dir;
    const std::string in = dir.path("in.png").string();
    const std::string out = dir.path("out.kt9").string();
    RgbPicture pixels;
    writeColoursPng(in, 5, pixels);
    const RunOutput converted =
        convert({in, "-set", "kt9:tag:AUTH", "me", "-set", "kt9:tag-hex:DATA", "00ff10", out});
    ASSERT_EQ(converted.ExitStatus, 0) << converted.Err;
    const std::vector<kt9::Tag> expected = {{"AUTH", {'m', 'e'}}, {"DATA", {0x00, 0xff, 0x10}}};
    EXPECT_EQ(loaded(out).Tags, expected);
}

struct RefusalCase {
    const char* Name;
    std::size_t Colours;
    std::vector<std::string> Options;
    std::string Cause;
};

TEST(Magick, ConvertRefusesDefinesAndTagsItCannotTakeAndWritesNothing) {
    const std::vector<RefusalCase> cases = {
        {"bits out of range", 2, {"-define", "kt9:bits=9"}, "kt9:bits must be 1 to 8, not 9"},
        {"bits not a number",
         2,
         {"-define", "kt9:bits=four"},
         "kt9:bits must be 1 to 8, not \"four\""},
        {"a text mode",
         2,
         {"-define", "kt9:mode=2"},
         "kt9:mode must be a graphics mode, 4 to 15, not 2"},
        {"bits against the mode",
         2,
         {"-define", "kt9:mode=13", "-define", "kt9:bits=2"},
         "kt9:bits=2 but mode 13 has 4"},
        {"planar in a mode of no planes",
         2,
         {"-define", "kt9:mode=5", "-define", "kt9:planar=1"},
         "kt9:planar=true but mode 5 has no planes"},
        {"a tag name of 3 bytes",
         2,
         {"-set", "kt9:tag:ABC", "x"},
         kt9::make_error_code(kt9::Error::BadTagName).message()},
    };
    TempDir dir;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = dir.path("out.kt9").string();
        fs::remove(out);
        RgbPicture pixels;
        const RunOutput converted = convertColoursPng(dir, c.Colours, c.Options, out, pixels);
        EXPECT_NE(converted.ExitStatus, 0);
        EXPECT_NE(converted.Err.find(c.Cause), std::string::npos) << converted.Err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Magick, MogrifyConvertsAFolder) {
    TempDir dir;
    std::vector<RgbPicture> pictures(3);
    for (std::size_t i = 0; i < pictures.size(); ++i)
        writeColoursPng(numbered(dir, "p", i, ".png"), 2 + i * 5, pictures[i]);
    std::vector<std::string> arguments = {"-format", "kt9"};
    for (std::size_t i = 0; i < pictures.size(); ++i)
        arguments.push_back(numbered(dir, "p", i, ".png"));
    const RunOutput mogrified = runProgram(KT9_MAGICK_MOGRIFY, arguments);
    ASSERT_EQ(mogrified.ExitStatus, 0) << mogrified.Err;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(shownPixels(loaded(numbered(dir, "p", i, ".kt9"))), pictures[i]);
}

// Runs program, its output discarded, and gives its exit status and the
// largest resident set it had.
struct Peak {
    int ExitStatus = -1;
    long KiB = 0;
};
Peak runForPeak(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

struct HostileCase {
    const char* Name;
    Bytes File;
    std::string Cause;
};

TEST(Magick, DamagedAndHostileFilesGiveOurCauseWithinBoundedMemory) {
    // A refused file costs what ImageMagick costs to start, far below what
    // any of these claims would take.
    constexpr long MostKiB = 64 * 1024;
    const Bytes sample = kt9::test::readFileBytes(std::string(KT9_SAMPLES_DIR) + "/picture.kt9");
    kt9::samples::FileSpec huge;
    huge.PixelBits = 8;
    huge.LinePixels = 65535;
    huge.FileLines = 65535;
    huge.PaletteType = kt9::PaletteByDepth;
    huge.Palette = kt9::samples::rampPalette(256);
    kt9::samples::FileSpec badId = huge;
    badId.Id = {'K', 'T', '8'};
    kt9::samples::FileSpec empty = huge;
    empty.LinePixels = 16;
    empty.FileLines = 0;
    const std::vector<HostileCase> cases = {
        {"cut short", Bytes(sample.begin(), sample.begin() + static_cast<long>(sample.size() / 2)),
         kt9::make_error_code(kt9::Error::FileEndsEarly).message()},
        {"not a KT9 header", kt9::samples::buildFile(badId),
         kt9::make_error_code(kt9::Error::NotKt9File).message()},
        {"a header claiming 4 Gi pixels", kt9::samples::buildFile(huge),
         kt9::make_error_code(kt9::Error::PictureTooLarge).message()},
        {"no lines", kt9::samples::buildFile(empty), "the KT9 picture has no pixels"},
    };
    TempDir dir;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir.write("hostile.kt9", c.File);
        const std::string out = dir.path("out.png").string();
        const RunOutput converted = convert({file, out});
        EXPECT_NE(converted.ExitStatus, 0);
        EXPECT_NE(converted.Err.find(c.Cause + " `" + file + "'"), std::string::npos)
            << converted.Err;
        EXPECT_FALSE(fs::exists(out));
        const Peak peak = runForPeak(KT9_MAGICK_CONVERT, {file, out});
        EXPECT_NE(peak.ExitStatus, 0);
        if (!KT9_SANITIZED) {  // the sanitizer's shadow is not ours
            EXPECT_LT(peak.KiB, MostKiB);
        }
    }
}

}  // namespace
