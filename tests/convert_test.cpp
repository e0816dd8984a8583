// The picture conversion library: palettes worked out here from the source
// pixels, the mode rule as documented, and the refusals of what cannot be done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/display.hpp>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Checks a picture conversion library by working out the expected result from the source pixels
// and comparing it with what the library gives. Helpers build noisy or exactly counted sample
// pictures from fixed seeds and run them through one checked call, whose result the tests examine
// pixel by pixel. The planning tests ask for mode, depth and size from a colour count alone, or
// from an image, and hold the real conversion to that plan. The last tests feed it options and
// pixel data it must refuse, then look for the reason in the report, and check that padding
// between rows changes nothing.
constexpr unsigned Rgb3 = 3;

// Pixels owned by the test and the view of them the library takes.
struct Samples {
    // Samples a pixel: 1 is grey, 2 grey with alpha, 3 colour, 4 colour with alpha. Data must hold
    // Width * Height * Channels bytes, row after row.
    unsigned Width = 0, Height = 0, Channels = Rgb3;
    std::vector<std::uint8_t> Data;
    // The last value is the distance in bytes from one row to the next; 0 is passed for rows that
    // follow each other without a gap. The result is a view, so the Samples must outlive it and
    // Data must not grow while it is in use.
    kt9::RgbImage image() const { return {Width, Height, Channels, Data, 0}; }
    // Counts in pixels, not bytes: pixel 5 of a 3-channel picture starts at byte 15. The pointer
    // is lost as soon as Data reallocates.
    const std::uint8_t* at(std::size_t pixel) const { return &Data[pixel * Channels]; }
};

// A ramp with noise: far more than 256 colours.
Samples manyColours(unsigned width, unsigned height, unsigned seed = 7) {
    // A set seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(0, 40);
    Samples samples{width, height, Rgb3, {}};
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // Red follows x, green y and blue the diagonal. The largest ramp value is 199 and the
            // noise adds at most 40, so the sum stays at or below 239 and the cast to a byte
            // cannot wrap, which would break the ramps that the resampling test measures.
            for (const unsigned ramp :
                 {x * 200 / width, y * 200 / height, (x + y) * 100 / (width + height)})
                samples.Data.push_back(static_cast<std::uint8_t>(ramp + noise(random)));
        }
    }
    return samples;
}

// Pixels of exactly count colours (each used), in an order of their own.
Samples fewColours(unsigned count, unsigned width, unsigned height) {
    // Seeded with the count, so each count has its own colours, the same on each run. The picture
    // needs at least count pixels, or some colours would go unused: 32x24 is 768 pixels, enough
    // for 256.
    std::mt19937 random(count);
    std::vector<kt9::Rgb> colours;
    while (colours.size() < count) {
        const kt9::Rgb colour{static_cast<std::uint8_t>(random()),
                              static_cast<std::uint8_t>(random()),
                              static_cast<std::uint8_t>(random())};
        // A colour drawn twice is dropped and drawn again; otherwise the picture would hold fewer
        // colours than its caller counts on.
        if (std::find(colours.begin(), colours.end(), colour) == colours.end())
            colours.push_back(colour);
    }
    Samples samples{width, height, Rgb3, {}};
    for (unsigned i = 0; i < width * height; ++i) {
        // The first count pixels go through the colours backwards, so that each appears: with 3
        // colours they take entries 2, 1, 0. The pixels after them pick at random and can add no
        // new colour.
        const kt9::Rgb& colour = colours[i < count ? (count - 1 - i) : random() % count];
        samples.Data.insert(samples.Data.end(), {colour.R, colour.G, colour.B});
    }
    return samples;
}

kt9::Rgb colourOf(const Samples& samples, std::size_t pixel) {
    // For pictures of 1 or 3 channels: alpha is not taken into account, and a 2-channel pixel
    // would have its alpha read as green.
    const std::uint8_t* sample = samples.at(pixel);
    return samples.Channels == 1 ? kt9::Rgb{sample[0], sample[0], sample[0]}
                                 : kt9::Rgb{sample[0], sample[1], sample[2]};
}

kt9::Picture converted(const Samples& samples, const kt9::ConvertOptions& options,
                       kt9::ConvertReport* report = nullptr) {
    kt9::Picture picture;
    // A failure is recorded but does not stop the test, so a caller goes on with whatever picture
    // it got; tests that index pixels therefore check sizes or use at() where that matters.
    const std::error_code error = kt9::convert(samples.image(), options, picture, report);
    EXPECT_FALSE(error) << error.message() << (report != nullptr ? ": " + report->Why : "");
    return picture;
}

TEST(Convert, EachPaletteEntryIsTheMeanOfItsPixels) {
    const Samples samples = manyColours(64, 40);
    // The rule must hold with dithering too: an entry is the mean of the pixels that finally point
    // at it, not of those nearest to it in colour.
    for (const unsigned colours : {4u, 16u, 256u}) {
        for (const bool dither : {true, false}) {
            kt9::ConvertOptions options;
            options.Colours = colours;
            options.Dither = dither;
            const kt9::Picture picture = converted(samples, options);
            // Pixel i of the result is matched with pixel i of the source below, which only works
            // if the size is unchanged; hence an assertion that ends the test.
            ASSERT_EQ(picture.Width, samples.Width);  // the display holds it as it is
            ASSERT_EQ(picture.Height, samples.Height);
            ASSERT_LE(picture.Palette.size(), colours);
            std::map<unsigned, std::array<std::uint64_t, 4>> sums;  // R, G, B, pixels
            for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
                // The map makes a zeroed entry the first time an index is met. Palette entries
                // that no pixel uses never enter it, so the pixel count divided by later is at
                // least 1.
                auto& sum = sums[picture.Pixels[i]];
                for (unsigned band = 0; band < Rgb3; ++band) sum[band] += samples.at(i)[band];
                ++sum[3];
            }
            // Keeps the mean check from passing on a nearly unused palette: for 16 colours at
            // least 9 entries must be in use.
            EXPECT_GT(sums.size(), colours / 2);
            for (const auto& [index, sum] : sums) {
                ASSERT_LT(index, picture.Palette.size());
                // The mean is rounded to nearest with halves going up: a band that sums to 5 over
                // 2 pixels gives 2.5 and so 3. A library that cut the fraction off would give 2
                // and fail here.
                std::array<std::uint8_t, Rgb3> mean{};
                for (unsigned band = 0; band < Rgb3; ++band)
                    mean[band] = static_cast<std::uint8_t>(std::lround(double(sum[band]) / sum[3]));
                const kt9::Rgb expected{mean[0], mean[1], mean[2]};
                EXPECT_EQ(picture.Palette[index], expected)
                    << colours << " colours, dither " << dither << ", entry " << index;
            }
        }
    }
}

// The colours in the order they first appear, and the depth that holds them.
struct ExactCase {
    unsigned Colours;
    unsigned Bits;
};

TEST(Convert, ExactColoursAreKeptInTheOrderTheyAppear) {
    // The counts lie on both sides of the depth limits: 2 and 3, 4 and 16, 16 and 17. There is no
    // depth between 4 and 8 bits, so 17 colours already take 8.
    for (const ExactCase& exact :
         {ExactCase{1, 1}, ExactCase{2, 1}, ExactCase{3, 2}, ExactCase{4, 2}, ExactCase{16, 4},
          ExactCase{17, 8}, ExactCase{256, 8}}) {
        // The width of 32 matters: 16 colours are stored in 4 bits only where the width is a
        // multiple of 8, and a width such as 60 would give 8 bits.
        const Samples samples = fewColours(exact.Colours, 32, 24);
        const kt9::Picture picture = converted(samples, {});
        std::vector<kt9::Rgb> firstSeen;
        for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
            const kt9::Rgb colour = colourOf(samples, i);
            if (std::find(firstSeen.begin(), firstSeen.end(), colour) == firstSeen.end())
                firstSeen.push_back(colour);
            ASSERT_EQ(picture.Palette.at(picture.Pixels[i]), colour) << exact.Colours << " colours";
        }
        // Compares length as well as order, so an extra unused entry or a repeated colour fails
        // too.
        EXPECT_EQ(picture.Palette, firstSeen);
        EXPECT_EQ(picture.Bits, exact.Bits) << exact.Colours << " colours";
        EXPECT_EQ(picture.PaletteKind, kt9::PaletteByDepth);
    }
}

TEST(Convert, GreyLevelsAreKeptAsTheColoursOfTheSameGreys) {
    Samples grey{50, 20, 1, {}};
    // 37 shares no factor with 200, so the levels run 0, 37, 74, 111, 148, 185, 22 and so on,
    // through all 200 before one repeats. The 1,000 pixels go round five times, which is why the
    // palette must have exactly 200 entries.
    for (unsigned i = 0; i < grey.Width * grey.Height; ++i)
        grey.Data.push_back(static_cast<std::uint8_t>((i * 37) % 200));
    Samples rgb{grey.Width, grey.Height, Rgb3, {}};
    for (const std::uint8_t level : grey.Data)
        rgb.Data.insert(rgb.Data.end(), {level, level, level});
    const kt9::Picture fromGrey = converted(grey, {});
    EXPECT_EQ(fromGrey.Palette.size(), 200u);
    for (std::size_t i = 0; i < fromGrey.Pixels.size(); ++i)
        ASSERT_EQ(fromGrey.Palette[fromGrey.Pixels[i]], colourOf(grey, i));
    // With the default options the 200 greys are kept exactly; 16 forces a reduction. Both ways
    // must give the same indices and palette for grey samples as for the same greys written as
    // three equal bands.
    kt9::ConvertOptions sixteen;
    sixteen.Colours = 16;
    for (const kt9::ConvertOptions& options : {kt9::ConvertOptions{}, sixteen}) {
        const kt9::Picture a = converted(grey, options), b = converted(rgb, options);
        EXPECT_EQ(a.Pixels, b.Pixels);
        EXPECT_EQ(a.Palette, b.Palette);
    }
}

TEST(Convert, TransparencyIsLaidOnTheBackground) {
    // Both ends, where the result must be exactly the background or the ink, and their neighbours
    // 1 and 254, where a rounding difference of one shows.
    const std::vector<std::uint8_t> alphas{0, 1, 64, 128, 200, 254, 255};
    for (const kt9::Rgb background :
         {kt9::Rgb{255, 255, 255}, kt9::Rgb{0, 0, 0}, kt9::Rgb{16, 32, 250}}) {
        for (const unsigned channels : {2u, 4u}) {
            // Two rows of seven pixels, the second a repeat of the first, so the alpha of pixel i
            // is found with i modulo 7. At most seven colours result, few enough to be kept
            // exactly.
            Samples samples{static_cast<unsigned>(alphas.size()), 2, channels, {}};
            const std::vector<std::uint8_t> ink{200, 30, 90};
            for (unsigned y = 0; y < samples.Height; ++y) {
                for (const std::uint8_t alpha : alphas) {
                    // Takes the ink without its alpha: one sample (200) for 2 channels, all three
                    // for 4.
                    samples.Data.insert(samples.Data.end(), ink.begin(),
                                        ink.begin() + (channels - 1));
                    samples.Data.push_back(alpha);
                }
            }
            kt9::ConvertOptions options;
            options.Background = background;
            const kt9::Picture picture = converted(samples, options);
            const std::vector<unsigned> ground{background.R, background.G, background.B};
            for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
                const unsigned alpha = alphas[i % alphas.size()];
                std::vector<std::uint8_t> expected;
                for (unsigned band = 0; band < Rgb3; ++band) {
                    const unsigned sample = ink[channels == 2 ? 0 : band];
                    // The two shares are added before the fraction is dropped. Ink 200 at alpha
                    // 128 on a ground of 16 gives 100.39 + 7.97 = 108.36, so 108; dropping the
                    // fraction of each share first would give 107.
                    expected.push_back(static_cast<std::uint8_t>(
                        std::floor(sample * alpha / 255.0 + ground[band] * (255 - alpha) / 255.0)));
                }
                const kt9::Rgb got = picture.Palette.at(picture.Pixels[i]);
                EXPECT_EQ(got, (kt9::Rgb{expected[0], expected[1], expected[2]}))
                    << "alpha " << alpha << ", " << channels << " channels";
            }
        }
    }
}

// The documented rule: 1 bit mode 5; 2 bits mode 4 where its banks hold the
// picture; 3 or 4 bits mode 13 when the width is a multiple of 8, else mode
// 15; more bits mode 15; planar: 1 or 2 planes mode 9, 3 or 4 mode 13.
unsigned depthOf(unsigned colours) {
    // Rounds up to a depth that exists: 3 colours take 2 bits, 5 take 4 and 17 take 8.
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

struct ModeCase {
    unsigned Colours, Width, Height;
    bool Planar;
    unsigned Mode, Bits;
};

TEST(ConvertPlan, TheModeIsTheOneTheRuleGivesForTheColours) {
    // Some cases turn on one detail: 16 colours at a width of 60 cannot use mode 13 and go to 8
    // bits; planar storage stops at 4 planes, so 200 colours are planned with 4; and 2 colours in
    // planar storage still get the 2 planes of mode 9. A count of 257 means more than a palette
    // can hold.
    const std::vector<ModeCase> cases{
        {2, 64, 40, false, 5, 1},    {3, 64, 40, false, 4, 2},    {4, 320, 200, false, 4, 2},
        {16, 64, 40, false, 13, 4},  {16, 60, 40, false, 15, 8},  {5, 320, 200, false, 13, 4},
        {200, 64, 40, false, 15, 8}, {257, 64, 40, false, 15, 8}, {4, 64, 40, true, 9, 2},
        {16, 64, 40, true, 13, 4},   {200, 64, 40, true, 13, 4},  {2, 64, 40, true, 9, 2}};
    for (const ModeCase& c : cases) {
        kt9::ConvertOptions options;
        options.Planar = c.Planar;
        // Without fitting, the plan must keep the size it was given or be refused, so the sizes
        // can be compared directly below.
        options.Fit = false;
        kt9::ConvertPlan plan;
        ASSERT_FALSE(kt9::planConversion(options, c.Colours, c.Width, c.Height, plan))
            << plan.Report.Why;
        EXPECT_EQ(plan.Report.Mode, c.Mode)
            << c.Colours << " colours, " << c.Width << "x" << c.Height;
        EXPECT_EQ(plan.Report.Bits, c.Bits) << c.Colours << " colours";
        EXPECT_EQ(plan.Report.Width, c.Width);
        EXPECT_EQ(plan.Report.Height, c.Height);
        // The core library's rule for the same depth agrees.
        const unsigned depth = c.Planar ? std::min(depthOf(c.Colours), 4u) : depthOf(c.Colours);
        EXPECT_EQ(plan.Report.Mode, kt9::chooseDisplayMode(depth, c.Planar, c.Width, c.Height));
    }
    kt9::ConvertPlan plan;
    ASSERT_FALSE(kt9::planConversion({}, 3, 64, 40, plan));
    EXPECT_EQ(plan.Report.ModeReason,
              "3 colours: 2 bits; of modes 4 and 9 the one that holds the most of it");
    EXPECT_EQ(plan.Report.SizeReason, "its own size, which the display holds");
}

// Whether some display holds a picture as it is: where none does, no plan
// keeps its size, whatever its colours, its storage or the mode asked.
TEST(ConvertPlan, ADisplayHoldsAPictureAsItIsOrNoPlanKeepsItsSize) {
    struct SizeCase {
        unsigned Width, Height;
        bool Held;
    };
    const SizeCase cases[] = {
        {320, 200, true},    // 64,000 bytes at a byte a pixel
        {1000, 500, true},   // 62,500 bytes in each of four planes
        {1024, 768, false},  // 98,304 bytes even at a bit a pixel
        {8200, 1, false},    // a line of 1,025 bytes at a bit a pixel: longer than a stored one
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
        EXPECT_EQ(kt9::displayHoldsAsItIs(c.Width, c.Height), c.Held);
        // Becomes true as soon as one combination of mode, colours and storage is planned at the
        // picture's own size. For a picture that is held one is enough; for one that is not, each
        // of them must be refused.
        bool kept = false;
        for (unsigned mode = kt9::FirstGraphicsMode; mode < kt9::DisplayModeCount; ++mode) {
            for (const unsigned colours : {2u, 4u, 16u, 256u}) {
                for (const bool planar : {false, true}) {
                    kt9::ConvertOptions options;
                    options.Mode = mode;
                    options.Planar = planar;
                    options.Fit = false;
                    kt9::ConvertPlan plan;
                    // Combinations that make no sense, such as planes in a packed mode, come back
                    // as errors and so count as not kept. Once one plan succeeds, the rest are
                    // skipped.
                    kept = kept || !kt9::planConversion(options, colours, c.Width, c.Height, plan);
                }
            }
        }
        EXPECT_EQ(kept, c.Held);
    }
}

// The plan of an image is the one convert follows: its transparency laid
// on the background counts as the colours it gives there.
TEST(Convert, ThePlanOfAnImageIsTheOneConvertFollows) {
    // Red, then blue seen through a hole: two colours on white, one on red.
    Samples samples{16, 8, 4, {}};
    // Pixels 0, 3, 6 and so on are holes: blue with alpha 0. Blue must not count as a colour,
    // since it cannot be seen. On white the holes turn white, giving two colours with the red; on
    // red they vanish into it, leaving one.
    for (unsigned pixel = 0; pixel < 16 * 8; ++pixel) {
        const bool hole = pixel % 3 == 0;
        samples.Data.insert(samples.Data.end(),
                            {std::uint8_t(hole ? 0 : 255), 0, std::uint8_t(hole ? 255 : 0),
                             std::uint8_t(hole ? 0 : 255)});
    }
    const struct {
        kt9::Rgb Background;
        std::string ModeReason;
    } cases[] = {{{255, 255, 255}, "2 colours: 1 bit"}, {{255, 0, 0}, "1 colour: 1 bit"}};
    for (const auto& c : cases) {
        kt9::ConvertOptions options;
        options.Background = c.Background;
        kt9::ConvertPlan plan;
        ASSERT_FALSE(kt9::planImage(samples.image(), options, plan)) << plan.Report.Why;
        EXPECT_EQ(plan.Report.ModeReason, c.ModeReason);
        EXPECT_EQ(kt9::describePlan(plan.Report), "mode 5, 1 bit: " + c.ModeReason +
                                                      "\nsize 16x8: its own size, which the "
                                                      "display holds");
        kt9::ConvertReport report;
        // Run for its report; the picture is not looked at here. Planning and converting must
        // describe themselves in the same words.
        converted(samples, options, &report);
        EXPECT_EQ(report.ModeReason, plan.Report.ModeReason);
        EXPECT_EQ(kt9::describePlan(report), kt9::describePlan(plan.Report));
    }
    kt9::ConvertPlan plan;
    // Planning checks the samples as conversion does: 5 a pixel is refused with the same code.
    EXPECT_EQ(kt9::planImage({16, 8, 5, samples.Data, 0}, {}, plan), kt9::ConvertError::BadPixels);
}

TEST(Convert, APictureLargerThanTheDisplayIsResampledToThePlannedSize) {
    const Samples samples = manyColours(640, 480);
    kt9::ConvertPlan plan;
    // Plans from numbers alone, with no pixels. 257 stands for any count above 256, which the
    // noisy source certainly has.
    ASSERT_FALSE(kt9::planConversion({}, 257, samples.Width, samples.Height, plan));
    kt9::ConvertReport report;
    const kt9::Picture picture = converted(samples, {}, &report);
    EXPECT_EQ(report.SizeReason, "the largest of its shape the display holds");
    EXPECT_LT(picture.Width, samples.Width);
    EXPECT_EQ(std::tie(picture.Width, picture.Height),
              std::tie(plan.Report.Width, plan.Report.Height));
    EXPECT_EQ(std::tie(report.Width, report.Height),
              std::tie(plan.Report.Width, plan.Report.Height));
    EXPECT_EQ(picture.Pixels.size(), std::size_t{picture.Width} * picture.Height);
    // The source's ramps kept: green rises from top to bottom (0 to 240), red from left to right.
    const auto meanOf = [&](unsigned band, unsigned left, unsigned top, unsigned width,
                            unsigned height) {
        // Averages one band over a rectangle given in pixels of the result, looking each index up
        // in the palette. The rectangle must not be empty, as the sum is divided by its area.
        double total = 0;
        for (unsigned y = top; y < top + height; ++y) {
            for (unsigned x = left; x < left + width; ++x) {
                const kt9::Rgb colour =
                    picture.Palette[picture.Pixels[std::size_t{y} * picture.Width + x]];
                // Band 0 is red and any other value is taken as green.
                total += band == 0 ? colour.R : colour.G;
            }
        }
        return total / (double(width) * height);
    };
    // Rounded down, so a last quarter starting at three times this size still ends inside the
    // picture.
    const unsigned quarterWidth = picture.Width / 4, quarterHeight = picture.Height / 4;
    // The green ramp averages about 25 in the top quarter and 175 in the bottom one, and the noise
    // adds about the same to both. The difference of about 150 leaves room for colour reduction
    // but not for a picture that is flipped or scrambled.
    EXPECT_GT(meanOf(1, 0, 3 * quarterHeight, picture.Width, quarterHeight) -
                  meanOf(1, 0, 0, picture.Width, quarterHeight),
              100);
    EXPECT_GT(meanOf(0, 3 * quarterWidth, 0, quarterWidth, picture.Height) -
                  meanOf(0, 0, 0, quarterWidth, picture.Height),
              100);
    // Its shape kept: 4:3 within a line.
    EXPECT_NEAR(double(picture.Width) / picture.Height, 4.0 / 3, 4.0 / 3 / picture.Height);
}

TEST(Convert, TheStandardPaletteIsNotStored) {
    kt9::ConvertOptions options;
    options.StandardPalette = true;
    options.Colours = 16;
    const kt9::Picture picture = converted(manyColours(64, 40), options);
    EXPECT_EQ(picture.PaletteKind, kt9::NoPalette);
    EXPECT_TRUE(picture.Palette.empty());
    EXPECT_EQ(picture.Bits, 4u);
    // With no palette stored, the indices are the only trace of the colours, and 4 bits can hold
    // no value above 15.
    EXPECT_LT(*std::max_element(picture.Pixels.begin(), picture.Pixels.end()), 16);
}

struct Refusal {
    const char* Name;
    kt9::ConvertOptions Options;
    kt9::ConvertError Code;
    // A piece of the expected reason, not the whole text, so the rest of the message may change.
    const char* Why;
};

// Starts from the default options and changes just what the setter touches, so a refusal comes
// from that change. The parameter is a plain function pointer, so the lambdas passed in cannot
// capture anything.
kt9::ConvertOptions with(void (*set)(kt9::ConvertOptions&)) {
    kt9::ConvertOptions options;
    set(options);
    return options;
}

TEST(Convert, ImpossibleRequestsAreRefusedWithTheirReason) {
    using kt9::ConvertError;
    using Options = kt9::ConvertOptions;
    const std::vector<Refusal> refusals{
        {"one colour", with([](Options& o) { o.Colours = 1; }), ConvertError::BadOptions,
         "--colours takes 2 to 256"},
        {"257 colours", with([](Options& o) { o.Colours = 257; }), ConvertError::BadOptions,
         "--colours takes 2 to 256"},
        {"a text mode", with([](Options& o) { o.Mode = 3; }), ConvertError::BadOptions,
         "display mode 3: a picture needs a graphics mode"},
        {"mode 16", with([](Options& o) { o.Mode = 16; }), ConvertError::BadOptions,
         "display mode 16"},
        {"planes in a packed mode", with([](Options& o) {
             o.Mode = 15;
             o.Planar = true;
         }),
         ConvertError::BadOptions, "--planar needs a plane mode"},
        {"speed 0", with([](Options& o) { o.Speed = 0; }), ConvertError::BadOptions,
         "--speed takes 1"},
        {"speed 11", with([](Options& o) { o.Speed = 11; }), ConvertError::BadOptions,
         "--speed takes 1"},
        {"too large as it is", with([](Options& o) { o.Fit = false; }), ConvertError::DoesNotFit,
         "does not fit the display as it is"},
        {"a box narrower than the planes", with([](Options& o) {
             o.FitWidth = 4;
             o.FitHeight = 100;
             o.Planar = true;
         }),
         ConvertError::DoesNotFit, "--fit 4x100"},
    };
    const Samples samples = fewColours(3, 700, 500);
    for (const Refusal& refusal : refusals) {
        kt9::Picture picture;
        // A mark that is neither the source's width nor that of an empty picture: if a refused
        // conversion wrote to the picture or cleared it, the 9 would be gone.
        picture.Width = 9;
        kt9::ConvertReport report;
        // Called directly, because the shared helper records any error as a test failure.
        const std::error_code error =
            kt9::convert(samples.image(), refusal.Options, picture, &report);
        EXPECT_EQ(error, refusal.Code) << refusal.Name;
        EXPECT_NE(report.Why.find(refusal.Why), std::string::npos)
            << refusal.Name << ": " << report.Why;
        EXPECT_EQ(picture.Width, 9u) << refusal.Name << ": the picture is left as it was";
    }
}

TEST(Convert, PixelsThatAreNotAPictureAreRefused) {
    // 192 bytes, exactly an 8x8 picture of 3 samples a pixel. Cases depart from that: 9 rows would
    // need 216 bytes, and a row distance of 20 is less than the 24 bytes of a row.
    const std::vector<std::uint8_t> data(64 * 3);
    const std::vector<std::tuple<const char*, kt9::RgbImage, const char*>> cases{
        {"no samples a pixel", {8, 8, 0, data, 0}, "0 samples a pixel"},
        {"five samples a pixel", {8, 8, 5, data, 0}, "5 samples a pixel"},
        {"no width", {0, 8, 3, data, 0}, "has none"},
        {"rows shorter than the width", {8, 8, 3, data, 20}, "rows of 20 bytes"},
        {"samples that end early", {8, 9, 3, data, 0}, "end before the picture's last row"},
        {"too many pixels", {65536, 65536, 1, data, 0}, "Mi pixels are taken"},
    };
    // Some cases break more than one rule, and the reason shows which must be reported. 65536 x
    // 65536 is also far more than the data holds, yet the pixel limit is named; the count is 2 to
    // the 32nd, which would wrap to 0 in 32 bits.
    for (const auto& [name, image, why] : cases) {
        kt9::Picture picture;
        kt9::ConvertReport report;
        EXPECT_EQ(kt9::convert(image, {}, picture, &report), kt9::ConvertError::BadPixels) << name;
        EXPECT_NE(report.Why.find(why), std::string::npos) << name << ": " << report.Why;
    }
}

TEST(Convert, RowsWithPaddingGiveThePictureOfTheirPixels) {
    const Samples packed = manyColours(40, 30);
    std::vector<std::uint8_t> padded;
    constexpr std::size_t Padding = 5;
    for (unsigned y = 0; y < packed.Height; ++y) {
        // A row is 40 * 3 = 120 bytes, and 125 once padded. The last row is padded like the rest.
        const auto row = packed.Data.begin() + std::ptrdiff_t{y} * packed.Width * Rgb3;
        padded.insert(padded.end(), row, row + packed.Width * Rgb3);
        // The filler is not a plain zero, so padding read as pixels would shift and tint the
        // result and the comparison would fail.
        padded.insert(padded.end(), Padding, 0xAB);
    }
    kt9::ConvertOptions options;
    options.Colours = 16;
    // Twice the source in both directions, so the resampling has to step over the padding as well
    // as the colour reduction.
    options.FitWidth = 80;  // resampled too
    options.FitHeight = 60;
    const kt9::RgbImage image{packed.Width, packed.Height, Rgb3, padded,
                              packed.Width * Rgb3 + Padding};
    kt9::Picture fromPadded;
    ASSERT_FALSE(kt9::convert(image, options, fromPadded));
    const kt9::Picture fromPacked = converted(packed, options);
    // Shows that the picture really was enlarged; otherwise the comparisons below would not cover
    // resampling.
    EXPECT_EQ(fromPadded.Width, 80u);
    EXPECT_EQ(fromPadded.Pixels, fromPacked.Pixels);
    EXPECT_EQ(fromPadded.Palette, fromPacked.Palette);
}

}  // namespace
