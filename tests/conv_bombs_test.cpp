// Pictures of a few kilobytes whose headers, tiles, pages, scans or text
// chunks claim far more than they hold: each is refused from what it claims,
// or converted, within 64 MiB and 2 s of processor time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/picture_bombs.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

namespace fs = std::filesystem;

constexpr long MaxPeakKiB = 64 * 1024;
constexpr double MaxSeconds = 2.0;
constexpr int CpuSecondsAllowed = 20;  // a safety net: a run past it is ended by the system

class ConvBombs : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir.path(name).string(); }
    test::TempDir dir;
};

struct Bomb {
    std::string what;
    std::string file;
    test::Bytes bytes;
    std::string refusal;  // in the one line kt9conv writes; empty: converted
};

TEST_F(ConvBombs, AreRefusedFromWhatTheyClaimOrConvertedWithinTheLimits) {
    constexpr unsigned ManyPages = 20000;
    const std::vector<Bomb> bombs = {
        {"an RLE8 BMP claiming 6094888x30", "rle8.bmp", test::rleBmp(6094888, 30, 8),
         "a BMP of 6094888x30 pixels; at most 4.00 Mi pixels"},
        {"an RLE4 BMP claiming 6094888x30", "rle4.bmp", test::rleBmp(6094888, 30, 4),
         "a BMP of 6094888x30 pixels; at most 4.00 Mi pixels"},
        {"a BMP claiming 2^32 - 1 colours", "colours.bmp", test::bmpClaimingColours(0xFFFFFFFF),
         "claims 4294967295 colours; at most 256"},
        {"a TIFF of one grey 8192x6384 tile", "grey.tif", test::tiffOfOneTile(8192, 6384, 1),
         "8192x6384 tiles take 49.9 MiB each as decoded; at most 4.0 MiB"},
        {"a TIFF of one RGB 4096x4096 tile", "rgb.tif", test::tiffOfOneTile(4096, 4096, 3),
         "4096x4096 tiles take 48.0 MiB each as decoded; at most 4.0 MiB"},
        {"a TIFF of 20000 one-pixel pages", "pages.tif", test::tiffOfPages(ManyPages),
         "a TIFF of more than 10000 pages"},
        {"a progressive JPEG of 694 scans", "scans.jpg", test::progressiveJpeg(2048, 2048, 11),
         "a JPEG of more than 100 scans"},
        {"a PNG whose colour profile claims 48 MiB", "profile.png",
         test::pngWithProfileClaiming(48 << 20),
         "a PNG whose colour profile claims 48.0 MiB; at most 4.0 MiB"},
        {"a baseline JPEG of 6000x6000, a scan for each component", "components.jpg",
         test::scansOfOneComponent(6000, 6000), "which its decoder holds whole in 206.0 MiB"},
        {"a progressive JPEG of 64 scans", "normal.jpg", test::progressiveJpeg(2048, 2048, 1), ""},
        {"a 16x16 PNG with eight zTXt chunks of 64 MiB", "text.png",
         test::pngWithText(8, std::size_t{64} << 20), ""},
    };
    for (const Bomb& bomb : bombs) {
        EXPECT_LT(bomb.bytes.size(), std::size_t{3} << 20) << bomb.what;
        dir.write(bomb.file, bomb.bytes);
        test::ConvInput limits;
        limits.CpuSeconds = CpuSecondsAllowed;
        const test::ConvRun run =
            test::runConv({"save", path("out.kt9"), "--picture", path(bomb.file)}, limits);
        EXPECT_EQ(run.Signal, 0) << bomb.what;
        if (bomb.refusal.empty()) {
            EXPECT_EQ(run.ExitStatus, 0) << bomb.what << ": " << run.Err;
            EXPECT_TRUE(std::filesystem::exists(dir.path("out.kt9"))) << bomb.what;
        } else {
            EXPECT_EQ(run.ExitStatus, 1) << bomb.what;
            EXPECT_EQ(run.Err.rfind("kt9conv: " + path(bomb.file) + ": ", 0), 0) << run.Err;
            EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << bomb.what << ": " << run.Err;
            EXPECT_NE(run.Err.find(bomb.refusal), std::string::npos)
                << bomb.what << ": " << run.Err;
            EXPECT_FALSE(std::filesystem::exists(dir.path("out.kt9"))) << bomb.what;
        }
        // The sanitizers' shadow memory and checks make these figures meaningless
        // there, and take more address space than the limit here.
        if (!KT9_SANITIZED) {
            EXPECT_LE(run.PeakKiB, MaxPeakKiB) << bomb.what;
            EXPECT_LE(run.CpuSeconds, MaxSeconds)
                << bomb.what << " (" << run.Seconds << " s of wall-clock time)";
            // Under 128 MiB of address space, never a signal: a bomb is refused,
            // and the others converted or refused for the room the limit leaves.
            const test::RunOutput limited = test::runProgram(
                "/usr/bin/prlimit", {"--as=134217728", "--cpu=2", KT9CONV_PATH, "save",
                                     path("out.kt9"), "--picture", path(bomb.file)});
            if (bomb.refusal.empty()) {
                EXPECT_TRUE(
                    limited.ExitStatus == 0 ||
                    (limited.ExitStatus == 1 && limited.Err.find("at most") != std::string::npos))
                    << bomb.what << ": " << limited.Err;
            } else {
                EXPECT_EQ(limited.ExitStatus, 1) << bomb.what << ": " << limited.Err;
            }
        }
        std::filesystem::remove(dir.path("out.kt9"));
        std::filesystem::remove(dir.path(bomb.file));
    }
}

// A TIFF of one compressed strip of 15 MiB, which libtiff reads whole before
// decoding it: refused for it under 128 MiB of address space, where the
// libraries leave little room, rather than failing inside libtiff.
TEST_F(ConvBombs, AStripReadWholeIsBoundedByTheRoomLeft) {
    if (KT9_SANITIZED) GTEST_SKIP() << "the sanitizers take more address space than the limit";
    constexpr std::uint32_t Stored = 15u << 20;
    dir.write("strip.tif", test::tiffOfOneStripHeader(1000, 5400, Stored));
    // The strip's bytes as a hole in the file: zeros that take no room on disk.
    fs::resize_file(dir.path("strip.tif"), test::StripAt + Stored);
    const test::RunOutput limited =
        test::runProgram("/usr/bin/prlimit", {"--as=134217728", "--cpu=2", KT9CONV_PATH, "save",
                                              path("out.kt9"), "--picture", path("strip.tif")});
    EXPECT_EQ(limited.ExitStatus, 1) << limited.Err;
    EXPECT_NE(limited.Err.find("whose strips take up to 15.0 MiB each as stored"),
              std::string::npos)
        << limited.Err;
    // Without the limit it is read, and its zeros are no deflate stream.
    const test::ConvRun run =
        test::runConv({"save", path("out.kt9"), "--picture", path("strip.tif")});
    EXPECT_EQ(run.ExitStatus, 1) << run.Err;
    EXPECT_NE(run.Err.find("the TIFF is damaged"), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(dir.path("out.kt9")));
}

// A small JPEG after count segments of the kind code, each of 64 KiB and
// starting with name: all but their first bytes holes in the file, zeros
// that take no room on disk.
void writeJpegAfterSegments(const fs::path& file, std::uint8_t code, unsigned count,
                            const std::string& name) {
    constexpr std::size_t SegmentBytes = 0xFFFF;  // its length field's most
    const test::Bytes picture = test::progressiveJpeg(64, 64, 1);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(picture.data()), 2);  // start of image
        for (unsigned i = 0; i < count; ++i) {
            const std::string head =
                std::string{'\xFF', static_cast<char>(code), '\xFF', '\xFF'} + name;
            out.seekp(static_cast<std::streamoff>(2 + i * (2 + SegmentBytes)));
            out.write(head.data(), static_cast<std::streamsize>(head.size()));
        }
        out.seekp(static_cast<std::streamoff>(2 + count * (2 + SegmentBytes)));
        out.write(reinterpret_cast<const char*>(picture.data() + 2),
                  static_cast<std::streamsize>(picture.size() - 2));
    }
}

// The segments a JPEG's decoder keeps (Exif, XMP, its colour profile) are
// bounded as they are counted, before the decoder keeps them.
TEST_F(ConvBombs, SegmentsAJpegsDecoderKeepsAreBounded) {
    const struct {
        std::string what;
        std::uint8_t code;
        unsigned count;
        std::string name;
        std::string refusal;
    } cases[] = {
        {"300 Exif segments", 0xE1, 300, std::string("Exif\0\0", 6),
         "a JPEG of more than 8.0 MiB of Exif, XMP, colour profile and Photoshop data"},
        {"70 pieces of a colour profile", 0xE2, 70, std::string("ICC_PROFILE\0\x01\x46", 14),
         "a JPEG of more than 4.0 MiB of colour profile"},
        {"50 Exif segments", 0xE1, 50, std::string("Exif\0\0", 6), ""},
    };
    for (const auto& c : cases) {
        writeJpegAfterSegments(dir.path("kept.jpg"), c.code, c.count, c.name);
        test::ConvInput limits;
        limits.CpuSeconds = CpuSecondsAllowed;
        const test::ConvRun run =
            test::runConv({"save", path("out.kt9"), "--picture", path("kept.jpg")}, limits);
        EXPECT_EQ(run.ExitStatus, c.refusal.empty() ? 0 : 1) << c.what << ": " << run.Err;
        if (!c.refusal.empty()) {
            EXPECT_NE(run.Err.find(c.refusal), std::string::npos) << c.what << ": " << run.Err;
        }
        if (!KT9_SANITIZED) {
            EXPECT_LE(run.PeakKiB, MaxPeakKiB) << c.what;
            EXPECT_LE(run.CpuSeconds, MaxSeconds) << c.what;
        }
        fs::remove(dir.path("out.kt9"));
    }
}

// A lossy WebP (its VP8 chunk as ImageMagick writes it) with an Exif chunk
// of exifBytes after it, its bytes a hole in the file.
void writeWebpWithExif(const fs::path& file, const test::Bytes& webp, std::uint32_t exifBytes) {
    constexpr std::size_t FirstChunk = 12;
    const auto little = [](std::uint32_t v, unsigned bytes) {
        std::string out;
        for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
        return out;
    };
    const std::string image(webp.begin() + FirstChunk, webp.end());
    // The canvas from the VP8 key frame's sizes: 14 bits each after its start code.
    const std::uint32_t width = (webp[26] | webp[27] << 8) & 0x3FFF;
    const std::uint32_t height = (webp[28] | webp[29] << 8) & 0x3FFF;
    constexpr std::uint8_t HasExif = 0x08;
    const std::string extended = "VP8X" + little(10, 4) + std::string{char(HasExif), 0, 0, 0} +
                                 little(width - 1, 3) + little(height - 1, 3);
    const std::string body = "WEBP" + extended + image + "EXIF" + little(exifBytes, 4);
    std::ofstream out(file, std::ios::binary);
    const std::string riff =
        "RIFF" + little(static_cast<std::uint32_t>(body.size()) + exifBytes, 4);
    out.write(riff.data(), static_cast<std::streamsize>(riff.size()));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.seekp(static_cast<std::streamoff>(riff.size() + body.size() + exifBytes - 1));
    out.put('\0');
}

// A WebP is read whole by its decoder, its metadata kept: both bounded.
TEST_F(ConvBombs, AWebpAndItsMetadataAreBounded) {
    const test::RunOutput made = test::runProgram(
        "/usr/bin/convert", {"-size", "120x90", "-seed", "3", "plasma:fractal", path("a.webp")});
    ASSERT_EQ(made.ExitStatus, 0) << made.Err;
    const test::Bytes webp = test::readFileBytes(dir.path("a.webp"));
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8 ");
    const struct {
        std::uint32_t exifBytes;
        std::string refusal;
    } cases[] = {{1 << 20, ""},
                 {10 << 20, "a WebP of more than 8.0 MiB of Exif or XMP data"},
                 {30 << 20, "a WebP larger than 24.0 MiB, which its decoder reads whole"}};
    for (const auto& c : cases) {
        writeWebpWithExif(dir.path("exif.webp"), webp, c.exifBytes);
        test::ConvInput limits;
        limits.CpuSeconds = CpuSecondsAllowed;
        const test::ConvRun run =
            test::runConv({"save", path("out.kt9"), "--picture", path("exif.webp")}, limits);
        EXPECT_EQ(run.ExitStatus, c.refusal.empty() ? 0 : 1) << c.exifBytes << ": " << run.Err;
        if (!c.refusal.empty()) {
            EXPECT_NE(run.Err.find(c.refusal), std::string::npos) << run.Err;
        }
        if (!KT9_SANITIZED) {
            EXPECT_LE(run.PeakKiB, MaxPeakKiB) << c.exifBytes;
        }
        fs::remove(dir.path("out.kt9"));
    }
}

// The tags of a TIFF's page, which libtiff reads whole whenever it reads the
// page's directory, bounded: an XMP tag of 1 MiB taken, of 60 MiB refused.
TEST_F(ConvBombs, TheTagsOfATiffAreBounded) {
    for (const std::uint32_t xmp : {1u << 20, 60u << 20}) {
        dir.write("xmp.tif", test::tiffWithXmpHeader(xmp));
        fs::resize_file(dir.path("xmp.tif"), test::XmpAt + xmp);  // a hole, no room on disk
        test::ConvInput limits;
        limits.CpuSeconds = CpuSecondsAllowed;
        const test::ConvRun run =
            test::runConv({"save", path("out.kt9"), "--picture", path("xmp.tif")}, limits);
        if (xmp < (8u << 20)) {
            EXPECT_EQ(run.ExitStatus, 0) << run.Err;
        } else {
            EXPECT_EQ(run.ExitStatus, 1);
            EXPECT_NE(run.Err.find("a TIFF whose page holds more than 8.0 MiB of tags"),
                      std::string::npos)
                << run.Err;
        }
        if (!KT9_SANITIZED) {
            EXPECT_LE(run.PeakKiB, MaxPeakKiB) << xmp;
        }
        fs::remove(dir.path("out.kt9"));
    }
}

// A 16x16 PNG with an eXIf chunk of exifBytes before its pixels: a TIFF
// header, then zeros left as a hole in the file; its checksum right.
void writePngWithExif(const fs::path& file, std::uint32_t exifBytes) {
    const test::Bytes png = test::pngWithText(0, 0);
    constexpr std::size_t HeaderEnd = 8 + 12 + 13;
    const std::string head("II*\0\x08\0\0\0", 8);
    const test::Bytes zeros(std::size_t{1} << 20, 0);
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>("eXIf"), 4);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(head.data()), 8);
    for (std::uint32_t left = exifBytes - 8; left > 0;) {
        const auto now = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(zeros.size()));
        crc = ::crc32(crc, zeros.data(), now);
        left -= now;
    }
    const auto big32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), HeaderEnd);
    const std::string chunk = big32(exifBytes) + "eXIf" + head;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.seekp(static_cast<std::streamoff>(HeaderEnd + 8 + exifBytes));
    const std::string sum = big32(static_cast<std::uint32_t>(crc));
    out.write(sum.data(), 4);
    out.write(reinterpret_cast<const char*>(png.data() + HeaderEnd),
              static_cast<std::streamsize>(png.size() - HeaderEnd));
}

// An ancillary chunk is read whole by libpng: one of 40 MiB is refused.
TEST_F(ConvBombs, AncillaryChunksOfAPngAreBounded) {
    writePngWithExif(dir.path("exif.png"), 40u << 20);
    test::ConvInput limits;
    limits.CpuSeconds = CpuSecondsAllowed;
    const test::ConvRun run =
        test::runConv({"save", path("out.kt9"), "--picture", path("exif.png")}, limits);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_NE(run.Err.find("a PNG whose eXIf chunk takes 40.0 MiB; at most 8.0 MiB are taken"),
              std::string::npos)
        << run.Err;
    if (!KT9_SANITIZED) {
        EXPECT_LE(run.PeakKiB, MaxPeakKiB);
        EXPECT_LE(run.CpuSeconds, MaxSeconds);
    }
    EXPECT_FALSE(fs::exists(dir.path("out.kt9")));
}

// A picture too large for the display, so that libvips resamples it, with
// text chunks before and after its pixels: the same file as without them.
TEST_F(ConvBombs, TextChunksOfAPngAreLeftUnread) {
    test::RgbaPicture picture{1200, 900, {}};
    for (unsigned y = 0; y < picture.Height; ++y) {
        for (unsigned x = 0; x < picture.Width; ++x)
            picture.Samples.insert(picture.Samples.end(),
                                   {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 255});
    }
    test::writeRgbaPng(path("plain.png"), picture);
    dir.write("text.png", test::withTextChunks(test::readFileBytes(dir.path("plain.png")), 8, 2,
                                               std::size_t{64} << 20));
    test::ConvInput limits;
    limits.CpuSeconds = CpuSecondsAllowed;
    const test::ConvRun plain =
        test::runConv({"save", path("plain.kt9"), "--picture", path("plain.png")}, limits);
    ASSERT_EQ(plain.ExitStatus, 0) << plain.Err;
    const test::ConvRun text =
        test::runConv({"save", path("text.kt9"), "--picture", path("text.png")}, limits);
    ASSERT_EQ(text.ExitStatus, 0) << text.Err;
    EXPECT_EQ(test::readFileBytes(dir.path("text.kt9")),
              test::readFileBytes(dir.path("plain.kt9")));
    if (!KT9_SANITIZED) {
        EXPECT_LE(text.PeakKiB, MaxPeakKiB);
        EXPECT_LE(text.CpuSeconds, MaxSeconds) << text.Seconds << " s of wall-clock time";
    }
}

}  // namespace
}  // namespace kt9
