// Each way of turning rows of indices into RGB that this processor has,
// against the colours looked up one by one: every width up to a few vector
// lengths, palettes of every size the way takes, and not a byte written past
// the row.
#include "rgb_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using kt9::pixbuf::Expansion;

constexpr std::size_t MaxWidth = 3 * 64 + 5;
constexpr std::uint8_t Untouched = 0xA5;
constexpr std::size_t Guard = 64;  // bytes after the row that must stay as they were

std::vector<kt9::Rgb> randomColours(std::mt19937& random, std::size_t count) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<kt9::Rgb> colours(count);
    for (kt9::Rgb& c : colours) {
        c = {static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
             static_cast<std::uint8_t>(byte(random))};
    }
    return colours;
}

class Expanders : public testing::TestWithParam<Expansion> {};

TEST_P(Expanders, GiveEachPixelsColour) {
    const Expansion expansion = GetParam();
    if (!kt9::pixbuf::processorHas(expansion)) GTEST_SKIP() << "this processor lacks the way";
    std::mt19937 random(2024);
    for (const std::size_t count : {2, 4, 16, 17, 200, 256}) {
        if (!kt9::pixbuf::takes(expansion, count)) continue;
        const std::vector<kt9::Rgb> colours = randomColours(random, count);
        const kt9::pixbuf::ColourTables tables = kt9::pixbuf::makeColourTables(colours);
        std::uniform_int_distribution<std::size_t> index(0, count - 1);
        for (std::size_t width = 0; width <= MaxWidth; ++width) {
            std::vector<std::uint8_t> indices(width);
            for (std::uint8_t& i : indices) i = static_cast<std::uint8_t>(index(random));
            std::vector<std::uint8_t> out(width * kt9::pixbuf::RgbChannels + Guard, Untouched);
            kt9::pixbuf::expanderFor(expansion)(tables, indices.data(), width, out.data());
            for (std::size_t x = 0; x < width; ++x) {
                const kt9::Rgb c = colours[indices[x]];
                const std::uint8_t* got = &out[x * kt9::pixbuf::RgbChannels];
                ASSERT_EQ((std::vector<int>{got[0], got[1], got[2]}),
                          (std::vector<int>{c.R, c.G, c.B}))
                    << count << " colours, width " << width << ", pixel " << x;
            }
            for (std::size_t at = width * kt9::pixbuf::RgbChannels; at < out.size(); ++at)
                ASSERT_EQ(out[at], Untouched) << "written past a row of " << width << " at " << at;
        }
    }
}

std::string wayName(const testing::TestParamInfo<Expansion>& info) {
    switch (info.param) {
        case Expansion::Plain:
            return "Plain";
        case Expansion::Ssse3:
            return "Ssse3";
        case Expansion::Vbmi:
            return "Vbmi";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(EveryWay, Expanders,
                         testing::Values(Expansion::Plain, Expansion::Ssse3, Expansion::Vbmi),
                         wayName);

// The choice: the widest way the processor has that takes the palette.
TEST(Expanders, TheChoiceIsTheWidestWayThatTakesThePalette) {
    const bool vbmi = kt9::pixbuf::processorHas(Expansion::Vbmi);
    const bool ssse3 = kt9::pixbuf::processorHas(Expansion::Ssse3);
    const auto expected = [&](std::size_t count) {
        if (vbmi) return kt9::pixbuf::expanderFor(Expansion::Vbmi);
        if (ssse3 && count <= 16) return kt9::pixbuf::expanderFor(Expansion::Ssse3);
        return kt9::pixbuf::expanderFor(Expansion::Plain);
    };
    for (const std::size_t count : {2, 16, 32, 256})
        EXPECT_EQ(kt9::pixbuf::chooseExpander(count), expected(count));
}

}  // namespace
