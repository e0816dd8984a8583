// The export's choices and their words: the depths and layouts offered are
// those the display shows and a file stores, and the mode and size told are
// what kt9conv -v tells for the same picture, kt9conv run here on a PNG of it.
#include "export_choices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace {

// The lines of kt9conv -v that tell the mode and the size, without the
// program's name; or the reason it refused.
std::string toldByKt9conv(const std::vector<std::string>& arguments) {
    const kt9::test::ConvRun run = kt9::test::runConv(arguments);
    const std::string prefix = "kt9conv: ";
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < run.Err.size();) {
        const std::size_t end = run.Err.find('\n', start);
        lines.push_back(run.Err.substr(start, end - start));
        start = end == std::string::npos ? run.Err.size() : end + 1;
    }
    if (run.ExitStatus != 0) {
        // "kt9conv: FILE: why"
        const std::string& last = lines.back();
        return last.substr(last.find(": ", prefix.size()) + 2);
    }
    if (lines.size() < 3) return run.Err;
    return lines[1].substr(prefix.size()) + "\n" + lines[2].substr(prefix.size());
}

TEST(ExportChoices, TheDepthsOfferedAreThoseOfTheDisplayModes) {
    EXPECT_EQ(kt9gimp::offeredDepths(1), (std::vector<unsigned>{1, 2, 4, 8}));
    EXPECT_EQ(kt9gimp::offeredDepths(3), (std::vector<unsigned>{4, 8}));
    EXPECT_EQ(kt9gimp::offeredDepths(5), (std::vector<unsigned>{8}));
    EXPECT_EQ(kt9gimp::whyDepthsLeftOut(1, 2), "3, 5, 6 and 7 bits: no display mode shows them");
    EXPECT_EQ(kt9gimp::whyDepthsLeftOut(3, 5),
              "1 and 2 bits: fewer colours than the colour map's 5; 3, 5, 6 and 7 bits: no "
              "display mode shows them");
    EXPECT_EQ(kt9gimp::whyDepthsLeftOut(2, 3),
              "1 bit: fewer colours than the colour map's 3; 3, 5, 6 and 7 bits: no display mode "
              "shows them");
    EXPECT_EQ(kt9gimp::firstOfferedDepth(3), 4u);
    EXPECT_EQ(kt9gimp::firstOfferedDepth(2), 2u);
}

TEST(ExportChoices, PlanesOnlyWhereAFileStoresThemAndAPlaneModeShowsThem) {
    const struct {
        unsigned Width, Depth;
        std::string Why;  // a part of it; empty: planar offered
    } cases[] = {
        {16, 1, ""},
        {16, 2, ""},
        {16, 4, ""},
        {64, 0, ""},
        {13, 4, "a planar line must be a multiple of 8 pixels"},
        {13, 0, "a planar line must be a multiple of 8 pixels"},
        {16, 8, "no display mode shows 8 planes: a plane mode has at most 4"},
    };
    for (const auto& c : cases) {
        const std::string why = kt9gimp::whyNotPlanar(c.Width, c.Depth);
        if (c.Why.empty()) {
            EXPECT_EQ(why, "") << c.Width << " wide, " << c.Depth << " bits";
        } else {
            EXPECT_NE(why.find(c.Why), std::string::npos)
                << c.Width << " wide, " << c.Depth << " bits: " << why;
        }
    }
}

// An indexed picture at a depth is told as kt9conv tells a PNG of as many
// colours as its palette holds, not resized; where kt9conv would store more
// bits than the depth chosen, a line more names the mode that shows it.
TEST(ExportChoices, AnIndexedPictureIsToldAsKt9convTellsIt) {
    const kt9::test::TempDir dir;
    const struct {
        unsigned Width, Height, Depth;
        bool Planar;
        std::string Saved;  // the line more, if any
    } cases[] = {
        {32, 8, 2, false, ""},
        {32, 8, 4, false, ""},
        {64, 40, 4, true, ""},
        {16, 16, 8, false, ""},
        {16, 5, 1, false, ""},
        {640, 400, 8, false, ""},
        // Mode 13 takes whole bytes across: a 4-bit picture 13 wide is shown in mode 15.
        {13, 7, 4, false, "\nsaved at 4 bits a pixel as chosen, which mode 15 shows"},
        // One plane is shown in mode 9, of two.
        {16, 5, 1, true, "\nsaved at 1 bit a pixel as chosen, which mode 9 shows"},
    };
    for (const auto& c : cases) {
        const unsigned colours = 1u << c.Depth;
        std::vector<kt9::Rgb> palette;
        for (unsigned i = 0; i < colours; ++i)
            palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
        std::vector<std::uint8_t> indices;
        for (unsigned i = 0; i < c.Width * c.Height; ++i)
            indices.push_back(std::uint8_t(i % colours));
        const std::string png = dir.path("indexed.png").string();
        kt9::test::writeIndexedPng(png, c.Width, c.Height, indices, palette);
        std::vector<std::string> arguments{
            "save",      dir.path("out.kt9").string(), "--picture", png, "-v", "--no-fit",
            "--colours", std::to_string(colours)};
        if (c.Planar) arguments.push_back("--planar");
        EXPECT_EQ(kt9gimp::describeIndexedFit(c.Width, c.Height, c.Depth, c.Planar),
                  toldByKt9conv(arguments) + c.Saved)
            << c.Width << "x" << c.Height << ", " << c.Depth << " bits";
    }
}

// A converted image is told as kt9conv tells the same pixels with the same options.
TEST(ExportChoices, AConvertedImageIsToldAsKt9convTellsIt) {
    const kt9::test::TempDir dir;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> level(0, 255);
    const struct {
        unsigned Width, Height, Colours;  // at most these many colours; 0: all
        std::vector<std::string> Options;
        unsigned Depth;
        bool Planar;
    } cases[] = {{64, 40, 0, {}, 0, false},
                 {64, 40, 0, {"--colours", "16"}, 4, false},
                 {64, 40, 0, {"--colours", "16", "--planar"}, 4, true},
                 {13, 7, 5, {}, 0, false},
                 {400, 300, 0, {}, 0, false},
                 {13, 7, 0, {"--colours", "16"}, 4, false}};
    for (const auto& c : cases) {
        kt9::test::RgbaPicture picture{c.Width, c.Height, {}};
        for (unsigned i = 0; i < c.Width * c.Height; ++i) {
            const int seed = c.Colours == 0 ? level(random) : static_cast<int>(i % c.Colours) * 50;
            picture.Samples.insert(
                picture.Samples.end(),
                {std::uint8_t(seed), std::uint8_t(c.Colours == 0 ? level(random) : seed),
                 std::uint8_t(c.Colours == 0 ? level(random) : 255 - seed), 255});
        }
        const std::string png = dir.path("rgb.png").string();
        kt9::test::writeRgbaPng(png, picture);
        std::vector<std::string> arguments{"save", dir.path("out.kt9").string(), "--picture", png,
                                           "-v"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        kt9::ConvertOptions options;
        options.Planar = c.Planar;
        if (c.Depth != 0) options.Colours = 1u << c.Depth;
        const kt9::RgbImage image{c.Width, c.Height, 4, picture.Samples, 0};
        // GIMP stores the depth chosen, where kt9conv stores its mode's.
        const std::string saved = c.Width % 8 != 0 && c.Depth == 4
                                      ? "\nsaved at 4 bits a pixel as chosen, which mode 15 shows"
                                      : "";
        EXPECT_EQ(kt9gimp::describeConvertedFit(image, options, c.Depth),
                  toldByKt9conv(arguments) + saved)
            << c.Width << "x" << c.Height;
    }
}

}  // namespace
