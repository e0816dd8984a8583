// show --png: the PNG's rows take the fewest bits that index the palette, and
// hold exactly the picture's pixels, whatever the width; read back by libpng.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

constexpr std::size_t BitDepthAt = 24;  // in the file: signature, IHDR's length, type, size

TEST(ConvPng, RowsTakeTheFewestBitsAndHoldEveryPixel) {
    test::TempDir dir;
    struct Case {
        unsigned colours, width, height;
        int bits;
    };
    // Odd widths of 1 and 2 bits end their rows within a byte; a picture of
    // up to 16 colours too wide for the 4-bit display is kept in 8 bits.
    const Case cases[] = {{2, 13, 5, 1},    {3, 7, 3, 2},    {4, 9, 4, 2},      {5, 24, 6, 4},
                          {16, 40, 9, 4},   {16, 37, 9, 8},  {16, 320, 200, 4}, {17, 5, 5, 8},
                          {256, 63, 17, 8}, {2, 640, 480, 1}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.colours) + "x" + std::to_string(c.width);
        std::vector<std::uint8_t> indices(std::size_t{c.width} * c.height);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<std::uint8_t>((i * 7 + i / c.width) % c.colours);
        std::vector<Rgb> palette;
        for (unsigned i = 0; i < c.colours; ++i)
            palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 3)});
        const std::string in = dir.path(name + ".png").string();
        const std::string kt9 = dir.path(name + ".kt9").string();
        const std::string out = dir.path(name + "-out.png").string();
        test::writeIndexedPng(in, c.width, c.height, indices, palette);
        ASSERT_EQ(test::runConv({"save", kt9, "--picture", in}).ExitStatus, 0) << name;
        const test::ConvRun shown = test::runConv({"show", kt9, "--png", out});
        ASSERT_EQ(shown.ExitStatus, 0) << name << ": " << shown.Err;

        // The pixels as the library loads them, coloured by the file's palette.
        Picture loaded;
        ASSERT_FALSE(load(kt9, loaded)) << name;
        const test::ReadPicture read = test::readPng(out);
        ASSERT_EQ(read.Width, loaded.Width) << name;
        ASSERT_EQ(read.Height, loaded.Height) << name;
        ASSERT_EQ(read.Pixels.size(), loaded.Pixels.size()) << name;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < loaded.Pixels.size(); ++i) {
            const Rgb want = loaded.Palette.at(loaded.Pixels[i]);
            wrong += read.Pixels[i].R != want.R || read.Pixels[i].G != want.G ||
                     read.Pixels[i].B != want.B;
        }
        EXPECT_EQ(wrong, 0u) << name;
        const test::Bytes bytes = test::readFileBytes(out);
        ASSERT_GT(bytes.size(), BitDepthAt) << name;
        EXPECT_EQ(bytes[BitDepthAt], c.bits)
            << name << ": " << loaded.Palette.size() << " colours of " << loaded.Bits << " bits";
    }
}

}  // namespace
}  // namespace kt9
