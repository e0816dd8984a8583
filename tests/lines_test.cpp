// Loading row by row: the rows are the picture load gives, in order, after
// its fields; failures are load's; no bitmap is ever held whole.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <kt9/kt9.hpp>
#include <random>
#include <string>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using test::Bytes;

const std::filesystem::path SamplesDir = KT9_SAMPLES_DIR;

// The heap in use now: what malloc holds in its arenas and in its own maps.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What a sink was handed: the picture's fields and its rows joined.
class Collected : public LineSink {
  public:
    void beginPicture(const Picture& given) override {
        ++begun;
        EXPECT_TRUE(rows.empty()) << "the picture's fields came after a row";
        picture = given;
    }
    void takeRow(std::span<const std::uint8_t> indices) override {
        EXPECT_EQ(begun, 1u) << "a row came before the picture's fields";
        EXPECT_EQ(indices.size(), picture.Width);
        rows.insert(rows.end(), indices.begin(), indices.end());
        ++rowCount;
    }

    Picture picture;
    unsigned begun = 0;
    unsigned rowCount = 0;
    std::vector<std::uint8_t> rows;
};

// The fields load gives, and its pixels as rows, for the same bytes.
void expectRowsOfLoad(const Bytes& bytes, const std::string& what,
                      std::size_t maxPixels = DefaultMaxPixels) {
    Picture loaded;
    const std::error_code loadError = load(bytes, loaded, {.Text = false, .MaxPixels = maxPixels});
    ASSERT_FALSE(loadError) << what << ": " << loadError.message();
    Collected collected;
    const std::error_code error = loadLines(bytes, collected, maxPixels);
    ASSERT_FALSE(error) << what << ": " << error.message();
    EXPECT_EQ(collected.begun, 1u) << what;
    EXPECT_EQ(collected.rowCount, loaded.Height) << what;
    EXPECT_TRUE(collected.rows == loaded.Pixels) << what;
    EXPECT_TRUE(collected.picture.Pixels.empty()) << what;
    Picture fields = loaded;
    fields.Pixels.clear();
    EXPECT_EQ(collected.picture.Width, fields.Width) << what;
    EXPECT_EQ(collected.picture.Height, fields.Height) << what;
    EXPECT_EQ(collected.picture.Bits, fields.Bits) << what;
    EXPECT_EQ(collected.picture.Planar, fields.Planar) << what;
    EXPECT_EQ(collected.picture.PaletteKind, fields.PaletteKind) << what;
    EXPECT_EQ(collected.picture.Palette, fields.Palette) << what;
    EXPECT_EQ(collected.picture.Tags, fields.Tags) << what;
    EXPECT_EQ(collected.picture.Size, fields.Size) << what;
}

TEST(Lines, EverySampleGivesTheRowsLoadGives) {
    for (const char* name :
         {"plain.kt9", "tags.kt9", "planar.kt9", "blocks.kt9", "picture.kt9", "text.kt9"})
        expectRowsOfLoad(test::readFileBytes(SamplesDir / name), name);
}

// Pictures of every depth, packed and planar, of random runs: the rows are
// the indices saved.
TEST(Lines, RowsOfEveryDepthAreThePixelsSaved) {
    struct Shape {
        unsigned Width, Height, Bits;
        bool Planar;
    };
    for (const Shape shape :
         {Shape{37, 11, 1, false}, Shape{21, 9, 2, false}, Shape{13, 7, 3, false},
          Shape{19, 5, 4, false}, Shape{9, 6, 5, false}, Shape{300, 40, 8, false},
          Shape{24, 7, 3, true}, Shape{64, 9, 8, true}}) {
        std::mt19937 random(shape.Width * 131 + shape.Bits);
        Picture picture;
        picture.Width = shape.Width;
        picture.Height = shape.Height;
        picture.Bits = shape.Bits;
        picture.Planar = shape.Planar;
        for (std::size_t i = 0; i < std::size_t{shape.Width} * shape.Height; ++i) {
            const bool repeat = i > 0 && random() % 3 == 0;
            picture.Pixels.push_back(
                repeat ? picture.Pixels.back()
                       : static_cast<std::uint8_t>(random() % (1u << shape.Bits)));
        }
        Bytes bytes;
        ASSERT_FALSE(save(picture, bytes));
        Collected collected;
        const std::string what = std::to_string(shape.Width) + " x " +
                                 std::to_string(shape.Height) + " of " +
                                 std::to_string(shape.Bits) + (shape.Planar ? " planar" : "");
        ASSERT_FALSE(loadLines(bytes, collected)) << what;
        EXPECT_TRUE(collected.rows == picture.Pixels) << what;
        expectRowsOfLoad(bytes, what);
    }
}

// A file cut inside its bitmap fails as load fails, after the rows it holds;
// one above the pixel limit given fails before anything is handed over.
TEST(Lines, FailuresAreLoadsAndComeAfterTheRowsThatWereWhole) {
    Picture picture;
    picture.Width = 64;
    picture.Height = 50;
    for (std::size_t i = 0; i < 64 * 50; ++i)
        picture.Pixels.push_back(static_cast<std::uint8_t>((i * 7 + i / 64) % 256));
    Bytes bytes;
    ASSERT_FALSE(save(picture, bytes));
    bytes.resize(bytes.size() * 3 / 4);
    Collected cut;
    Picture loaded;
    const std::error_code error = loadLines(bytes, cut);
    EXPECT_EQ(error, make_error_code(Error::FileEndsEarly));
    EXPECT_EQ(error, load(bytes, loaded));
    ASSERT_GT(cut.rowCount, 0u);
    ASSERT_LT(cut.rowCount, picture.Height);
    EXPECT_TRUE(std::equal(cut.rows.begin(), cut.rows.end(), picture.Pixels.begin()));

    // A block list of no rows is walked all the same: it ends early.
    samples::FileSpec noRows;
    noRows.PixelBits = 2;
    noRows.PaletteType = 0x02;
    noRows.BitmapBlks = 1;
    Collected nothing;
    EXPECT_EQ(loadLines(samples::buildFile(noRows), nothing),
              make_error_code(Error::FileEndsEarly));
    EXPECT_EQ(load(samples::buildFile(noRows), loaded), make_error_code(Error::FileEndsEarly));

    Collected refused;
    bytes.clear();
    ASSERT_FALSE(save(picture, bytes));
    EXPECT_EQ(loadLines(bytes, refused, 64 * 50 - 1), make_error_code(Error::PictureTooLarge));
    EXPECT_EQ(refused.begun, 0u);
    EXPECT_EQ(loadLines(Bytes{'K', 'T', '8', 1, 16, 0}, refused),
              make_error_code(Error::NotKt9File));
    EXPECT_EQ(refused.begun, 0u);
}

// Zero runs of a few KB that decode to tens of millions of pixels: handed
// over a line, or a band of lines, at a time, the heap never holds the
// picture's worth of them.
TEST(Lines, BombsAreNeverHeldWhole) {
    {
        const std::vector<std::uint8_t> probe(std::size_t{4} << 20, 1);
        if (heapInUse() < probe.size()) GTEST_SKIP() << "malloc's counts do not see the heap here";
    }
    struct Bomb {
        const char* Name;
        unsigned Bits, LinePixels, Lines;
        bool Planar, Blocks;
        std::size_t MostHeap;
    };
    for (const Bomb bomb : {Bomb{"packed", 8, 1024, 60000, false, false, std::size_t{1} << 20},
                            Bomb{"planar", 8, 8192, 8191, true, false, std::size_t{24} << 20},
                            Bomb{"blocks", 8, 1024, 60000, false, true, std::size_t{24} << 20}}) {
        samples::FileSpec described;
        described.PixelBits = static_cast<std::uint8_t>(bomb.Bits);
        described.LinePixels = static_cast<std::uint16_t>(bomb.LinePixels);
        described.FileLines = static_cast<std::uint16_t>(bomb.Lines);
        described.PaletteType = bomb.Planar ? 0x82 : 0x00;
        described.Palette = bomb.Planar ? samples::rampPalette(256) : Bytes{};
        const unsigned lineBytes = bomb.Planar ? bomb.LinePixels / 8 : bomb.LinePixels;
        described.Bitmap =
            samples::zeroRunBitmap(lineBytes, bomb.Lines, bomb.Planar ? bomb.Bits : 1);
        if (bomb.Blocks) {
            // One block of the whole picture, then the list's end.
            described.BitmapBlks = 1;
            Bytes list = samples::subHeader(static_cast<std::uint16_t>(bomb.LinePixels),
                                            static_cast<std::uint16_t>(bomb.Lines), 0, 0);
            samples::append(list, described.Bitmap);
            samples::append(list, samples::subHeader(0, 0, 0, 0));
            described.Bitmap = list;
        }
        const Bytes bytes = samples::buildFile(described);
        ASSERT_LT(bytes.size(), std::size_t{34} << 10) << bomb.Name;
        class Counted : public LineSink {
          public:
            void beginPicture(const Picture&) override {}
            void takeRow(std::span<const std::uint8_t> indices) override {
                zeros += static_cast<std::size_t>(std::count(indices.begin(), indices.end(), 0));
                peakHeap = std::max(peakHeap, heapInUse());
            }
            std::size_t zeros = 0;
            std::size_t peakHeap = 0;
        } counted;
        // Palette kind 0's LinePixels counts bytes: 8-bit pixels, one a byte.
        const std::size_t pixels = std::size_t{bomb.LinePixels} * bomb.Lines;
        const std::size_t before = heapInUse();
        // A caller may raise the limit: the bombs are taken whatever the default.
        ASSERT_FALSE(loadLines(bytes, counted, pixels)) << bomb.Name;
        EXPECT_EQ(counted.zeros, pixels) << bomb.Name;
        EXPECT_LT(counted.peakHeap - before, bomb.MostHeap) << bomb.Name;
    }
}

// Blocks on both sides of a band's edge and across it: every band's rows are
// load's.
TEST(Lines, ABlockListAcrossBandsGivesTheRowsLoadGives) {
    samples::FileSpec described;
    described.PixelBits = 8;
    described.LinePixels = 1024;
    described.FileLines = 20000;
    described.PaletteType = 0x02;
    described.Palette = samples::rampPalette(256);
    described.BitmapBlks = 1;
    for (const auto& [x, y] : {std::pair{0, 16000}, std::pair{40, 16380}, std::pair{900, 19996}}) {
        std::vector<Bytes> lines(4, Bytes(16));
        for (unsigned row = 0; row < 4; ++row) {
            for (unsigned i = 0; i < 16; ++i)
                lines[row][i] = static_cast<std::uint8_t>(1 + (i * 13 + row * 7 + x) % 255);
        }
        samples::append(described.Bitmap, samples::subHeader(16, 4, static_cast<std::uint16_t>(x),
                                                             static_cast<std::uint16_t>(y)));
        samples::append(described.Bitmap,
                        samples::literalPackets(samples::codeGraphicsLines(lines)));
    }
    samples::append(described.Bitmap, samples::subHeader(0, 0, 0, 0));
    const Bytes bytes = samples::buildFile(described);
    // Above the default limit, so that it takes more than one band.
    const std::size_t limit = std::size_t{described.LinePixels} * described.FileLines;
    ASSERT_GT(limit, DefaultMaxPixels);
    Picture loaded;
    ASSERT_FALSE(load(bytes, loaded, {.Text = false, .MaxPixels = limit}));
    // The blocks' 3 x 64 pixels, none of index 0, are all there.
    ASSERT_EQ(std::count(loaded.Pixels.begin(), loaded.Pixels.end(), 0),
              static_cast<long>(loaded.Pixels.size() - 3 * 64));
    expectRowsOfLoad(bytes, "blocks across bands", limit);
}

// A planar picture of more rows than one band holds: every band's rows are
// the indices saved.
TEST(Lines, APlanarPictureOfManyBandsGivesTheRowsSaved) {
    Picture picture;
    picture.Width = 8192;
    picture.Height = 2100;
    picture.Bits = 2;
    picture.Planar = true;
    picture.Pixels.resize(std::size_t{picture.Width} * picture.Height);
    for (std::size_t i = 0; i < picture.Pixels.size(); ++i)
        picture.Pixels[i] = static_cast<std::uint8_t>((i / 3 + i / picture.Width) % 4);
    Bytes bytes;
    ASSERT_FALSE(save(picture, bytes));
    // Above the default limit, so that it takes more than one band.
    ASSERT_GT(picture.Pixels.size(), DefaultMaxPixels);
    Collected collected;
    ASSERT_FALSE(loadLines(bytes, collected, picture.Pixels.size()));
    EXPECT_EQ(collected.rowCount, picture.Height);
    EXPECT_TRUE(collected.rows == picture.Pixels);
}

}  // namespace
}  // namespace kt9
