// The loader module as gdk-pixbuf's own callers meet it: registered in a
// loaders cache (GDK_PIXBUF_MODULE_FILE, set by CTest), chosen by signature,
// type or name, fed whole files or pieces. Every pixel must be the colour the
// host API gives for the same file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <kt9/kt9.hpp>
#include <kt9/platform/errors.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "samples/file_builder.hpp"

namespace {

using kt9::samples::Bytes;

const std::filesystem::path SamplesDir = KT9_SAMPLES_DIR;

struct PixbufDeleter {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;
struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

const char* messageOf(const ErrorPtr& error) {
    return error ? error->message : "";
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

kt9::Rgb pixelAt(GdkPixbuf* pixbuf, unsigned x, unsigned y) {
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf) +
                      std::size_t{y} * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)) +
                      std::size_t{x} * static_cast<std::size_t>(gdk_pixbuf_get_n_channels(pixbuf));
    return {p[0], p[1], p[2]};
}

// Checks the pixbuf's shape and that pixel (x, y) is expected(x, y).
template <typename Expected>
void expectPixels(GdkPixbuf* pixbuf, unsigned width, unsigned height, Expected expected) {
    ASSERT_NE(pixbuf, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB);
    ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    ASSERT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), static_cast<int>(width));
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), static_cast<int>(height));
    unsigned wrong = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            if (pixelAt(pixbuf, x, y) != expected(x, y) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The pixbuf holds exactly the colours the host API gives for the picture.
void expectHostApiPixels(GdkPixbuf* pixbuf, const kt9::Picture& picture) {
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    expectPixels(pixbuf, picture.Width, picture.Height, [&](unsigned x, unsigned y) {
        return colours.at(picture.Pixels.at(y * picture.Width + x));
    });
}

kt9::Picture hostApiPicture(const std::filesystem::path& path) {
    kt9::Picture picture;
    const std::error_code error = kt9::load(path, picture);
    EXPECT_FALSE(error) << error.message();
    return picture;
}

// Feeds bytes to a loader in pieces of piece bytes; the pixbuf, or null with
// the error.
PixbufPtr loadInPieces(GdkPixbufLoader* loader, const Bytes& bytes, std::size_t piece,
                       ErrorPtr& failure) {
    GError* error = nullptr;
    bool written = true;
    for (std::size_t at = 0; written && at < bytes.size(); at += piece) {
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at,
                                          std::min(piece, bytes.size() - at), &error);
    }
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    failure.reset(error);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    return PixbufPtr(pixbuf);
}

// A picture followed by far more bytes than the loader would gather for a
// whole file: the pieces of the tail are made as they are fed, never stored.
constexpr std::size_t LongTail = std::size_t{200} << 20;
constexpr std::size_t ViewerPiece = std::size_t{64} << 10;

TEST(PixbufLoader, APictureFollowedByALongTailLoadsAndTheTailIsNotKept) {
    const Bytes bytes = readBytes(SamplesDir / "picture.kt9");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    GError* error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
    const Bytes tail(ViewerPiece, 0x7F);  // literal packets' counts, were they read as such
    for (std::size_t fed = 0; written && fed < LongTail; fed += tail.size())
        written = gdk_pixbuf_loader_write(loader, tail.data(), tail.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    const ErrorPtr failure(error);
    ASSERT_TRUE(written && closed) << messageOf(failure);
    expectHostApiPixels(gdk_pixbuf_loader_get_pixbuf(loader),
                        hostApiPicture(SamplesDir / "picture.kt9"));
    g_object_unref(loader);
}

// gdk_pixbuf_new_from_file lets the module read the file: a sparse tail of
// 300 MB behind the picture takes no disk and is not read.
TEST(PixbufLoader, NewFromFileReadsNoFurtherThanThePicture) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kt9-tail-" + std::to_string(::getpid()) + ".kt9");
    std::filesystem::copy_file(SamplesDir / "picture.kt9", path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(path, std::size_t{300} << 20);
    GError* error = nullptr;
    const PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
    const ErrorPtr failure(error);
    std::filesystem::remove(path);
    ASSERT_NE(pixbuf, nullptr) << messageOf(failure);
    expectHostApiPixels(pixbuf.get(), hostApiPicture(SamplesDir / "picture.kt9"));
}

// A header that claims more than the pixel limit is refused with that reason
// before its bitmap has come, however long the bitmap goes on.
TEST(PixbufLoader, ABitmapWithoutEndIsRefusedWithItsReason) {
    // 8-bit lines of 1024 bytes, 65535 of them: 64 Mi pixels, above the limit;
    // after the header, repeat packets of one 0xFF each.
    const Bytes header = kt9::samples::buildFile(kt9::samples::describeFile(8, 1024, 65535, 0x00));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    GError* error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader, header.data(), header.size(), &error);
    Bytes repeats(ViewerPiece);
    for (std::size_t at = 0; at < repeats.size(); ++at) repeats[at] = at % 2 == 0 ? 0x81 : 0xFF;
    for (std::size_t fed = 0; written && fed < LongTail; fed += repeats.size())
        written = gdk_pixbuf_loader_write(loader, repeats.data(), repeats.size(), &error);
    gdk_pixbuf_loader_close(loader, nullptr);
    const ErrorPtr failure(error);
    g_object_unref(loader);
    ASSERT_FALSE(written);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(std::string(failure->message), "picture larger than the pixel limit");
}

class EverySample : public testing::TestWithParam<const char*> {};

TEST_P(EverySample, NewFromFileGivesTheHostApiColours) {
    const std::filesystem::path path = SamplesDir / GetParam();
    GError* error = nullptr;
    const PixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
    const ErrorPtr failure(error);
    ASSERT_EQ(failure, nullptr) << messageOf(failure);
    expectHostApiPixels(pixbuf.get(), hostApiPicture(path));
}

// The text screen too: the file cannot say it is one, so it shows as graphics.
INSTANTIATE_TEST_SUITE_P(Samples, EverySample,
                         testing::Values("plain.kt9", "tags.kt9", "planar.kt9", "blocks.kt9",
                                         "picture.kt9", "text.kt9"));

class Pieces : public testing::TestWithParam<std::size_t> {};

void recordSize(GdkPixbufLoader*, gint width, gint height, gpointer sizes) {
    static_cast<std::vector<std::pair<int, int>>*>(sizes)->emplace_back(width, height);
}

// The size is told once, and it is the picture's, however the header arrives.
TEST_P(Pieces, AnUntypedLoaderFedInPiecesFindsTheFormatAndGivesTheSameColours) {
    const std::filesystem::path path = SamplesDir / "picture.kt9";
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    std::vector<std::pair<int, int>> sizes;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(recordSize), &sizes);
    ErrorPtr failure;
    const PixbufPtr pixbuf = loadInPieces(loader, readBytes(path), GetParam(), failure);
    ASSERT_EQ(failure, nullptr) << messageOf(failure);
    expectHostApiPixels(pixbuf.get(), hostApiPicture(path));
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{96, 64}}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pieces, testing::Values(1, 3, 17, 128, 1000, 1 << 20));

TEST(PixbufLoader, IsFoundByTypeNameAndMimeType) {
    const std::filesystem::path path = SamplesDir / "tags.kt9";
    for (const bool byMime : {false, true}) {
        GError* error = nullptr;
        GdkPixbufLoader* loader = byMime
                                      ? gdk_pixbuf_loader_new_with_mime_type("image/x-kt9", &error)
                                      : gdk_pixbuf_loader_new_with_type("kt9", &error);
        const ErrorPtr failed(error);
        ASSERT_NE(loader, nullptr) << messageOf(failed);
        ErrorPtr failure;
        const PixbufPtr pixbuf = loadInPieces(loader, readBytes(path), 64, failure);
        ASSERT_EQ(failure, nullptr) << messageOf(failure);
        expectHostApiPixels(pixbuf.get(), hostApiPicture(path));
    }
}

// Palette kind 0: LinePixels counts bytes, so 2 bytes of 1-bit pixels are 16
// across; the size can be told only once the palette type is in.
TEST(PixbufLoader, TellsTheSizeFromTheWholeHeaderWhenFedAByteAtATime) {
    kt9::samples::FileSpec described = kt9::samples::describeFile(1, 2, 1, 0x00);
    described.Bitmap = kt9::samples::literalPackets({0x80, 0x01});
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    std::vector<std::pair<int, int>> sizes;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(recordSize), &sizes);
    ErrorPtr failure;
    const PixbufPtr pixbuf = loadInPieces(loader, kt9::samples::buildFile(described), 1, failure);
    ASSERT_EQ(failure, nullptr) << messageOf(failure);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{16, 1}}));
    const kt9::Rgb black{0, 0, 0};
    const kt9::Rgb white{255, 255, 255};
    expectPixels(pixbuf.get(), 16, 1,
                 [&](unsigned x, unsigned) { return x == 0 || x == 15 ? white : black; });
}

TEST(PixbufLoader, FileInfoNamesTheFormatAndTheSize) {
    int width = 0;
    int height = 0;
    GdkPixbufFormat* format =
        gdk_pixbuf_get_file_info((SamplesDir / "picture.kt9").c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "kt9");
    g_free(name);
    gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
    ASSERT_NE(mimeTypes, nullptr);
    EXPECT_STREQ(mimeTypes[0], "image/x-kt9");
    g_strfreev(mimeTypes);
    gchar** extensions = gdk_pixbuf_format_get_extensions(format);
    ASSERT_NE(extensions, nullptr);
    EXPECT_STREQ(extensions[0], "kt9");
    g_strfreev(extensions);
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
}

// An 8-bit picture whose colours are worked out here from its own palette.
TEST(PixbufLoader, ColoursComeFromTheFilePalette) {
    kt9::samples::FileSpec described = kt9::samples::describeFile(8, 4, 2, 0x02);
    for (unsigned i = 0; i < 256; ++i)
        described.Palette.insert(described.Palette.end(),
                                 {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)});
    const std::vector<Bytes> lines = {{0, 1, 2, 3}, {250, 251, 252, 3}};
    described.Bitmap = kt9::samples::literalPackets(kt9::samples::codeGraphicsLines(lines));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    ErrorPtr failure;
    const PixbufPtr pixbuf = loadInPieces(loader, kt9::samples::buildFile(described), 5, failure);
    ASSERT_EQ(failure, nullptr) << messageOf(failure);
    expectPixels(pixbuf.get(), 4, 2, [&](unsigned x, unsigned y) {
        const std::uint8_t i = lines[y][x];
        return kt9::Rgb{i, std::uint8_t(255 - i), std::uint8_t(i * 3)};
    });
}

// 400 x 200 bytes: more than the 64 KiB of any display mode.
TEST(PixbufLoader, LoadsAPictureNoDisplayHolds) {
    kt9::samples::FileSpec described = kt9::samples::describeFile(8, 400, 200, 0x02);
    for (unsigned i = 0; i < 256; ++i)
        described.Palette.insert(described.Palette.end(),
                                 {std::uint8_t(i), std::uint8_t(i / 2), std::uint8_t(255 - i)});
    const auto index = [](unsigned x, unsigned y) {
        return static_cast<std::uint8_t>((x / 3 + y * 7) % 256);
    };
    std::vector<Bytes> lines(200, Bytes(400));
    for (unsigned y = 0; y < 200; ++y) {
        for (unsigned x = 0; x < 400; ++x) lines[y][x] = index(x, y);
    }
    described.Bitmap = kt9::samples::literalPackets(kt9::samples::codeGraphicsLines(lines));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    ErrorPtr failure;
    const PixbufPtr pixbuf =
        loadInPieces(loader, kt9::samples::buildFile(described), 4096, failure);
    ASSERT_EQ(failure, nullptr) << messageOf(failure);
    expectPixels(pixbuf.get(), 400, 200, [&](unsigned x, unsigned y) {
        const std::uint8_t i = index(x, y);
        return kt9::Rgb{i, std::uint8_t(i / 2), std::uint8_t(255 - i)};
    });
}

// Without a palette the colours are the standard ones of the depth: at 1 bit
// black and white.
TEST(PixbufLoader, AFileWithoutPaletteGetsTheStandardColours) {
    kt9::samples::FileSpec described =
        kt9::samples::describeFile(1, 16, 1, 0x05);  // a kind that holds no palette
    described.Bitmap = kt9::samples::literalPackets({0xF0, 0x0F});
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    ErrorPtr failure;
    const PixbufPtr pixbuf =
        loadInPieces(loader, kt9::samples::buildFile(described), 4096, failure);
    ASSERT_EQ(failure, nullptr) << messageOf(failure);
    const kt9::Rgb black{0, 0, 0};
    const kt9::Rgb white{255, 255, 255};
    expectPixels(pixbuf.get(), 16, 1,
                 [&](unsigned x, unsigned) { return (x < 4 || x >= 12) ? white : black; });
}

// A loader of a file asked for width x height before the size is told, as
// gdk_pixbuf_new_from_file_at_size and the thumbnailer ask. gdk-pixbuf wraps
// a pixbuf of another size than asked for in a scaling animation of its own
// (GdkPixbufScaledAnim), one of the size asked for in a plain one
// (GdkPixbufNonAnim): its type tells whether the module made it.
struct SizeAsked {
    int Width = 0;
    int Height = 0;
    std::string Animation;
};

void askSize(GdkPixbufLoader* loader, gint, gint, gpointer asked) {
    const auto* size = static_cast<SizeAsked*>(asked);
    gdk_pixbuf_loader_set_size(loader, size->Width, size->Height);
}

void recordPrepared(GdkPixbufLoader* loader, gpointer asked) {
    static_cast<SizeAsked*>(asked)->Animation =
        G_OBJECT_TYPE_NAME(gdk_pixbuf_loader_get_animation(loader));
}

PixbufPtr loadAtSize(const Bytes& bytes, SizeAsked& asked, ErrorPtr& failure,
                     std::size_t piece = 4096) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    g_signal_connect(loader, "size-prepared", G_CALLBACK(askSize), &asked);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(recordPrepared), &asked);
    return loadInPieces(loader, bytes, piece, failure);
}

// The picture reduced to width x height by the area each pixel covers: pixel
// (x, y) of the picture is the square [x, x + 1) x [y, y + 1), pixel (i, j)
// of the smaller one the rectangle [i W / w, (i + 1) W / w) x [j H / h,
// (j + 1) H / h); each colour is the sum of the colours of the picture's
// pixels, each times the area of it the rectangle covers, over the
// rectangle's area, rounded to the nearest (a half up). Worked out here in
// exact fractions of the common unit 1 / (w h).
std::vector<kt9::Rgb> areaAverage(const kt9::Picture& picture, unsigned width, unsigned height) {
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    const std::uint64_t W = picture.Width;
    const std::uint64_t H = picture.Height;
    // The length of [a, a + unitsA) shared with [b, b + unitsB).
    const auto overlap = [](std::uint64_t a, std::uint64_t lengthA, std::uint64_t b,
                            std::uint64_t lengthB) -> std::uint64_t {
        const std::uint64_t start = std::max(a, b);
        const std::uint64_t end = std::min(a + lengthA, b + lengthB);
        return end > start ? end - start : 0;
    };
    std::vector<kt9::Rgb> reduced;
    for (std::uint64_t j = 0; j < height; ++j) {
        for (std::uint64_t i = 0; i < width; ++i) {
            std::array<std::uint64_t, 3> sum{};
            for (std::uint64_t y = j * H / height; y < H && y * height < (j + 1) * H; ++y) {
                const std::uint64_t dy = overlap(y * height, height, j * H, H);
                for (std::uint64_t x = i * W / width; x < W && x * width < (i + 1) * W; ++x) {
                    const std::uint64_t weight = dy * overlap(x * width, width, i * W, W);
                    const kt9::Rgb c = colours.at(picture.Pixels.at(y * W + x));
                    sum[0] += weight * c.R;
                    sum[1] += weight * c.G;
                    sum[2] += weight * c.B;
                }
            }
            const std::uint64_t area = W * H;
            const auto mean = [&](std::uint64_t s) {
                return static_cast<std::uint8_t>((2 * s + area) / (2 * area));
            };
            reduced.push_back({mean(sum[0]), mean(sum[1]), mean(sum[2])});
        }
    }
    return reduced;
}

// A picture of stripes and steps of 256 colours, so that every box differs.
Bytes stepsFile(unsigned width, unsigned height) {
    kt9::Picture picture;
    picture.Width = width;
    picture.Height = height;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x)
            picture.Pixels.push_back(static_cast<std::uint8_t>((x * 5 + (y / 3) * 17) % 256));
    }
    for (unsigned i = 0; i < 256; ++i)
        picture.Palette.push_back({std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(255 - i)});
    Bytes bytes;
    EXPECT_FALSE(kt9::save(picture, bytes));
    return bytes;
}

struct SmallerSize {
    const char* Name;
    Bytes File;
    int Width;
    int Height;
};

class SmallerSizes : public testing::TestWithParam<SmallerSize> {};

// Asked for less, the module makes the smaller pixbuf itself, each pixel the
// mean of the area of the picture it covers.
TEST_P(SmallerSizes, AreTheAreaMeansOfTheLibrarysPixels) {
    const SmallerSize& smaller = GetParam();
    kt9::Picture picture;
    ASSERT_FALSE(kt9::load(smaller.File, picture));
    const auto width = static_cast<unsigned>(smaller.Width);
    const std::vector<kt9::Rgb> expected =
        areaAverage(picture, width, static_cast<unsigned>(smaller.Height));
    // However the pieces come, the size is told before the picture is decoded.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SizeAsked asked{smaller.Width, smaller.Height, {}};
        ErrorPtr failure;
        const PixbufPtr pixbuf = loadAtSize(smaller.File, asked, failure, piece);
        ASSERT_EQ(failure, nullptr) << messageOf(failure);
        EXPECT_EQ(asked.Animation, "GdkPixbufNonAnim") << "pieces of " << piece;
        expectPixels(pixbuf.get(), width, static_cast<unsigned>(smaller.Height),
                     [&](unsigned x, unsigned y) { return expected.at(y * width + x); });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reduced, SmallerSizes,
    testing::Values(SmallerSize{"Thumbnail", readBytes(SamplesDir / "picture.kt9"), 64, 43},
                    SmallerSize{"OnePixel", readBytes(SamplesDir / "picture.kt9"), 1, 1},
                    SmallerSize{"OnlyLower", readBytes(SamplesDir / "picture.kt9"), 96, 17},
                    SmallerSize{"OnlyNarrower", readBytes(SamplesDir / "picture.kt9"), 95, 64},
                    SmallerSize{"Planar", readBytes(SamplesDir / "planar.kt9"), 24, 3},
                    SmallerSize{"Blocks", readBytes(SamplesDir / "blocks.kt9"), 7, 5},
                    SmallerSize{"Text", readBytes(SamplesDir / "text.kt9"), 13, 9},
                    SmallerSize{"OddRatios", stepsFile(401, 203), 128, 65},
                    SmallerSize{"Halves", stepsFile(400, 200), 200, 100}),
    [](const testing::TestParamInfo<SmallerSize>& info) { return std::string(info.param.Name); });

// Asked for the picture's own size or more, the module makes the whole
// picture (gdk-pixbuf enlarges it itself), the colours the host API's.
TEST(PixbufLoader, AskedForTheSameSizeOrMoreGivesTheWholePicture) {
    const std::filesystem::path path = SamplesDir / "picture.kt9";
    for (const auto& [width, height] :
         {std::pair{96, 64}, std::pair{192, 128}, std::pair{50, 80}}) {
        SizeAsked asked{width, height, {}};
        ErrorPtr failure;
        const PixbufPtr pixbuf = loadAtSize(readBytes(path), asked, failure);
        ASSERT_EQ(failure, nullptr) << messageOf(failure);
        if (width == 96) expectHostApiPixels(pixbuf.get(), hostApiPicture(path));
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), height);
        EXPECT_EQ(asked.Animation, width == 96 ? "GdkPixbufNonAnim" : "GdkPixbufScaledAnim");
    }
}

struct BadFile {
    const char* Name;
    Bytes Contents;
    std::uint16_t Code;
    GdkPixbufError Kind;
};

Bytes pictureCut(std::size_t keep) {
    Bytes bytes = readBytes(SamplesDir / "picture.kt9");
    bytes.resize(keep);
    return bytes;
}

Bytes header(std::uint16_t headSize, std::uint8_t bits, std::uint16_t linePixels,
             std::uint16_t lines) {
    kt9::samples::FileSpec described = kt9::samples::describeFile(bits, linePixels, lines, 0x00);
    described.HeadSize = headSize;
    return kt9::samples::buildFile(described);
}

class BadFiles : public testing::TestWithParam<BadFile> {};

// A damaged file gives the library's message, whichever piece finds it.
TEST_P(BadFiles, GiveTheLibrarysMessage) {
    const BadFile& bad = GetParam();
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
        ErrorPtr failure;
        const PixbufPtr pixbuf = loadInPieces(loader, bad.Contents, piece, failure);
        EXPECT_EQ(pixbuf, nullptr);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->domain, GDK_PIXBUF_ERROR);
        EXPECT_EQ(failure->code, bad.Kind);
        EXPECT_EQ(std::string(failure->message), kt9::makeError(bad.Code).message());
        EXPECT_EQ(std::string(failure->message), kt9::describeError(bad.Code));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, BadFiles,
    testing::Values(BadFile{"NoSignature", Bytes{'P', 'N', 'G', 1, 16, 0, 8, 4, 0, 4, 0},
                            kt9::error::NotKt9File, GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
                    BadFile{"HeadSizeSix", header(6, 8, 4, 4), kt9::error::NotKt9File,
                            GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
                    BadFile{"BitmapCutShort", pictureCut(1500), kt9::error::FileEndsEarly,
                            GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
                    BadFile{"HeaderCutShort", pictureCut(40), kt9::error::FileEndsEarly,
                            GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
                    BadFile{"TooManyPixels", header(16, 8, 65535, 65535),
                            kt9::error::PictureTooLarge, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
                    BadFile{"SixteenBitPixels", header(16, 16, 4, 4), kt9::error::UnsupportedDepth,
                            GDK_PIXBUF_ERROR_CORRUPT_IMAGE}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.Name); });

}  // namespace
