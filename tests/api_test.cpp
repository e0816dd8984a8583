// The host API: pictures against the display path, round trips of every kind
// of image, the errors, and calls from many threads.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <kt9/display.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/attachment.hpp>
#include <kt9/platform/errors.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using test::Bytes;

// A picture of random indices below 2^bits, with a palette of its own.
Picture randomPicture(unsigned width, unsigned height, unsigned bits, bool planar, unsigned seed) {
    std::mt19937 random(seed);
    Picture picture;
    picture.Width = width;
    picture.Height = height;
    picture.Bits = bits;
    picture.Planar = planar;
    // Runs of equal pixels and repeated rows, so that packets and masks of every kind occur.
    std::vector<std::uint8_t> row(width);
    for (unsigned y = 0; y < height; ++y) {
        if (y == 0 || random() % 3 != 0) {
            for (unsigned x = 0; x < width; ++x)
                row[x] = (x > 0 && random() % 2 == 0)
                             ? row[x - 1]
                             : static_cast<std::uint8_t>(random() % (1u << bits));
        }
        picture.Pixels.insert(picture.Pixels.end(), row.begin(), row.end());
    }
    for (unsigned i = 0; i < (1u << bits); ++i) {
        picture.Palette.push_back({static_cast<std::uint8_t>(random()),
                                   static_cast<std::uint8_t>(random()),
                                   static_cast<std::uint8_t>(i)});
    }
    return picture;
}

class Api : public ::testing::Test {
  protected:
    std::filesystem::path path(const std::string& name) const { return dir.path(name); }
    // A file name of stem, number and suffix, built by appending (g++ 12 warns
    // wrongly about a temporary string's concatenation).
    std::filesystem::path numbered(const char* stem, unsigned number,
                                   const char* suffix = ".kt9") const {
        std::string name(stem);
        name.append(std::to_string(number)).append(suffix);
        return dir.path(name);
    }
    test::TempDir dir;
};

void expectSamePicture(const Picture& got, const Picture& expected, const std::string& what) {
    EXPECT_EQ(got.Width, expected.Width) << what;
    EXPECT_EQ(got.Height, expected.Height) << what;
    EXPECT_EQ(got.Bits, expected.Bits) << what;
    EXPECT_EQ(got.Planar, expected.Planar) << what;
    EXPECT_TRUE(got.Pixels == expected.Pixels) << what;
    EXPECT_EQ(got.Palette, expected.Palette) << what;
    EXPECT_EQ(got.Tags, expected.Tags) << what;
}

TEST_F(Api, PicturesComeBackAndTheDisplayPathShowsTheSamePixelsInEveryGraphicsMode) {
    // In each graphics mode, a picture of the mode's depth (and, in the plane
    // modes, a planar one of the mode's planes) that the display holds.
    for (std::uint8_t mode = FirstGraphicsMode; mode < DisplayModeCount; ++mode) {
        const DisplayModeFacts& facts = modeFacts(mode);
        for (const bool planar : {false, true}) {
            if (planar && !isPlaneMode(mode)) continue;
            const unsigned width =
                mode == 4 ? 36 : 48;  // mode 4 has 4 pixels a byte; others 8 (or 1)
            const unsigned height = facts.Banks > 1 ? 23 : 37;
            const unsigned bits = planar ? facts.Planes : facts.PixelBits;
            Picture picture = randomPicture(width, height, bits, planar, 100u + mode);
            picture.Tags = {{"AUTH", {'m', 'e'}}, {"NOTE", {}}};
            std::string what("mode ");
            what.append(std::to_string(mode)).append(planar ? " planar" : "");
            const std::filesystem::path file = numbered("m", mode, planar ? "p.kt9" : ".kt9");
            ASSERT_FALSE(save(file, picture)) << what;

            Picture loaded;
            ASSERT_FALSE(load(file, loaded)) << what;
            expectSamePicture(loaded, picture, what);

            EmulatedDisplay display;
            DisplayLayout layout;
            Picture shown;
            ASSERT_FALSE(show(file, display, {.Mode = mode}, layout, shown))
                << what << ": " << layout.Why;
            EXPECT_EQ(shown.Width, width) << what;
            EXPECT_TRUE(shown.Pixels == picture.Pixels) << what;

            // The module's saver, capturing the shown display, writes the same file.
            DisplayImage image{mode,
                               layout.Stride,
                               static_cast<std::uint8_t>(bits),
                               static_cast<std::uint16_t>(width),
                               static_cast<std::uint16_t>(height),
                               static_cast<std::uint8_t>(PaletteByDepth | (planar ? 0x80 : 0)),
                               {},
                               {},
                               picture.Tags};
            for (const Rgb& c : picture.Palette)
                image.PaletteData.insert(image.PaletteData.end(), {c.R, c.G, c.B});
            ASSERT_FALSE(saveDisplay(path("captured.kt9"), display, image)) << what;
            EXPECT_TRUE(test::readFileBytes(path("captured.kt9")) == test::readFileBytes(file))
                << what;
        }
    }
}

TEST_F(Api, ImagesNoDisplayModeShowsConvert) {
    struct Case {
        unsigned width, height, bits;
        bool planar;
        std::uint8_t kind;
    };
    const Case cases[] = {
        {640, 480, 8, false, PaletteByDepth},  // larger than a 64 KiB area
        {13, 9, 4, false, PaletteByDepth},     // a packed 4-bit line that is not a whole number of
                                               // plane bytes
        {11, 5, 3, false, PaletteByDepth},     // 3-bit pixels run across bytes
        {9, 4, 5, false, PaletteByDepth},
        {7, 3, 7, false, PaletteByDepth},
        {24, 6, 8, true, PaletteByDepth},   // eight planes
        {16, 3, 4, false, SixteenColours},  // LinePixels counts bytes
        {16, 3, 2, true, NoPalette},
    };
    for (const Case& c : cases) {
        Picture picture = randomPicture(c.width, c.height, c.bits, c.planar, c.width * 7 + c.bits);
        picture.PaletteKind = c.kind;
        if (c.kind == SixteenColours) picture.Palette.resize(16);
        if (c.kind == NoPalette) picture.Palette.clear();
        picture.Size = {320, 240, 2};
        const std::string what =
            std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits);
        std::vector<std::uint8_t> bytes;
        ASSERT_FALSE(save(picture, bytes)) << what;
        Picture loaded;
        ASSERT_FALSE(load(bytes, loaded)) << what;
        expectSamePicture(loaded, picture, what);
        EXPECT_EQ(loaded.Size, picture.Size) << what;
        EXPECT_EQ(loaded.PaletteKind, c.kind) << what;
    }
}

TEST_F(Api, StoredLinesOfOddDepthsGiveTheirPixelsLeftmostInTheHighBits) {
    // 3 bits a pixel, 5 pixels: 001 010 011 100 101 and 1 zero bit, laid by hand.
    samples::FileSpec described;
    described.PixelBits = 3;
    described.LinePixels = 5;
    described.FileLines = 1;
    described.PaletteType = PaletteByDepth;
    described.Palette = Bytes(24, 0);
    described.Bitmap = samples::literalPackets({0b00101001, 0b11001010});
    Picture picture;
    ASSERT_FALSE(load(samples::buildFile(described), picture));
    EXPECT_EQ(picture.Pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(Api, EverySampleLoadsAsTheDisplayPathShowsIt) {
    for (const std::string name : {"plain", "tags", "planar", "blocks", "picture"}) {
        const std::filesystem::path file = std::filesystem::path(KT9_SAMPLES_DIR) / (name + ".kt9");
        Picture loaded;
        ASSERT_FALSE(load(file, loaded)) << name;
        Picture fromBytes;
        ASSERT_FALSE(load(test::readFileBytes(file), fromBytes)) << name;
        expectSamePicture(fromBytes, loaded, name);

        EmulatedDisplay display;
        DisplayLayout layout;
        Picture shown;
        ASSERT_FALSE(show(file, display, {}, layout, shown)) << name << ": " << layout.Why;
        EXPECT_EQ(shown.Width, loaded.Width) << name;
        EXPECT_EQ(shown.Height, loaded.Height) << name;
        EXPECT_TRUE(shown.Pixels == loaded.Pixels) << name;
        EXPECT_EQ(shown.Tags, loaded.Tags) << name;
    }
}

TEST_F(Api, BlocksLandWhereTheDisplayPathPutsThem) {
    // A block's HorPos falls in a display byte: the block starts at that
    // byte's first pixel, 8 pixels a byte in modes 5 and 13.
    struct Case {
        std::uint8_t bits;
        Bytes blockLine;                   // one stored line of the block
        std::vector<std::uint8_t> pixels;  // what it holds
    };
    const Case cases[] = {
        {1, {0b10110001}, {1, 0, 1, 1, 0, 0, 0, 1}},
        {4, {0x12, 0x34, 0x56, 0x78}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        samples::FileSpec described;
        described.PixelBits = c.bits;
        described.LinePixels = 32;
        described.FileLines = 4;
        described.PaletteType = PaletteByDepth;
        described.Palette = Bytes(3u << c.bits, 0);
        described.BitmapBlks = 1;
        samples::append(described.Bitmap, samples::subHeader(8, 2, 13, 1));
        samples::append(
            described.Bitmap,
            samples::literalPackets(samples::codeGraphicsLines({c.blockLine, c.blockLine})));
        samples::append(described.Bitmap, samples::subHeader(0, 0, 0, 0));
        const std::string file = dir.write("blocks.kt9", samples::buildFile(described));
        Picture loaded;
        ASSERT_FALSE(load(file, loaded)) << int(c.bits);
        std::vector<std::uint8_t> expected(32 * 4, 0);
        for (unsigned y = 1; y < 3; ++y)
            std::copy(c.pixels.begin(), c.pixels.end(), expected.begin() + y * 32 + 8);
        EXPECT_EQ(loaded.Pixels, expected) << int(c.bits);
        EmulatedDisplay display;
        DisplayLayout layout;
        Picture shown;
        ASSERT_FALSE(show(file, display, {}, layout, shown)) << layout.Why;
        EXPECT_EQ(shown.Pixels, expected) << int(c.bits);
    }
}

TEST_F(Api, BlocksBeyondThePictureAreDecodedAndLeftOut) {
    // Rows below the picture, and a block that starts right of it, in 8 bits
    // (whole rows copied) and 4 bits.
    for (const std::uint8_t bits : {std::uint8_t{8}, std::uint8_t{4}}) {
        samples::FileSpec described;
        described.PixelBits = bits;
        described.LinePixels = 16;
        described.FileLines = 2;
        described.PaletteType = PaletteByDepth;
        described.Palette = Bytes(3u << bits, 0);
        described.BitmapBlks = 1;
        const Bytes line(bits, 0x11);  // 8 pixels: of 0x11 in 8 bits, of 1 in 4
        samples::append(described.Bitmap,
                        samples::subHeader(8, 3, 8, 1));  // its last two rows fall below
        samples::append(described.Bitmap,
                        samples::literalPackets(samples::codeGraphicsLines({line, line, line})));
        samples::append(described.Bitmap, samples::subHeader(8, 1, 40, 0));  // wholly to the right
        samples::append(described.Bitmap, samples::literalPackets(line));
        samples::append(described.Bitmap, samples::subHeader(0, 0, 0, 0));
        Picture loaded;
        ASSERT_FALSE(load(samples::buildFile(described), loaded)) << int(bits);
        std::vector<std::uint8_t> expected(32, 0);
        std::fill(expected.begin() + 24, expected.end(), bits == 8 ? 0x11 : 1);
        EXPECT_EQ(loaded.Pixels, expected) << int(bits);
    }
}

// A 16 by 2 picture of 8 bits a pixel, no palette, its bitmap a list of blocks.
samples::FileSpec describeBlockListPicture() {
    samples::FileSpec described;
    described.PixelBits = 8;
    described.LinePixels = 16;
    described.FileLines = 2;
    described.PaletteType = NoPalette;
    described.BitmapBlks = 1;
    return described;
}

TEST_F(Api, BlockListsAreHeldToTwiceThePixelLimitOfWork) {
    // A 16 by 2 picture whose blocks of 8 by 4 bytes, each of 32 bytes, lie
    // below it: with a limit of 64 pixels, 4 blocks (128 bytes) still load,
    // the fifth is refused before it is decoded.
    const auto blocks = [](unsigned count) {
        samples::FileSpec described = describeBlockListPicture();
        const Bytes line(8, 7);
        for (unsigned i = 0; i < count; ++i) {
            samples::append(described.Bitmap, samples::subHeader(8, 4, 0, 100));
            samples::append(
                described.Bitmap,
                samples::literalPackets(samples::codeGraphicsLines({line, line, line, line})));
        }
        samples::append(described.Bitmap, samples::subHeader(0, 0, 0, 0));
        return samples::buildFile(described);
    };
    Picture picture;
    EXPECT_FALSE(load(blocks(4), picture, {.MaxPixels = 64}));
    EXPECT_EQ(load(blocks(5), picture, {.MaxPixels = 64}), makeError(error::BlockWorkTooLarge));
    EXPECT_FALSE(load(blocks(5), picture));
}

TEST_F(Api, BlockListsShownAreHeldToTheLoadsBoundOfWork) {
    // Blocks of 1024 by 16383 bytes (16 MiB each, less 1 KiB) of zero runs,
    // of a few kilobytes each, on a 16 by 2 picture: two stay within twice
    // the default pixel limit (32 MiB) and are shown, a third is refused.
    const auto blocks = [](unsigned count) {
        samples::FileSpec described = describeBlockListPicture();
        const std::size_t decoded = 1024 + std::size_t{16382} * 128;  // a line, then empty masks
        for (unsigned i = 0; i < count; ++i) {
            samples::append(described.Bitmap, samples::subHeader(1024, 16383, 0, 0));
            samples::append(described.Bitmap, Bytes((decoded + 254) / 255, 0x00));
        }
        samples::append(described.Bitmap, samples::subHeader(0, 0, 0, 0));
        return samples::buildFile(described);
    };
    EmulatedDisplay display;
    DisplayLayout layout;
    Picture shown;
    EXPECT_FALSE(show(blocks(2), display, {}, layout, shown));
    EXPECT_EQ(show(blocks(3), display, {}, layout, shown), Error::BlockWorkTooLarge);
}

TEST_F(Api, TextScreensComeBackAsCells) {
    Picture screen;
    screen.Text = true;
    screen.Width = 40;
    screen.Height = 25;
    screen.PaletteKind = NoPalette;
    for (unsigned i = 0; i < 40 * 25; ++i)
        screen.Cells.push_back(
            {static_cast<std::uint8_t>('A' + i % 26), static_cast<std::uint8_t>(i % 7)});
    ASSERT_FALSE(save(path("screen.kt9"), screen));
    Picture loaded;
    ASSERT_FALSE(load(path("screen.kt9"), loaded, {.Text = true}));
    EXPECT_TRUE(loaded.Text);
    EXPECT_EQ(loaded.Cells, screen.Cells);
    EmulatedDisplay display;
    DisplayLayout layout;
    Picture shown;
    ASSERT_FALSE(show(path("screen.kt9"), display, {.Mode = 1}, layout, shown)) << layout.Why;
    EXPECT_EQ(shown.Cells, screen.Cells);
}

TEST_F(Api, TagsSurviveALoadThenASaveAndAreReadAlone) {
    Picture picture;
    ASSERT_FALSE(load(std::filesystem::path(KT9_SAMPLES_DIR) / "tags.kt9", picture));
    ASSERT_EQ(picture.Tags.size(), 3u);
    picture.Tags.push_back({"MINE", {1, 2, 3}});
    ASSERT_FALSE(save(path("more.kt9"), picture));
    HeaderInfo info;
    ASSERT_FALSE(readInfo(path("more.kt9"), info));
    const std::vector<Tag> expected = {{"AUTH", samples::textBytes("kt9 samples")},
                                       {"VERS", {1, 23, 255}},
                                       {"NOTE", {}},
                                       {"MINE", {1, 2, 3}}};
    EXPECT_EQ(info.Tags, expected);
    EXPECT_EQ(info.HeadSize, 16u + 17 + 9 + 6 + 9);
    std::vector<std::uint8_t> data;
    ASSERT_FALSE(readTag(path("more.kt9"), "VERS", data));
    EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 23, 255}));
    EXPECT_EQ(readTag(path("more.kt9"), "NONE", data), makeError(error::TagNotFound));
}

TEST_F(Api, LoadFailuresNameTheirCause) {
    samples::FileSpec tooLong;  // 8 bits by 1025 pixels: a line of 1025 bytes
    tooLong.PixelBits = 8;
    tooLong.LinePixels = 1025;
    tooLong.FileLines = 1;
    tooLong.PaletteType = PaletteByDepth;
    tooLong.Palette = Bytes(768, 0);
    samples::FileSpec deep = tooLong;  // 9 bits a pixel, and a palette of 512 entries
    deep.PixelBits = 9;
    deep.LinePixels = 4;
    deep.Palette = Bytes(3 * 512, 0);
    samples::FileSpec cut = tooLong;  // a bitmap that stops after its first line
    cut.LinePixels = 4;
    cut.FileLines = 3;
    cut.Bitmap = samples::literalPackets({1, 2, 3, 4});
    const Bytes sample =
        test::readFileBytes(std::filesystem::path(KT9_SAMPLES_DIR) / "picture.kt9");
    struct Case {
        Bytes bytes;
        std::size_t maxPixels;
        std::uint16_t code;
    };
    const Case cases[] = {
        {{'h', 'i'}, DefaultMaxPixels, error::NotKt9File},
        {samples::buildFile(tooLong), DefaultMaxPixels, error::LineTooLong},
        {samples::buildFile(deep), DefaultMaxPixels, error::UnsupportedDepth},
        {samples::buildFile(cut), DefaultMaxPixels, error::FileEndsEarly},
        {Bytes(sample.begin(), sample.end() - 40), DefaultMaxPixels, error::FileEndsEarly},
        {sample, 96 * 64 - 1, error::PictureTooLarge},
        {Bytes(sample.begin(), sample.begin() + 16 + 2 + 47), DefaultMaxPixels,
         error::FileEndsEarly},  // inside the palette
    };
    for (const Case& c : cases) {
        Picture picture;
        EXPECT_EQ(load(c.bytes, picture, {.MaxPixels = c.maxPixels}), makeError(c.code)) << c.code;
        EXPECT_EQ(picture.Pixels.size(), 0u);
    }
    // A header cut short is no header to describe, from memory or from a file.
    const Bytes cutHeader(sample.begin(), sample.begin() + 12);
    HeaderInfo info;
    EXPECT_EQ(readInfo(cutHeader, info), makeError(error::FileEndsEarly));
    EXPECT_EQ(readInfo(dir.write("cut.kt9", cutHeader), info), makeError(error::FileEndsEarly));
    EXPECT_FALSE(readInfo(Bytes(sample.begin(), sample.begin() + 16 + 2 + 48), info))
        << "the palette's end is enough";
    Picture picture;
    const std::error_code missing = load(path("absent.kt9"), picture);
    EXPECT_EQ(missing, std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(missing.message(), std::strerror(ENOENT));
}

// The mode info names as the default is the mode show picks alone, for
// random images of every palette kind, depth and width, packed and planar.
TEST_F(Api, TheDefaultModeOfInfoIsTheModeShowPicks) {
    std::mt19937 random(19);
    EmulatedDisplay display;
    int compared = 0;
    for (int round = 0; round < 600; ++round) {
        const std::uint8_t kind = static_cast<std::uint8_t>(random() % 4);
        const bool planar = random() % 2 == 0;
        const unsigned bits = planar ? 1 + random() % 4 : 1 + random() % 8;
        unsigned width = 1 + random() % 400;
        // Lines counted in bytes (a kind without a palette of its depth) or
        // planes must fill whole bytes to be saved at all.
        if (planar || kind != PaletteByDepth) width = 8 * (1 + random() % 50);
        const unsigned height = 1 + random() % 120;
        Picture picture = randomPicture(width, height, bits, planar, round);
        picture.PaletteKind = kind;
        if (kind != PaletteByDepth) picture.Palette.clear();
        Bytes bytes;
        ASSERT_FALSE(save(picture, bytes)) << round;
        HeaderInfo info;
        ASSERT_FALSE(readInfo(bytes, info));
        DisplayLayout layout;
        Picture shown;
        const std::error_code failed = show(bytes, display, {}, layout, shown);
        ASSERT_TRUE(!failed || failed == Error::TooLargeForDisplay) << failed.message();
        EXPECT_EQ(layout.Mode, info.DefaultMode)
            << "kind " << unsigned{kind} << ", " << bits << " bits, " << width << " x " << height
            << (planar ? " planar" : "") << ": " << layout.Why;
        ++compared;
    }
    EXPECT_EQ(compared, 600);
}

// A pixel's shape is that of the largest 4:3 screen whose lines of the image
// the mode's memory holds: mode 15's 64 KiB hold 320x200 a byte a pixel
// (64,000 bytes; 3/200 over 4/320 is 1.2) but 640x200 at two pixels a byte;
// mode 13's planes hold 640x480 (38,400 bytes each); mode 4's two banks of
// 8 KiB hold 100 lines of 80 bytes (320 pixels) but not of 160.
TEST_F(Api, APixelsShapeIsThatOfTheLargestScreenTheModeHolds) {
    const struct {
        std::uint8_t mode;
        unsigned bits;
        bool planar;
        double aspect;
    } cases[] = {{15, 8, false, 1.2},
                 {15, 4, false, 2.4},
                 {13, 4, false, 1.0},
                 {13, 4, true, 1.0},
                 {4, 2, false, 1.2}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(displayPixelAspect(c.mode, c.bits, c.planar), c.aspect)
            << "mode " << unsigned{c.mode} << ", " << c.bits << " bits";
}

// A loaded picture says whether its file holds a palette, by its kind.
TEST_F(Api, APictureWithoutAPaletteSaysSo) {
    const struct {
        std::uint8_t kind;
        bool palette;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {15, false}};
    for (const auto& c : cases) {
        Picture picture = randomPicture(8, 2, 4, false, c.kind);
        picture.PaletteKind = c.kind;
        if (c.kind != PaletteByDepth) picture.Palette.resize(c.kind == SixteenColours ? 16 : 0);
        Bytes bytes;
        ASSERT_FALSE(save(picture, bytes)) << unsigned{c.kind};
        Picture loaded;
        ASSERT_FALSE(load(bytes, loaded));
        EXPECT_EQ(loaded.hasPalette(), c.palette) << unsigned{c.kind};
        EXPECT_EQ(loaded.Palette.empty(), !c.palette) << unsigned{c.kind};
    }
}

// readInfo keeps the PaletteType byte as the file holds it, bits 4 to 6
// included, and reads the kind and the planar flag from it alone.
TEST_F(Api, TheHeaderKindAndPlanarFlagAreTheStoredBytesBits) {
    struct Case {
        std::uint8_t stored;
        std::uint8_t kind;
        bool planar;
    };
    std::vector<Case> cases;
    for (std::uint8_t kind = 0; kind < 16; ++kind) {
        const std::uint8_t stray = kind % 2 == 0 ? 0x00 : 0x70;
        cases.push_back({static_cast<std::uint8_t>(stray | kind), kind, false});
        cases.push_back({static_cast<std::uint8_t>(0x80 | stray | kind), kind, true});
    }
    for (const Case& c : cases) {
        samples::FileSpec described;
        described.PixelBits = 1;
        described.LinePixels = 8;
        described.FileLines = 1;
        described.PaletteType = c.stored;
        described.Palette = Bytes(c.kind == SixteenColours   ? 48
                                  : c.kind == PaletteByDepth ? 6
                                                             : 0,
                                  9);
        described.Bitmap = samples::literalPackets({0xA5});
        HeaderInfo info;
        ASSERT_FALSE(readInfo(samples::buildFile(described), info)) << unsigned{c.stored};
        EXPECT_EQ(unsigned{info.PaletteType}, unsigned{c.stored});
        EXPECT_EQ(unsigned{info.paletteKind()}, unsigned{c.kind}) << unsigned{c.stored};
        EXPECT_EQ(info.isPlanar(), c.planar) << unsigned{c.stored};
    }
}

// The lines a header counts are the lines load gives, for a block list, a
// text screen and a planar picture too.
TEST_F(Api, TheHeaderLinesAreThePictureHeight) {
    const struct {
        const char* name;
        bool text;
        unsigned lines;  // the FileLines word at offset 9, read with od
    } cases[] = {{"blocks.kt9", false, 20},
                 {"text.kt9", true, 25},
                 {"planar.kt9", false, 4},
                 {"picture.kt9", false, 64}};
    for (const auto& c : cases) {
        const std::filesystem::path file = std::filesystem::path(KT9_SAMPLES_DIR) / c.name;
        HeaderInfo info;
        ASSERT_FALSE(readInfo(file, info)) << c.name;
        Picture picture;
        ASSERT_FALSE(load(file, picture, {.Text = c.text})) << c.name;
        EXPECT_EQ(info.FileLines, c.lines) << c.name;
        EXPECT_EQ(picture.Height, c.lines) << c.name;
    }
}

// One vocabulary: a missing file or folder is no_such_file_or_directory
// whether the library's reader or the system's save found it; the library's
// own codes compare equal to the std::errc conditions of their meaning.
TEST_F(Api, ErrorsCompareEqualToTheStandardConditionsOfTheirMeaning) {
    Picture picture;
    const Picture small = randomPicture(8, 2, 1, false, 3);
    const std::error_code missingFile = load(path("absent.kt9"), picture);
    const std::error_code missingFolder = load(path("no/such/folder.kt9"), picture);
    const std::error_code savedNowhere = save(path("no/such/folder.kt9"), small);
    for (const std::error_code& missing : {missingFile, missingFolder, savedNowhere}) {
        EXPECT_TRUE(missing == std::errc::no_such_file_or_directory) << missing.message();
        EXPECT_FALSE(missing == std::errc::permission_denied);
    }
    for (const std::error_code& missing : {missingFile, missingFolder})
        EXPECT_EQ(missing, std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(load(Bytes{'N', 'O', 'T', 'K', 'T', '9', 0, 0}, picture), Error::NotKt9File);
    const struct {
        Error code;
        std::errc condition;
    } cases[] = {{Error::AccessDenied, std::errc::permission_denied},
                 {Error::TooManyOpenFiles, std::errc::too_many_files_open},
                 {Error::DiskFull, std::errc::no_space_on_device},
                 {Error::GeneralFailure, std::errc::io_error},
                 {Error::BadTagName, std::errc::invalid_argument},
                 {Error::PartByteLineNotWritable, std::errc::invalid_argument},
                 {Error::UnsupportedDepth, std::errc::not_supported}};
    for (const auto& c : cases) {
        EXPECT_TRUE(make_error_code(c.code) == c.condition) << make_error_code(c.code).message();
        EXPECT_TRUE(makeError(static_cast<std::uint16_t>(c.code)) == c.condition);
    }
    // A code of the image module's own is equal to nothing but itself.
    const std::error_code early = make_error_code(Error::FileEndsEarly);
    EXPECT_EQ(early.default_error_condition().category(), errorCategory());
    EXPECT_FALSE(early == std::errc::io_error);
    EXPECT_EQ(early.message(), "file ends early");
}

TEST_F(Api, SavesThatNoReaderCouldReadAreRefusedAndTouchNothing) {
    const Picture good = randomPicture(16, 4, 4, false, 7);
    const auto with = [&](auto change) {
        Picture picture = good;
        change(picture);
        return picture;
    };
    struct Case {
        Picture picture;
        std::uint16_t code;
    };
    const Case cases[] = {
        {with([](Picture& p) {
             p.Tags = {{"ABC", {}}};
         }),
         error::BadTagName},
        {with([](Picture& p) {
             p.Tags = {{"AUTH", {1}}, {"AUTH", {2}}};
         }),
         error::RepeatedTagName},
        {with([](Picture& p) {
             p.Tags = {{"NOTE", std::vector<std::uint8_t>(2043, 'x')}};
         }),
         error::TagAreaTooLong},
        {with([](Picture& p) { p.Pixels.pop_back(); }), error::PixelsNotPicture},
        {with([](Picture& p) { p.Pixels[5] = 16; }), error::PixelsNotPicture},
        {with([](Picture& p) { p.Palette.resize(17); }), error::PaletteNotWritable},
        {with([](Picture& p) { p.Bits = 9; }), error::UnsupportedDepth},
        {with([](Picture& p) {
             p.Width = 0;
             p.Pixels.clear();
         }),
         error::LineLengthNotWritable},
        {with([](Picture& p) {
             p.Height = 0;
             p.Pixels.clear();
         }),
         error::NoLinesNotWritable},
        {with([](Picture& p) {
             p.Width = 2049;
             p.Height = 1;
             p.Pixels.assign(2049, 0);
         }),
         error::LineLengthNotWritable},
        {with([](Picture& p) {
             p.Planar = true;
             p.Width = 12;
             p.Pixels.resize(48);
         }),
         error::PlanarWidthNotWritable},
        // Without a palette the header counts a line in bytes: 13 pixels of 2
        // bits, or a planar line of 12, would load back 16 wide.
        {with([](Picture& p) {
             p.Bits = 2;
             p.Width = 13;
             p.Pixels.assign(13 * 4, 3);
             p.PaletteKind = NoPalette;
             p.Palette.clear();
         }),
         error::PartByteLineNotWritable},
        {with([](Picture& p) {
             p.Planar = true;
             p.Width = 12;
             p.Pixels.resize(48);
             p.PaletteKind = NoPalette;
             p.Palette.clear();
         }),
         error::PartByteLineNotWritable},
    };
    const Bytes kept = {'k', 'e', 'e', 'p'};
    dir.write("keep.kt9", kept);
    for (const Case& c : cases) {
        EXPECT_EQ(save(path("keep.kt9"), c.picture), makeError(c.code)) << c.code;
        EXPECT_EQ(test::readFileBytes(path("keep.kt9")), kept) << c.code;
    }
    // Exactly 2048 bytes of tags still fit.
    EXPECT_FALSE(save(path("full.kt9"), with([](Picture& p) {
                          p.Tags = {{"NOTE", std::vector<std::uint8_t>(2042, 'x')}};
                      })));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path("")))
        ++files;
    EXPECT_EQ(files, 2u) << "no temporary file stays behind";
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The library and its headers tell the project's version.
TEST(Version, TheLibraryAndItsHeadersTellTheProjectsVersion) {
    EXPECT_EQ(version(), KT9_VERSION);
    EXPECT_EQ(std::to_string(KT9_VERSION_MAJOR) + "." + std::to_string(KT9_VERSION_MINOR) + "." +
                  std::to_string(KT9_VERSION_PATCH),
              KT9_VERSION);
}

TEST_F(Api, FilesAreClosedOnEveryPath) {
    dir.write("bad.kt9", {'K', 'T', '8', 1, 20, 0});
    const std::size_t open = openDescriptors();
    Picture picture;
    EXPECT_TRUE(load(path("bad.kt9"), picture));
    EXPECT_FALSE(load(std::filesystem::path(KT9_SAMPLES_DIR) / "picture.kt9", picture));
    EXPECT_EQ(openDescriptors(), open) << "a call leaves no file open behind it";

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // A header whose bitmap never comes.
    const std::string cut =
        dir.write("cut.kt9", {'K', 'T', '9', 1, 16, 0, 8, 4, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0});
    std::size_t failures = 0;
    for (int i = 0; i < 5000; ++i) {
        Picture picture;
        HeaderInfo info;
        failures += load(path("bad.kt9"), picture) == makeError(error::NotKt9File);
        failures += static_cast<bool>(load(cut, picture));
        failures += readInfo(path("bad.kt9"), info) == makeError(error::NotKt9File);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(failures, 15000u);
}

TEST_F(Api, CallsFromEightThreadsAtOnceEachGetTheirOwnResult) {
    std::vector<Picture> pictures;
    for (unsigned i = 0; i < 8; ++i) {
        pictures.push_back(randomPicture(40 + 8 * i, 20 + i, 1 + i % 8, false, 900 + i));
        ASSERT_FALSE(save(numbered("t", i), pictures.back()));
    }
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                Picture loaded;
                std::vector<std::uint8_t> bytes;
                if (load(numbered("t", i), loaded) || loaded.Pixels != pictures[i].Pixels)
                    ++mismatches[i];
                if (save(loaded, bytes) || load(bytes, loaded) ||
                    loaded.Pixels != pictures[i].Pixels)
                    ++mismatches[i];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

std::uint8_t lastHookPlane = 0xFF;
void recordPlane(void* /*user*/, std::uint8_t plane) {
    lastHookPlane = plane;
}

TEST_F(Api, AnAttachedDisplaySelectsItsPlanesAndPutsTheHooksBack) {
    resetModuleState(mod);
    mod.displaySettings.displayPlaneHook = recordPlane;
    std::array<std::uint8_t, mem::AreaSize> other{};
    mem::setTargetArea(mod, {1, other});
    EmulatedDisplay display;
    {
        const DisplayAttachment attachment(mod, display);
        EXPECT_EQ(mem::targetArea(mod).Bytes.data(), display.plane(0).data());
        mem::setTargetArea(mod, {mod.displaySettings.DisplaySegment, display.plane(0)});
        selectPlane(mod, 2);
        EXPECT_EQ(mem::targetArea(mod).Bytes.data(), display.plane(2).data());
        mem::setTargetArea(mod, {1, other});
        selectPlane(mod, 3);  // other memory: the memory hook, attached too
        EXPECT_EQ(mem::targetArea(mod).Bytes.data(), display.plane(3).data());
    }
    EXPECT_EQ(mem::targetArea(mod).Bytes.data(), other.data());
    selectPlane(mod, 1);
    EXPECT_EQ(lastHookPlane, 0xFF) << "the memory hook does nothing again";
    mem::setTargetArea(mod, {mod.displaySettings.DisplaySegment, other});
    selectPlane(mod, 1);
    EXPECT_EQ(lastHookPlane, 1) << "the display's own hook is back";
    resetModuleState(mod);
}

TEST_F(Api, StandardPalettesAreThoseOfTheDisplays) {
    EXPECT_EQ(standardPalette(1), (std::vector<Rgb>{{0, 0, 0}, {255, 255, 255}}));
    EXPECT_EQ(standardPalette(2),
              (std::vector<Rgb>{{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}}));
    const std::vector<Rgb> text = standardPalette(4);
    ASSERT_EQ(text.size(), 16u);
    EXPECT_EQ(text[1], (Rgb{0, 0, 170}));      // blue
    EXPECT_EQ(text[6], (Rgb{170, 85, 0}));     // brown
    EXPECT_EQ(text[7], (Rgb{170, 170, 170}));  // light grey
    EXPECT_EQ(text[8], (Rgb{85, 85, 85}));     // dark grey
    EXPECT_EQ(text[14], (Rgb{255, 255, 85}));  // yellow
    const std::vector<Rgb> grey = standardPalette(8);
    ASSERT_EQ(grey.size(), 256u);
    EXPECT_EQ(grey[200], (Rgb{200, 200, 200}));
    Picture noPalette;
    noPalette.Bits = 3;
    EXPECT_EQ(displayColours(noPalette), std::vector<Rgb>(text.begin(), text.begin() + 8));
}

}  // namespace
}  // namespace kt9
