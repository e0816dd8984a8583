// save --picture: the pictures people have, fitted to the display, their
// colours reduced, transparency and depth done right. Pictures are made at
// test time by libpng and by ImageMagick's convert.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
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
        {path("float.tif"),
         {"-depth", "32", "-define", "quantum:format=floating-point", "TIFF:" + path("float.tif")},
         0},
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

// gdk-pixbuf pads each row of three bands to a whole word: a picture 45
// pixels wide has rows of 136 bytes for its 135, which are packed as they come.
TEST_F(ConvPicture, PicturesWithPaddedRowsComeInWithTheirColours) {
    const test::RgbaPicture picture = fourColours(45, 30);
    test::writeRgbaPng(path("odd.png"), picture);
    const std::vector<Rgb> expected = rgbOf(picture);
    for (const std::string format : {"BMP3", "PPM"}) {
        const std::string file = path("odd." + format);
        convert({path("odd.png"), format + ":" + file});
        const test::ReadPicture back = roundTrip(file);
        ASSERT_EQ(back.Width, 45u) << format;
        ASSERT_EQ(back.Height, 30u) << format;
        EXPECT_EQ(back.Pixels, expected) << format;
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

// A smooth field with noise, thousands of colours: reduced, every palette entry is the mean of the
// pixels given it (the closest colour for them), and the whole is as close to the picture as
// pngquant's defaults make it, through the same quantizer: within a rounding of its colours
// (0.01 dB), mostly above.
TEST_F(ConvPicture, ReducedColoursAreTheMeansOfTheirPixelsAndNoWorseThanPngquants) {
    test::RgbaPicture noisy{96, 64, {}};
    std::uint32_t seed = 12345;
    const auto noisyValue = [&seed](unsigned smooth) {
        seed = seed * 1103515245u + 12345u;
        const int value = int(smooth) + int(seed >> 27) - 16;
        return std::uint8_t(std::clamp(value, 0, 255));
    };
    for (unsigned y = 0; y < noisy.Height; ++y) {
        for (unsigned x = 0; x < noisy.Width; ++x)
            noisy.Samples.insert(
                noisy.Samples.end(),
                {noisyValue(x * 2 + 30), noisyValue(y * 3 + 20), noisyValue(200 - x - y), 255});
    }
    test::writeRgbaPng(path("noisy.png"), noisy);
    const std::vector<Rgb> original = rgbOf(noisy);
    const bool havePngquant = fs::exists("/usr/bin/pngquant");
    for (const char* colours : {"256", "16", "4"}) {
        SCOPED_TRACE(colours);
        expectOk(test::runConv({"save", path("out.kt9"), "--picture", path("noisy.png"),
                                "--colours", colours}),
                 "save");
        Picture saved;
        ASSERT_FALSE(load(path("out.kt9"), saved));
        ASSERT_EQ(saved.Pixels.size(), original.size());
        struct Sum {
            unsigned R = 0, G = 0, B = 0, Pixels = 0;
        };
        std::vector<Sum> sums(saved.Palette.size());
        std::vector<Rgb> ours;
        for (std::size_t i = 0; i < original.size(); ++i) {
            ASSERT_LT(saved.Pixels[i], saved.Palette.size());
            Sum& sum = sums[saved.Pixels[i]];
            sum.R += original[i].R;
            sum.G += original[i].G;
            sum.B += original[i].B;
            ++sum.Pixels;
            ours.push_back(saved.Palette[saved.Pixels[i]]);
        }
        const auto mean = [](unsigned total, unsigned count) {
            return std::uint8_t(std::lround(double(total) / count));
        };
        for (std::size_t entry = 0; entry < sums.size(); ++entry) {
            const Sum& sum = sums[entry];
            if (sum.Pixels == 0) continue;
            const Rgb expected{mean(sum.R, sum.Pixels), mean(sum.G, sum.Pixels),
                               mean(sum.B, sum.Pixels)};
            EXPECT_EQ(saved.Palette[entry], expected) << "entry " << entry;
        }
        if (!havePngquant) continue;
        const test::RunOutput quant = test::runProgram(
            "/usr/bin/pngquant",
            {"--force", "--output", path("quant.png"), colours, path("noisy.png")});
        ASSERT_EQ(quant.ExitStatus, 0) << quant.Err;
        constexpr double RoundingDb = 0.01;
        EXPECT_GE(psnr(ours, original),
                  psnr(test::readPng(path("quant.png")).Pixels, original) - RoundingDb);
    }
    if (!havePngquant)
        GTEST_SKIP() << "pngquant is not installed: the comparison with it is not run";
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
        EXPECT_EQ(info.paletteKind(), NoPalette) << mode;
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
    dir.write("empty.png", {});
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
        {{"--picture", path("absent.png")}, "absent.png: file not found"},
        {{"--picture", dir.path("").string()}, ": is a folder"},
        {{"--picture", path("empty.png")}, "empty.png: empty file"},
        {{"--picture", path("ok.png"), "--frame", "0"}, "--frame counts from 1"},
        {{"--picture", path("ok.png"), "--frame", "2"},
         "ok.png: --frame 2: the picture has 1 frame"},
        {{"--picture", path("ok.png"), "--speed", "11"}, "--speed takes 1"},
        {{"--raw", path("ok.png"), "-v"}, "--verbose goes with --picture"},
        {{"--picture", path("text.png")},
         "text.png: not a picture of a format kt9conv takes (PNG, JPEG, GIF, BMP, ICO, WebP, "
         "TIFF, HEIC, AVIF, JPEG XL, PNM, PAM)"},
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

// Runs a program given whole, its exit status checked.
void run(const std::string& program, const std::vector<std::string>& arguments) {
    const test::RunOutput out = test::runProgram(program, arguments);
    ASSERT_EQ(out.ExitStatus, 0) << program << " " << arguments.front() << ": " << out.Err;
}

// The PSNR of two pictures as ImageMagick's compare measures it.
double comparePsnr(const std::string& a, const std::string& b) {
    const test::RunOutput out =
        test::runProgram("/usr/bin/compare", {"-metric", "PSNR", a, b, "null:"});
    return out.Err.find("inf") == 0 ? 99.0 : std::stod(out.Err);
}

// The mode is chosen from what the options ask, then the picture fitted once:
// a pixel more of width changes nothing, and what a mode holds decides it.
TEST_F(ConvPicture, TheModeIsChosenFromTheOptionsAndThePictureFittedOnce) {
    convert({"-size", "961x636", "-seed", "3", "plasma:fractal", path("p961.png")});
    convert({path("p961.png"), "-crop", "960x636+0+0", "+repage", path("p960.png")});
    convert({"-size", "5x5", "-seed", "4", "plasma:fractal", path("tiny.png")});
    convert({"-size", "3x5000", "gradient:red-blue", path("thin.png")});
    convert({"-size", "20x3000", "-seed", "5", "plasma:fractal", path("tall.png")});
    struct Case {
        std::string picture;
        std::vector<std::string> options;
        unsigned width, height, bits;
        std::string mode;  // as -v names it
    };
    const Case cases[] = {
        // Four planes of 16 colours hold w/8 x h bytes a plane: 111 x 588 fits 65,536, 112 x 594
        // not.
        {"p960.png", {"--colours", "16"}, 888, 588, 4, "mode 13"},
        {"p961.png", {"--colours", "16"}, 888, 588, 4, "mode 13"},
        // 640 across keeps the shape at 424 lines: 80 x 424 bytes a plane.
        {"p961.png", {"--colours", "16", "--fit", "640x480"}, 640, 424, 4, "mode 13"},
        // 5 across is no multiple of 8: a byte a pixel holds it as it is.
        {"tiny.png", {"--colours", "16"}, 5, 5, 8, "mode 15"},
        // 15,000 and 60,000 bytes: the display holds both as they are.
        {"thin.png", {}, 3, 5000, 8, "mode 15"},
        {"tall.png", {"--fit", "20x3000"}, 20, 3000, 8, "mode 15"},
        // Two colours: one bit, 8 pixels a byte; 961 x 636 needs 121 x 636 bytes, too many.
        {"p961.png", {"--colours", "2"}, 888, 588, 1, "mode 5"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> save = {"save", path("out.kt9"), "--picture", path(c.picture),
                                         "-v"};
        save.insert(save.end(), c.options.begin(), c.options.end());
        const test::ConvRun run = test::runConv(save);
        const std::string what = c.picture + (c.options.empty() ? "" : " " + c.options[1]);
        ASSERT_EQ(run.ExitStatus, 0) << what << ": " << run.Err;
        const HeaderInfo info = savedInfo();
        ASSERT_EQ(test::runConv({"show", path("out.kt9"), "--png", path("back.png")}).ExitStatus, 0)
            << what;
        const test::ReadPicture back = test::readPng(path("back.png"));
        EXPECT_EQ(back.Width, c.width) << what;
        EXPECT_EQ(back.Height, c.height) << what;
        EXPECT_EQ(info.PixelBits, c.bits) << what;
        EXPECT_NE(run.Err.find(c.mode + ", "), std::string::npos) << what << ": " << run.Err;
    }
}

// The modes a depth has are the library's: kt9conv weighs the same ones
// that the header reader's default chooses from. A small picture fits all of
// them as it is, so the first of two wins and is also the default mode.
TEST_F(ConvPicture, TheModesOfEachDepthAreTheLibrarys) {
    convert({"-size", "64x40", "-seed", "7", "plasma:fractal", path("small.png")});
    const struct {
        std::vector<std::string> options;
        unsigned bits;
        unsigned mode;
        std::string weighed;  // the two modes -v names, when there are two
    } cases[] = {
        {{"--colours", "2"}, 1, 5, ""},
        {{"--colours", "4"}, 2, 4, "of modes 4 and 9"},
        {{"--colours", "16"}, 4, 13, "of modes 13 and 15"},
        {{}, 8, 15, ""},
        {{"--planar", "--colours", "4"}, 2, 9, ""},
        {{"--planar", "--colours", "16"}, 4, 13, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> save = {"save", path("out.kt9"), "--picture", path("small.png"),
                                         "-v"};
        save.insert(save.end(), c.options.begin(), c.options.end());
        const std::string what = std::to_string(c.bits) + " bits, mode " + std::to_string(c.mode);
        const test::ConvRun run = test::runConv(save);
        ASSERT_EQ(run.ExitStatus, 0) << what << ": " << run.Err;
        const std::string told = "mode " + std::to_string(c.mode) + ", " + std::to_string(c.bits) +
                                 (c.bits == 1 ? " bit" : " bits");
        EXPECT_NE(run.Err.find(told), std::string::npos) << what << ": " << run.Err;
        if (c.weighed.empty()) {
            EXPECT_EQ(run.Err.find("of modes"), std::string::npos) << what << ": " << run.Err;
        } else {
            EXPECT_NE(run.Err.find(c.weighed), std::string::npos) << what << ": " << run.Err;
        }
        const HeaderInfo info = savedInfo();
        EXPECT_EQ(info.PixelBits, c.bits) << what;
        EXPECT_EQ(info.DefaultMode, c.mode) << what;
    }
}

// -v tells what was chosen and why; a refusal tells what would fit.
TEST_F(ConvPicture, VerboseTellsTheChoiceAndRefusalsWhatWouldFit) {
    test::writeRgbaPng(path("four.png"), fourColours(48, 30));
    const test::ConvRun told = test::runConv(
        {"save", path("out.kt9"), "--picture", path("four.png"), "-v", "--fit", "24x15"});
    ASSERT_EQ(told.ExitStatus, 0) << told.Err;
    for (const std::string part :
         {"four.png: PNG 48x30, 4 colours", "mode 4, 2 bits: 4 colours: 2 bits", "of modes 4 and 9",
          "size 24x15: the largest of its shape within --fit 24x15"}) {
        EXPECT_NE(told.Err.find(part), std::string::npos) << part << " / " << told.Err;
    }
    convert({"-size", "640x400", "-seed", "6", "plasma:fractal", path("wide.png")});
    const struct {
        std::vector<std::string> options;
        std::string message;
    } refusals[] = {
        // 256 colours take a byte a pixel: 323 x 202 is 65,246 bytes, 324 x 203 more than
        // 65,536; 16 colours take 4 planes of 80 x 400 bytes.
        {{"--no-fit"},
         "a picture of 640x400 pixels does not fit the display as it is: mode 15 (256 colours) "
         "holds 323x202 of its shape; --colours 16 allows it as it is in mode 13; leave out "
         "--no-fit to scale it"},
        {{"--fit", "640x400"},
         "--fit 640x400: the display does not hold the picture so: mode 15 (256 colours) holds "
         "323x202 of its shape; --colours 16 allows --fit 640x400 in mode 13"},
        // Two banks of 8,192 bytes: 101 lines of 81 bytes in each.
        {{"--mode", "4", "--no-fit"}, "mode 4 (4 colours) holds 323x202 of its shape; leave out"},
    };
    for (const auto& refusal : refusals) {
        std::vector<std::string> save = {"save", path("no.kt9"), "--picture", path("wide.png")};
        save.insert(save.end(), refusal.options.begin(), refusal.options.end());
        const test::ConvRun run = test::runConv(save);
        EXPECT_EQ(run.ExitStatus, 1) << refusal.message;
        EXPECT_NE(run.Err.find(refusal.message), std::string::npos) << run.Err;
    }
    EXPECT_FALSE(fs::exists(dir.path("no.kt9")));
}

// The size -v tells, at the start of its line "size WxH:".
std::string toldSize(const std::string& err) {
    const std::size_t at = err.find("kt9conv: size ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + std::string("kt9conv: size ").size();
    return err.substr(start, err.find(':', start) - start);
}

// A box holds what is made, however narrow the picture's shape; -v tells the
// size written, a picture turned by its Exif orientation too.
TEST_F(ConvPicture, FitBoxesHoldWhatIsMadeAndVerboseTellsTheSizeWritten) {
    convert({"-size", "4x3000", "gradient:red-blue", path("strip.png")});
    convert({"-size", "5x20", "-seed", "9", "plasma:fractal", path("five.png")});
    convert({"-size", "60x20", "-seed", "8", "plasma:fractal", "-quality", "90",
             "JPEG:" + path("wide.jpg")});
    const std::vector<std::uint8_t> jpeg = test::readFileBytes(dir.path("wide.jpg"));
    struct Case {
        std::string picture;
        std::vector<std::string> options;
        unsigned width, height;
        std::string reason;  // a part of -v's size line
    };
    std::vector<Case> cases{
        // 4 across to 3000 down is 750 lines a pixel of width: one pixel, the box's height.
        {"strip.png", {"--fit", "320x200"}, 1, 200, "squeezed to the box's height"},
        {"strip.png", {"--fit", "100x100"}, 1, 100, "750 pixels tall at 1 wide"},
        // Four planes store 8 pixels a byte: the narrowest is 8 across.
        {"strip.png", {"--fit", "320x200", "--planar", "--colours", "16"}, 8, 200, "6000 pixels"},
        {"strip.png", {"--fit", "4x4000"}, 4, 3000, "the largest of its shape within"},
        // Of modes 13 and 15, the one that keeps the shape, or squeezes it least.
        {"strip.png", {"--fit", "320x200", "--colours", "16"}, 1, 200, "squeezed"},
        {"five.png", {"--fit", "20x20", "--colours", "16"}, 5, 20, "the largest of its shape"},
    };
    // Exif orientations 1 to 4 keep the 60x20 upright, 5 to 8 turn it to
    // 20x60; --fit 20x60 gives 20x7 (20 x 20/3, rounded) and 20x60, --fit
    // 60x20 60x20 and 6x18 (7 across would be 21 down).
    for (std::uint8_t orientation = 1; orientation <= 8; ++orientation) {
        std::vector<std::uint8_t> turned = jpeg;
        const std::vector<std::uint8_t> exif{
            0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I',         'I', 42, 0, 8, 0, 0, 0,
            1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, orientation, 0,   0,  0, 0, 0, 0, 0};
        turned.insert(turned.begin() + 2, exif.begin(), exif.end());
        const std::string name = "turned" + std::to_string(orientation) + ".jpg";
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(turned.data()),
                   static_cast<std::streamsize>(turned.size()));
        const bool quarter = orientation >= 5;
        cases.push_back({name, {"--fit", "20x60"}, 20, quarter ? 60u : 7u, "within --fit 20x60"});
        cases.push_back({name,
                         {"--fit", "60x20"},
                         quarter ? 6u : 60u,
                         quarter ? 18u : 20u,
                         "within --fit 60x20"});
    }
    for (const Case& c : cases) {
        std::vector<std::string> save = {"save", path("out.kt9"), "--picture", path(c.picture),
                                         "-v"};
        save.insert(save.end(), c.options.begin(), c.options.end());
        const std::string what = c.picture + " " + c.options[1];
        const test::ConvRun run = test::runConv(save);
        ASSERT_EQ(run.ExitStatus, 0) << what << ": " << run.Err;
        ASSERT_EQ(test::runConv({"show", path("out.kt9"), "--png", path("back.png")}).ExitStatus, 0)
            << what;
        const test::ReadPicture back = test::readPng(path("back.png"));
        EXPECT_EQ(back.Width, c.width) << what;
        EXPECT_EQ(back.Height, c.height) << what;
        EXPECT_EQ(toldSize(run.Err), std::to_string(back.Width) + "x" + std::to_string(back.Height))
            << what << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.reason), std::string::npos) << what << ": " << run.Err;
    }
}

// Colours that need fewer bits than the mode chosen stores: -v says the mode
// preferred for them, why it was not taken, and the palette of the depth
// written.
TEST_F(ConvPicture, VerboseTellsWhyADepthIsStoredInMoreBits) {
    convert({"-size", "5x5", "-seed", "4", "plasma:fractal", path("five.png")});
    const test::ConvRun run = test::runConv(
        {"save", path("out.kt9"), "--picture", path("five.png"), "-v", "--colours", "16"});
    ASSERT_EQ(run.ExitStatus, 0) << run.Err;
    const HeaderInfo info = savedInfo();
    EXPECT_EQ(info.PixelBits, 8u);
    EXPECT_EQ(info.Palette.size(), 256u);
    for (const std::string part :
         {"mode 15, 8 bits: --colours 16: 4 bits; of modes 13 and 15 the one that holds the most "
          "of it, mode 15, stores them in 8 bits a pixel (mode 13 holds none of it at a width of "
          "5, not a multiple of 8)",
          "kt9conv: 16 colours, in a palette of 256 entries as 8 bits have, the rest black"}) {
        EXPECT_NE(run.Err.find(part), std::string::npos) << part << " / " << run.Err;
    }
}

// One resample from the original to the final size: text and lines as sharp
// as ImageMagick's single Lanczos resize makes them. Grey pictures keep at
// most 256 colours, so no colour reduction stands between the two.
TEST_F(ConvPicture, LargePicturesAreResampledOnceFromTheOriginal) {
    const std::vector<std::string> drawing = {"-size",
                                              "1200x900",
                                              "xc:white",
                                              "-stroke",
                                              "black",
                                              "-draw",
                                              "line 0,0 1199,899",
                                              "-draw",
                                              "line 100,0 100,899",
                                              "-draw",
                                              "line 0,450 1199,450",
                                              "-fill",
                                              "black",
                                              "-pointsize",
                                              "40",
                                              "-draw",
                                              "text 100,200 'The quick brown fox jumps'",
                                              "-colorspace",
                                              "gray"};
    std::vector<std::string> png = drawing;
    png.push_back(path("shot.png"));
    convert(png);
    // A JPEG of 3200 x 2400: shrunk on load by 2 (1600 x 1200, at least three times the final
    // size; shrunk by 4 it measured 51.2 dB). The PNG resampled twice measured 48.8 dB.
    convert({path("shot.png"), "-filter", "Lanczos", "-resize", "3200x2400", "-quality", "95",
             path("shot.jpg")});
    for (const auto& [picture, least] : {std::pair{"shot.png", 50.0}, {"shot.jpg", 51.7}}) {
        const test::ReadPicture back = roundTrip(path(picture));
        ASSERT_EQ(back.Width, 295u) << picture;  // 295 x 221 bytes: the most of 65,536 at 4:3
        ASSERT_EQ(back.Height, 221u) << picture;
        convert({path(picture), "-filter", "Lanczos", "-resize", "295x221!", path("ref.png")});
        EXPECT_GE(comparePsnr(path("ref.png"), path("back.png")), least) << picture;
    }
}

// Colours through the picture's own profile, as a colour-managed reference
// has them; CMYK without a profile as ImageMagick turns it into RGB.
TEST_F(ConvPicture, ColourProfilesAreAppliedAndCmykIsTurnedIntoRgb) {
    const std::string profiles = "/usr/share/color/icc/ghostscript/";
    convert({"-size", "160x100", "-seed", "8", "plasma:fractal", "-blur", "0x2", path("src.png")});
    // A wide-gamut (ROMM) JPEG and its sRGB reference, both by ImageMagick's colour management.
    convert({path("src.png"), "-profile", profiles + "srgb.icc", "-profile",
             profiles + "rommrgb.icc", "-quality", "95", path("romm.jpg")});
    convert({path("romm.jpg"), "-profile", profiles + "srgb.icc", path("romm-ref.png")});
    convert({path("romm.jpg"), "+profile", "*", path("romm-bare.jpg")});
    convert({path("src.png"), "-colorspace", "CMYK", "-quality", "95", path("cmyk.jpg")});
    convert({path("cmyk.jpg"), "-colorspace", "sRGB", path("cmyk-ref.png")});
    convert({path("src.png"), "-profile", profiles + "srgb.icc", "-profile",
             profiles + "default_cmyk.icc", "-quality", "95", path("cmykp.jpg")});
    convert({path("cmykp.jpg"), "-profile", profiles + "srgb.icc", path("cmykp-ref.png")});
    // A CMYK profile of a perceptual table alone (Ghostscript's), its
    // reference by lcms's own JPEG reader, which takes the intent a profile has.
    convert({path("src.png"), "-profile", profiles + "srgb.icc", "-profile",
             profiles + "ps_cmyk.icc", "-quality", "95", path("pscmyk.jpg")});
    const test::RunOutput managed =
        test::runProgram("/usr/bin/jpgicc", {"-q100", path("pscmyk.jpg"), path("pscmyk-ref.jpg")});
    ASSERT_EQ(managed.ExitStatus, 0) << managed.Err;
    convert({path("pscmyk-ref.jpg"), path("pscmyk-ref.png")});
    // The reduction to 256 colours alone costs about 32 dB on this picture.
    const struct {
        std::string picture, reference;
        double least;
    } cases[] = {{"romm.jpg", "romm-ref.png", 30},
                 {"cmyk.jpg", "cmyk-ref.png", 30},
                 {"cmykp.jpg", "cmykp-ref.png", 30},
                 {"pscmyk.jpg", "pscmyk-ref.png", 30}};
    for (const auto& c : cases) {
        roundTrip(path(c.picture));
        EXPECT_GE(comparePsnr(path(c.reference), path("back.png")), c.least) << c.picture;
    }
    // Without its profile the same JPEG is far from the reference.
    roundTrip(path("romm-bare.jpg"));
    EXPECT_LT(comparePsnr(path("romm-ref.png"), path("back.png")), 25) << "romm-bare.jpg";
}

// An animation's frames and a document's pages: the first taken with a
// warning, or the one asked for.
TEST_F(ConvPicture, FramesAndPagesAreWarnedOfAndTakenByNumber) {
    convert({"-size", "40x30", "xc:#C81E28", "xc:#149A3C", "xc:#0A1464", "-loop", "0",
             path("anim.gif")});
    convert({"-size", "40x30", "xc:#C81E28", "xc:#149A3C", path("pages.tif")});
    const struct {
        std::string picture;
        std::vector<std::string> options;
        Rgb colour;
        std::string warning;
    } cases[] = {
        {"anim.gif", {}, {0xC8, 0x1E, 0x28}, "anim.gif: 3 frames, the first taken (--frame N"},
        {"anim.gif", {"--frame", "3"}, {0x0A, 0x14, 0x64}, ""},
        {"pages.tif", {"--page", "2"}, {0x14, 0x9A, 0x3C}, ""},
        {"pages.tif", {}, {0xC8, 0x1E, 0x28}, "pages.tif: 2 frames"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> save = {"save", path("out.kt9"), "--picture", path(c.picture)};
        save.insert(save.end(), c.options.begin(), c.options.end());
        const test::ConvRun run = test::runConv(save);
        ASSERT_EQ(run.ExitStatus, 0) << run.Err;
        if (c.warning.empty()) {
            EXPECT_EQ(run.Err, "") << c.picture;
        } else {
            EXPECT_NE(run.Err.find("kt9conv: warning: "), std::string::npos) << run.Err;
            EXPECT_NE(run.Err.find(c.warning), std::string::npos) << run.Err;
        }
        ASSERT_EQ(test::runConv({"show", path("out.kt9"), "--png", path("back.png")}).ExitStatus,
                  0);
        const test::ReadPicture back = test::readPng(path("back.png"));
        ASSERT_FALSE(back.Pixels.empty());
        EXPECT_EQ(back.Pixels[0], c.colour) << c.picture << " " << c.options.size();
    }
    const test::ConvRun beyond =
        test::runConv({"save", path("out.kt9"), "--picture", path("anim.gif"), "--frame", "4"});
    EXPECT_EQ(beyond.ExitStatus, 1);
    EXPECT_NE(beyond.Err.find("--frame 4: the picture has 3 frames"), std::string::npos)
        << beyond.Err;
}

// Phone pictures (HEIC, AVIF), JPEG XL, netpbm's and icons, made by libvips's
// and ImageMagick's own commands.
TEST_F(ConvPicture, PhoneJpegXlNetpbmAndIconPicturesComeIn) {
    const test::RgbaPicture picture = fourColours(48, 30);
    test::writeRgbaPng(path("four.png"), picture);
    const std::vector<Rgb> expected = rgbOf(picture);
    const struct {
        std::string file, program;  // made from four.png by vips copy or convert
        double least;               // 0: exact
    } cases[] = {
        {"four.heic[Q=95]", "vips", 28},   {"four.avif[Q=95]", "vips", 28},
        {"four.jxl[lossless]", "vips", 0}, {"four.ppm", "convert", 0},
        {"four.ico", "convert", 0},
    };
    for (const auto& c : cases) {
        const std::string file = path(c.file);
        if (c.program == "vips") {
            run("/usr/bin/vips", {"copy", path("four.png"), file});
        } else {
            convert({path("four.png"), file});
        }
        const std::string made = file.substr(0, file.find('['));
        const test::ReadPicture back = roundTrip(made);
        ASSERT_EQ(back.Width, 48u) << made;
        ASSERT_EQ(back.Height, 30u) << made;
        if (c.least == 0) {
            EXPECT_EQ(back.Pixels, expected) << made;
        } else {
            EXPECT_GE(psnr(back.Pixels, expected), c.least) << made;
        }
    }
    // A phone's HEIF too large to decode whole: its own thumbnail stands in, with a warning.
    convert({"-size", "1800x1200", "-seed", "4", "plasma:fractal", path("big.png")});
    run("/usr/bin/heif-enc",
        {"-q", "50", "-t", "320", "-o", path("thumbed.heic"), path("big.png")});
    run("/usr/bin/heif-enc", {"-q", "50", "-o", path("whole.heic"), path("big.png")});
    const test::ConvRun thumbed =
        test::runConv({"save", path("out.kt9"), "--picture", path("thumbed.heic")});
    EXPECT_EQ(thumbed.ExitStatus, 0) << thumbed.Err;
    EXPECT_NE(thumbed.Err.find("too large to decode whole; its thumbnail of 320x212 taken"),
              std::string::npos)
        << thumbed.Err;
    const test::ConvRun whole =
        test::runConv({"save", path("out.kt9"), "--picture", path("whole.heic")});
    EXPECT_EQ(whole.ExitStatus, 1);
    EXPECT_NE(whole.Err.find("a HEIF of 1800x1200 pixels, which its decoder holds whole in 24.7 "
                             "MiB; at most 24.0 MiB are taken"),
              std::string::npos)
        << whole.Err;
    // A bitmap of netpbm's: black and white.
    convert({path("four.png"), "-threshold", "50%", "-monochrome", path("four.pbm")});
    const test::ReadPicture bitmap = roundTrip(path("four.pbm"));
    EXPECT_EQ(ColourSet(bitmap.Pixels.begin(), bitmap.Pixels.end()),
              (ColourSet{{0, 0, 0}, {255, 255, 255}}));
    EXPECT_EQ(savedInfo().PixelBits, 1u);
}

// A PAM of width x height: its header as netpbm's programs write it, then
// the samples, a pixel's depth of them at a time from the top left, each two
// bytes (the high first) where maxval passes 255.
test::Bytes pamOf(unsigned width, unsigned height, unsigned depth, unsigned maxval,
                  const std::string& tupleType, const std::vector<unsigned>& samples) {
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) + "\nDEPTH " + std::to_string(depth) +
                               "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tupleType +
                               "\nENDHDR\n";
    test::Bytes pam(header.begin(), header.end());
    for (const unsigned sample : samples) {
        if (maxval > 255) pam.push_back(static_cast<std::uint8_t>(sample >> 8));
        pam.push_back(static_cast<std::uint8_t>(sample));
    }
    return pam;
}

// Samples of many colours, each within maxval; with alpha, the last of a
// pixel's in bands clear, half and opaque.
std::vector<unsigned> pamSamples(unsigned width, unsigned height, unsigned depth, unsigned maxval,
                                 bool alpha) {
    std::vector<unsigned> samples;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            for (unsigned plane = 0; plane < depth; ++plane) {
                const std::uint32_t mixed = (x * 37u + y * 91u + plane * 53u) * 2654435761u;
                samples.push_back(alpha && plane == depth - 1 ? (x / 6 % 3) * maxval / 2
                                                              : (mixed >> 8) % (maxval + 1));
            }
        }
    }
    return samples;
}

// PAM of each tuple type, 8 and 16 bits, with and without transparency,
// comes in as the same picture does as ImageMagick writes it in PNG: the
// files made are the same bytes, one file at a time and in a batch alike.
// A MAXVAL of neither 255 nor 65535 is scaled as netpbm's pamdepth scales
// it to one of those.
TEST_F(ConvPicture, PamOfEveryTupleTypeComesInAsThePngOfItsPixelsDoes) {
    constexpr unsigned Width = 40, Height = 30;
    const struct {
        std::string type;
        unsigned depth, maxval;
        unsigned reference;  // 0: ImageMagick's PNG of it; else pamdepth's PAM of this MAXVAL
    } cases[] = {
        {"RGB", 3, 255, 0},
        {"RGB_ALPHA", 4, 255, 0},
        {"GRAYSCALE", 1, 255, 0},
        {"GRAYSCALE_ALPHA", 2, 255, 0},
        {"BLACKANDWHITE", 1, 1, 0},
        {"BLACKANDWHITE_ALPHA", 2, 1, 0},
        {"RGB", 3, 65535, 0},
        {"RGB_ALPHA", 4, 65535, 0},
        {"GRAYSCALE", 1, 65535, 0},
        {"RGB", 3, 1000, 65535},
        {"GRAYSCALE_ALPHA", 2, 15, 255},
    };
    fs::create_directories(dir.path("pams"));
    std::vector<std::pair<std::string, test::Bytes>> made;  // name in pams/, one file's KT9
    for (const auto& c : cases) {
        const std::string name = c.type + "-" + std::to_string(c.maxval);
        const bool alpha = c.type.find("_ALPHA") != std::string::npos;
        dir.write("pams/" + name + ".pam",
                  pamOf(Width, Height, c.depth, c.maxval, c.type,
                        pamSamples(Width, Height, c.depth, c.maxval, alpha)));
        const std::string pam = path("pams/" + name + ".pam");
        std::string reference = path(name + ".png");
        if (c.reference == 0) {
            convert({pam, reference});
        } else {
            const test::RunOutput deeper = test::runProgram(
                "/bin/sh", {"-c", "pamdepth " + std::to_string(c.reference) + " '" + pam + "'"});
            ASSERT_EQ(deeper.ExitStatus, 0) << deeper.Err;
            reference =
                dir.write(name + "-deeper.pam", test::Bytes(deeper.Out.begin(), deeper.Out.end()));
        }
        expectOk(test::runConv({"save", path(name + ".kt9"), "--picture", pam}), pam);
        expectOk(test::runConv({"save", path("reference.kt9"), "--picture", reference}), reference);
        const test::Bytes fromPam = test::readFileBytes(path(name + ".kt9"));
        EXPECT_EQ(fromPam, test::readFileBytes(path("reference.kt9"))) << name;
        made.emplace_back(name, fromPam);
    }
    const test::ConvRun batch =
        test::runConv({"save", "--picture", path("pams"), "-r", "--out-dir", path("batch")});
    EXPECT_EQ(batch.ExitStatus, 0) << batch.Err;
    for (const auto& [name, bytes] : made)
        EXPECT_EQ(test::readFileBytes(path("batch/" + name + ".kt9")), bytes) << name;
}

// Without a palette of its own a line is counted in bytes: the width is kept
// to whole bytes, or the picture refused with the reason.
TEST_F(ConvPicture, WidthsWithoutAPaletteFillWholeBytes) {
    test::writeRgbaPng(path("13x5.png"), fourColours(13, 5));
    const test::RgbaPicture dot{1, 1, {255, 255, 255, 255}};
    test::writeRgbaPng(path("dot.png"), dot);
    const test::ReadPicture back = roundTrip(path("13x5.png"), {"--palette", "standard"});
    EXPECT_EQ(back.Width, 12u);  // 4 pixels a byte at 2 bits
    EXPECT_EQ(back.Height, 5u);
    const HeaderInfo info = savedInfo();
    EXPECT_EQ(info.PixelBits, 2u);
    EXPECT_EQ(info.LinePixels, 3u);  // bytes
    const struct {
        std::string picture;
        std::string message;
    } refusals[] = {
        {"13x5.png",
         "mode 4 (4 colours) holds 12x5 of its shape, whose widths are a multiple of 4 pixels "
         "without a palette of its own"},
        {"dot.png",
         "no size of its shape fits mode 5 (2 colours), whose widths are a multiple of 8 pixels "
         "without a palette of its own"},
    };
    for (const auto& refusal : refusals) {
        const test::ConvRun run =
            test::runConv({"save", path("no.kt9"), "--picture", path(refusal.picture), "--palette",
                           "standard", "--no-fit"});
        EXPECT_EQ(run.ExitStatus, 1) << refusal.picture;
        EXPECT_NE(run.Err.find(refusal.message), std::string::npos) << run.Err;
    }
    EXPECT_FALSE(fs::exists(dir.path("no.kt9")));
}

// Small hostile pictures, made here: each refused from its header, within
// the memory and time every input is held to, also under a 128 MiB limit on
// the address space.
TEST_F(ConvPicture, PictureBombsAreRefusedFromTheirHeader) {
    const struct {
        std::string file;
        std::vector<std::string> make;  // by vips
        std::string message;
    } cases[] = {
        {"bomb.webp", {"black", path("bomb.webp[lossless]"), "7200", "7200"}, "7200x7200"},
        {"interlaced.png",
         {"black", path("interlaced.png[interlace]"), "3000", "3000", "--bands", "4"},
         "which its decoder holds whole"},
        {"bomb.gif", {"black", path("bomb.gif"), "5000", "5000"}, "which its decoder holds whole"},
        {"progressive.jpg",
         {"black", path("progressive.jpg[interlace,Q=50]"), "14000", "14000", "--bands", "3"},
         "which its decoder holds whole"},
        {"wide.png",
         {"black", path("wide.png"), "800000", "2", "--bands", "3"},
         "whose lines take 2.3 MiB each"},
    };
    for (const auto& c : cases) {
        run("/usr/bin/vips", c.make);
        const test::ConvRun measured =
            test::runConv({"save", path("out.kt9"), "--picture", path(c.file)});
        EXPECT_EQ(measured.ExitStatus, 1) << c.file << ": " << measured.Err;
        EXPECT_NE(measured.Err.find(c.message), std::string::npos) << measured.Err;
        // The sanitizers' shadow memory makes these figures meaningless, and takes
        // more address space than any limit here.
        if (KT9_SANITIZED) continue;
        EXPECT_LE(measured.PeakKiB, 64 * 1024) << c.file;
        EXPECT_LE(measured.CpuSeconds, 2.0) << c.file;
        for (const std::string limit : {"--as=1073741824", "--as=134217728"}) {
            const test::RunOutput out =
                test::runProgram("/usr/bin/prlimit", {limit, "--cpu=2", KT9CONV_PATH, "save",
                                                      path("out.kt9"), "--picture", path(c.file)});
            EXPECT_EQ(out.ExitStatus, 1) << c.file << " " << limit << ": " << out.Err;
            EXPECT_NE(out.Err.find(c.message), std::string::npos) << out.Err;
        }
    }
    EXPECT_FALSE(fs::exists(dir.path("out.kt9")));
    // Large pictures within the limits, under 128 MiB of address space (most of
    // it the libraries'): a picture or a refusal with its reason, never a crash.
    run("/usr/bin/vips", {"black", path("grey.png"), "12288", "4000"});
    run("/usr/bin/vips", {"black", path("colour.tif"), "4096", "8000", "--bands", "3"});
    for (const std::string file : {"grey.png", "colour.tif"}) {
        if (KT9_SANITIZED) break;
        const test::RunOutput out = test::runProgram(
            "/usr/bin/prlimit",
            {"--as=134217728", KT9CONV_PATH, "save", path("big.kt9"), "--picture", path(file)});
        EXPECT_TRUE(out.ExitStatus == 0 || out.ExitStatus == 1) << file << ": " << out.Err;
        if (out.ExitStatus == 1) {
            EXPECT_NE(out.Err.find("at most"), std::string::npos) << out.Err;
        }
    }
}

}  // namespace
}  // namespace kt9
