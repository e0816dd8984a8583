// save --picture: the pictures people have, fitted to the display, their
// colours reduced, transparency and depth done right. Pictures are made at
// test time by libpng and by ImageMagick's convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

namespace fs = std::filesystem;

struct RgbLess {
    bool operator()(const Rgb& a, const Rgb& b) const {
        return std::tie(a.R, a.G, a.B) < std::tie(b.R, b.G, b.B);
    }
};
using ColourSet = std::set<Rgb, RgbLess>;

class ConvPicture : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir.path(name).string(); }
    void expectOk(const test::ConvRun& run, const std::string& what) {
        EXPECT_EQ(run.ExitStatus, 0) << what << ": " << run.Err;
        EXPECT_EQ(run.Err, "") << what;
    }
    // Saves the picture with the options, shows it back as a PNG and reads that.
    test::ReadPicture roundTrip(const std::string& picture, std::vector<std::string> options = {}) {
        std::vector<std::string> save = {"save", path("out.kt9"), "--picture", picture};
        save.insert(save.end(), options.begin(), options.end());
        expectOk(test::runConv(save), "save " + picture);
        expectOk(test::runConv({"show", path("out.kt9"), "--png", path("back.png")}),
                 "show " + picture);
        return test::readPng(path("back.png"));
    }
    HeaderInfo savedInfo() {
        HeaderInfo info;
        EXPECT_FALSE(readInfo(path("out.kt9"), info));
        return info;
    }
    // ImageMagick's convert made the file.
    std::string convert(const std::vector<std::string>& arguments) {
        const test::RunOutput out = test::runProgram("/usr/bin/convert", arguments);
        EXPECT_EQ(out.ExitStatus, 0) << out.Err;
        return arguments.back().substr(arguments.back().find(':') + 1);
    }
    test::TempDir dir;
};

// Four colours in bands and a diagonal: every format holds them exactly.
test::RgbaPicture fourColours(unsigned width, unsigned height) {
    const std::vector<Rgb> colours = {{200, 30, 40}, {20, 160, 60}, {250, 250, 250}, {10, 20, 90}};
    test::RgbaPicture picture{width, height, {}};
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const Rgb& c = colours[(x / 5 + y / 3 + (x == y ? 1 : 0)) % colours.size()];
            picture.Samples.insert(picture.Samples.end(), {c.R, c.G, c.B, 255});
        }
    }
    return picture;
}

std::vector<Rgb> rgbOf(const test::RgbaPicture& picture) {
    std::vector<Rgb> pixels;
    for (std::size_t i = 0; i < picture.Samples.size(); i += 4)
        pixels.push_back({picture.Samples[i], picture.Samples[i + 1], picture.Samples[i + 2]});
    return pixels;
}

double psnr(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (const auto& [p, q] : {std::pair{a[i].R, b[i].R}, {a[i].G, b[i].G}, {a[i].B, b[i].B}})
            sum += (double(p) - q) * (double(p) - q);
    }
    const double mse = sum / (3.0 * double(a.size()));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ConvPicture, EveryCommonFormatComesInWithItsColours) {
    const test::RgbaPicture picture = fourColours(48, 30);
    test::writeRgbaPng(path("four.png"), picture);
    const std::vector<Rgb> expected = rgbOf(picture);
    struct Case {
        std::string file;
        std::vector<std::string>
            convert;      // how ImageMagick makes it from four.png; empty: four.png itself
        double lossless;  // 0: exact; else the least PSNR
    };
    const Case cases[] = {
        {path("four.png"), {}, 0},
        {path("indexed.png"), {"-type", "Palette", "PNG8:" + path("indexed.png")}, 0},
        {path("rgb16.png"), {"-depth", "16", "PNG48:" + path("rgb16.png")}, 0},
        {path("four.gif"), {"GIF:" + path("four.gif")}, 0},
        {path("four.bmp"), {"BMP3:" + path("four.bmp")}, 0},
        {path("four32.bmp"), {"-alpha", "on", "BMP:" + path("four32.bmp")}, 0},
        {path("four.webp"), {"-define", "webp:lossless=true", "WEBP:" + path("four.webp")}, 0},
        {path("four.tif"), {"-compress", "lzw", "TIFF:" + path("four.tif")}, 0},
        {path("four.jpg"), {"-quality", "95", "JPEG:" + path("four.jpg")}, 25},
    };
    for (const Case& c : cases) {
        if (!c.convert.empty()) {
            std::vector<std::string> arguments = {path("four.png")};
            arguments.insert(arguments.end(), c.convert.begin(), c.convert.end());
            convert(arguments);
        }
        const test::ReadPicture back = roundTrip(c.file);
        ASSERT_EQ(back.Width, 48u) << c.file;
        ASSERT_EQ(back.Height, 30u) << c.file;
        if (c.lossless == 0) {
            EXPECT_EQ(back.Pixels, expected) << c.file;
            EXPECT_EQ(savedInfo().PixelBits, 2u) << c.file;  // four colours: two bits, mode 4
        } else {
            EXPECT_GE(psnr(back.Pixels, expected), c.lossless) << c.file;
        }
    }
}

// Grey PNGs of 1, 2 and 4 bits come in with their levels as 8-bit intensities.
TEST_F(ConvPicture, LowDepthGreyPngsComeInWithTheirLevels) {
    for (const unsigned bits : {1u, 2u, 4u}) {
        const unsigned levels = 1u << bits;
        const unsigned step = 255 / (levels - 1);  // 255, 85, 17: what each level is in 8 bits
        test::RgbaPicture picture{32, 4, {}};
        std::vector<Rgb> expected;
        for (unsigned y = 0; y < 4; ++y) {
            for (unsigned x = 0; x < 32; ++x) {
                const auto grey = static_cast<std::uint8_t>(((x + y) % levels) * step);
                picture.Samples.insert(picture.Samples.end(), {grey, grey, grey, 255});
                expected.push_back({grey, grey, grey});
            }
        }
        test::writeRgbaPng(path("levels.png"), picture);
        const std::string file = path("grey" + std::to_string(bits) + ".png");
        convert({path("levels.png"), "-colorspace", "Gray", "-depth", std::to_string(bits),
                 "-define", "png:color-type=0", "-define", "png:bit-depth=" + std::to_string(bits),
                 "PNG:" + file});
        const test::RunOutput described =
            test::runProgram("/usr/bin/identify", {"-format", "%[png:IHDR.bit-depth-orig]", file});
        EXPECT_EQ(described.Out, std::to_string(bits))
            << "the test picture is not of " << bits << " bits";
        const test::ReadPicture back = roundTrip(file);
        EXPECT_EQ(back.Pixels, expected) << bits << " bits";
        EXPECT_EQ(savedInfo().PixelBits, bits == 1 ? 1u : bits == 2 ? 2u : 4u) << bits << " bits";
    }
}

// v x 255 / 65535: the same intensity in 8 bits, no gamma change.
TEST_F(ConvPicture, SixteenBitSamplesAreScaledWithoutAGammaChange) {
    for (const std::uint16_t value : {0x8080, 0x5555, 0xFFFF, 0x0000, 0x4000, 0xC0FF}) {
        test::writeGrey16Png(path("grey16.png"), 16, 4, value);
        const test::ReadPicture back = roundTrip(path("grey16.png"));
        ASSERT_FALSE(back.Pixels.empty());
        const Rgb got = back.Pixels.front();
        EXPECT_TRUE(got.R == got.G && got.G == got.B) << std::hex << value;
        EXPECT_NEAR(got.R, value / 257.0, 0.51) << std::hex << value;
    }
}

TEST_F(ConvPicture, TransparentPixelsAreLaidOnTheBackground) {
    // Opaque red, clear, half-clear blue: a row each.
    test::RgbaPicture picture{8, 3, {}};
    for (const std::array<std::uint8_t, 4> pixel :
         {std::array<std::uint8_t, 4>{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}}) {
        for (int x = 0; x < 8; ++x)
            picture.Samples.insert(picture.Samples.end(), pixel.begin(), pixel.end());
    }
    test::writeRgbaPng(path("alpha.png"), picture);
    // And an indexed PNG whose transparency is in its tRNS chunk.
    std::vector<std::uint8_t> rows;
    for (std::uint8_t row = 0; row < 3; ++row) rows.insert(rows.end(), 8, row);
    test::writeIndexedAlphaPng(path("trns.png"), 8, 3, rows,
                               {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {255, 0, 128});
    struct Case {
        std::vector<std::string> options;
        Rgb clear, half;
    };
    const Case cases[] = {
        {{}, {255, 255, 255}, {127, 127, 255}},
        {{"--background", "#102030"}, {0x10, 0x20, 0x30}, {8, 16, 152}},
        {{"--background", "black"}, {0, 0, 0}, {0, 0, 128}},
    };
    for (const std::string& file : {path("alpha.png"), path("trns.png")}) {
        for (const Case& c : cases) {
            const test::ReadPicture back = roundTrip(file, c.options);
            ASSERT_EQ(back.Pixels.size(), 24u);
            const std::string what = file + (c.options.empty() ? "" : " " + c.options[1]);
            EXPECT_EQ(back.Pixels[0], (Rgb{255, 0, 0})) << what;
            EXPECT_EQ(back.Pixels[8], c.clear) << what;
            for (const auto& [got, want] : {std::pair{back.Pixels[16].R, c.half.R},
                                            {back.Pixels[16].G, c.half.G},
                                            {back.Pixels[16].B, c.half.B}}) {
                EXPECT_NEAR(got, want, 2) << what;
            }
        }
    }
}

TEST_F(ConvPicture, LargePicturesAreScaledDownToFitTheDisplay) {
    // 1000 x 500 of many colours: mode 15, whose display holds 65,536 bytes.
    test::RgbaPicture wide{1000, 500, {}};
    for (unsigned y = 0; y < 500; ++y) {
        for (unsigned x = 0; x < 1000; ++x)
            wide.Samples.insert(wide.Samples.end(), {std::uint8_t(x / 4), std::uint8_t(y / 2),
                                                     std::uint8_t(x ^ y), 255});
    }
    test::writeRgbaPng(path("wide.png"), wide);
    struct Case {
        std::vector<std::string> options;
        unsigned width, height;
    };
    const Case cases[] = {
        {{}, 362, 181},                    // 2:1 and the most of 65,536 bytes
        {{"--fit", "200x200"}, 200, 100},  // the box asked for, the shape kept
        {{"--fit", "120x30"}, 60, 30},
        {{"--pixel-aspect", "display"},
         397,
         165},  // pixels 1.2 times as tall: 2.4 times as many across as down
        {{"--mode", "13"}, 1000, 500},  // four planes of 16 colours hold it as it is
        {{"--mode", "13", "--fit", "203x203"}, 200, 100},  // and their width is a multiple of 8
    };
    for (const Case& c : cases) {
        const test::ReadPicture back = roundTrip(path("wide.png"), c.options);
        const std::string what = c.options.empty() ? "default" : c.options[0] + " " + c.options[1];
        EXPECT_EQ(back.Width, c.width) << what;
        EXPECT_EQ(back.Height, c.height) << what;
    }
    const test::ConvRun refused =
        test::runConv({"save", path("no.kt9"), "--picture", path("wide.png"), "--no-fit"});
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_NE(refused.Err.find("1000x500"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find("--no-fit"), std::string::npos) << refused.Err;
    const test::ConvRun tooBig =
        test::runConv({"save", path("no.kt9"), "--picture", path("wide.png"), "--fit", "1000x500"});
    EXPECT_EQ(tooBig.ExitStatus, 1);
    EXPECT_NE(tooBig.Err.find("does not hold"), std::string::npos) << tooBig.Err;
    EXPECT_FALSE(fs::exists(dir.path("no.kt9")));
}

TEST_F(ConvPicture, ManyColoursAreReducedWithDitheringUnlessAskedNot) {
    // A grey ramp across, 256 levels.
    test::RgbaPicture ramp{256, 8, {}};
    for (unsigned y = 0; y < 8; ++y) {
        for (unsigned x = 0; x < 256; ++x)
            ramp.Samples.insert(ramp.Samples.end(),
                                {std::uint8_t(x), std::uint8_t(x), std::uint8_t(x), 255});
    }
    test::writeRgbaPng(path("ramp.png"), ramp);
    const auto changesInRow = [](const test::ReadPicture& picture, unsigned y) {
        unsigned changes = 0;
        for (unsigned x = 1; x < picture.Width; ++x)
            changes +=
                picture.Pixels[y * picture.Width + x] != picture.Pixels[y * picture.Width + x - 1];
        return changes;
    };
    const test::ReadPicture dithered = roundTrip(path("ramp.png"), {"--colours", "2"});
    EXPECT_EQ(savedInfo().PixelBits, 1u);
    EXPECT_EQ(ColourSet(dithered.Pixels.begin(), dithered.Pixels.end()).size(), 2u);
    EXPECT_GT(changesInRow(dithered, 4), 30u);
    const test::ReadPicture flat =
        roundTrip(path("ramp.png"), {"--colours", "2", "--dither", "none"});
    EXPECT_LE(changesInRow(flat, 4), 2u);

    // 4096 colours of a smooth picture: reduced to what mode 15 holds, and close to it.
    test::RgbaPicture many{64, 64, {}};
    for (unsigned y = 0; y < 64; ++y) {
        for (unsigned x = 0; x < 64; ++x)
            many.Samples.insert(many.Samples.end(), {std::uint8_t(x * 4), std::uint8_t(y * 4),
                                                     std::uint8_t(255 - x * 2 - y), 255});
    }
    test::writeRgbaPng(path("many.png"), many);
    const test::ReadPicture reduced = roundTrip(path("many.png"));
    EXPECT_LE(ColourSet(reduced.Pixels.begin(), reduced.Pixels.end()).size(), 256u);
    EXPECT_GE(psnr(reduced.Pixels, rgbOf(many)), 28.0);
    const test::ReadPicture sixteen = roundTrip(path("many.png"), {"--colours", "16"});
    EXPECT_LE(ColourSet(sixteen.Pixels.begin(), sixteen.Pixels.end()).size(), 16u);
    EXPECT_EQ(savedInfo().PixelBits, 4u);  // mode 13 for 16 colours, 64 pixels across
}

TEST_F(ConvPicture, TheStandardPaletteLeavesTheFileWithoutOne) {
    test::RgbaPicture many{64, 16, {}};
    for (unsigned i = 0; i < 64 * 16; ++i)
        many.Samples.insert(many.Samples.end(), {std::uint8_t(i * 3), std::uint8_t(i >> 2),
                                                 std::uint8_t(255 - i), 255});
    test::writeRgbaPng(path("many.png"), many);
    // The 16 colours of colour text screens, and black, cyan, magenta, white.
    const ColourSet sixteen = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                               {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                               {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                               {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    const ColourSet four = {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}};
    for (const auto& [mode, colours] : {std::pair{"13", sixteen}, {"4", four}}) {
        const test::ReadPicture back =
            roundTrip(path("many.png"), {"--mode", mode, "--palette", "standard"});
        const HeaderInfo info = savedInfo();
        EXPECT_EQ(info.PaletteKind, NoPalette) << mode;
        EXPECT_TRUE(info.Palette.empty()) << mode;
        const ColourSet used(back.Pixels.begin(), back.Pixels.end());
        EXPECT_TRUE(
            std::includes(colours.begin(), colours.end(), used.begin(), used.end(), RgbLess{}))
            << mode;
        EXPECT_GT(used.size(), 2u) << mode;
    }
}

TEST_F(ConvPicture, BadPicturesAreRefusedWithTheReason) {
    dir.write("text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    test::RgbaPicture picture = fourColours(16, 8);
    test::writeRgbaPng(path("ok.png"), picture);
    const test::Bytes whole = test::readFileBytes(path("ok.png"));
    dir.write(
        "cut.png",
        test::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"--picture", path("absent.png")}, "absent.png"},
        {{"--picture", path("text.png")},
         "text.png: not a picture of a format kt9conv takes (PNG, JPEG, GIF, BMP, WebP, TIFF)"},
        {{"--picture", path("cut.png")}, "cut.png"},
        {{"--picture", path("ok.png"), "--colours", "1"}, "--colours takes 2 to 256"},
        {{"--picture", path("ok.png"), "--fit", "wide"}, "--fit takes"},
        {{"--picture", path("ok.png"), "--background", "mauve"}, "--background takes"},
        {{"--picture", path("ok.png"), "--dither", "ordered"}, "--dither takes"},
        {{"--picture", path("ok.png"), "--palette", "rgb.bin"}, "--palette takes own or standard"},
        {{"--picture", path("ok.png"), "--planar", "--mode", "15"}, "--planar needs a plane mode"},
        {{"--raw", path("ok.png"), "--colours", "4"}, "goes with --picture"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"save", path("out.kt9")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const test::ConvRun run = test::runConv(arguments);
        EXPECT_EQ(run.ExitStatus, 1) << c.message;
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.message << " / " << run.Err;
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
    }
    EXPECT_FALSE(fs::exists(dir.path("out.kt9")));
}

}  // namespace
}  // namespace kt9
