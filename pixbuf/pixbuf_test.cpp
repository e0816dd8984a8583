// The loader module as gdk-pixbuf's own callers meet it: registered in a
// loaders cache (GDK_PIXBUF_MODULE_FILE, set by CTest), chosen by signature,
// type or name, fed whole files or pieces. Every pixel must be the colour the
// host API gives for the same file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// A file's description with the fields every test here names.
kt9::samples::FileSpec describe(std::uint8_t bits, std::uint16_t linePixels, std::uint16_t lines,
                                std::uint8_t paletteType) {
    kt9::samples::FileSpec described;
    described.PixelBits = bits;
    described.LinePixels = linePixels;
    described.FileLines = lines;
    described.PaletteType = paletteType;
    return described;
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
    const Bytes header = kt9::samples::buildFile(describe(8, 1024, 65535, 0x00));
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
    kt9::samples::FileSpec described = describe(1, 2, 1, 0x00);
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
    kt9::samples::FileSpec described = describe(8, 4, 2, 0x02);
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
    kt9::samples::FileSpec described = describe(8, 400, 200, 0x02);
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
    kt9::samples::FileSpec described = describe(1, 16, 1, 0x05);  // a kind that holds no palette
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
    kt9::samples::FileSpec described = describe(bits, linePixels, lines, 0x00);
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
