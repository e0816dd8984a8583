// No input makes kt9conv use more than 64 MiB or 2 seconds of processor time: hostile headers,
// decompression bombs, endless inputs, a 2 GiB file. Each case runs the real
// program and reads its peak resident memory and its time from the system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using test::Bytes;

constexpr long MaxPeakKiB = 64 * 1024;
constexpr double MaxSeconds = 2.0;
constexpr int CpuSecondsAllowed = 20;  // a safety net: a run past it is ended by the system

void appendBig32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A PNG chunk: length, type, data, CRC.
void appendChunk(Bytes& png, const char* type, const Bytes& data) {
    appendBig32(png, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    appendBig32(
        png, static_cast<std::uint32_t>(::crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A grey PNG of width x height whose every row is zeros, compressed: a few
// bytes of file for many pixels.
Bytes pngOfZeros(std::uint32_t width, std::uint32_t height, std::uint32_t rowsStored) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBig32(header, width);
    appendBig32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    const Bytes rows(static_cast<std::size_t>(width + 1) * rowsStored, 0);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()),
              Z_BEST_COMPRESSION);
    packed.resize(size);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

// A JPEG's start, up to a frame header that claims width x height.
Bytes jpegHeader(std::uint16_t width, std::uint16_t height) {
    return {0xFF,
            0xD8,
            0xFF,
            0xC0,
            0x00,
            0x0B,
            0x08,
            std::uint8_t(height >> 8),
            std::uint8_t(height),
            std::uint8_t(width >> 8),
            std::uint8_t(width),
            0x01,
            0x01,
            0x11,
            0x00,
            0xFF,
            0xD9};
}

// A BMP header that claims width x height at 24 bits, and no pixels.
Bytes bmpHeader(std::uint32_t width, std::uint32_t height) {
    Bytes bmp = {'B', 'M'};
    const auto little32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    little32(54 + 64);
    little32(0);
    little32(54);
    little32(40);
    little32(width);
    little32(height);
    bmp.insert(bmp.end(), {1, 0, 24, 0});
    for (int i = 0; i < 6; ++i) little32(0);
    bmp.resize(bmp.size() + 64, 0);
    return bmp;
}

class ConvLimits : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir.path(name).string(); }
    void expectWithinLimits(const test::ConvRun& run, const std::string& what, int exitStatus) {
        EXPECT_EQ(run.ExitStatus, exitStatus) << what << ": " << run.Err;
        EXPECT_EQ(run.Signal, 0) << what;
        if (exitStatus != 0) {
            EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << what << ": " << run.Err;
        }
        // The sanitizers' shadow memory and checks make these figures meaningless
        // there. Processor time, not the wall clock's, so that other work on the
        // machine does not count against kt9conv.
        if (!KT9_SANITIZED) {
            EXPECT_LE(run.PeakKiB, MaxPeakKiB) << what;
            EXPECT_LE(run.CpuSeconds, MaxSeconds)
                << what << " (" << run.Seconds << " s of wall-clock time)";
        }
    }
    test::TempDir dir;
};

TEST_F(ConvLimits, HostilePicturesAreRefusedOrConvertedWithinTheLimits) {
    // A 2 GiB file of zeros that takes no room on disk.
    {
        const int fd = ::open(path("huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
        ::close(fd);
    }
    const Bytes bigPng = pngOfZeros(100000, 100000, 1);
    dir.write("claims.png", bigPng);
    dir.write("bomb.png",
              pngOfZeros(6000, 6000, 6000));  // 36 Mpx from 35 KB: decoded in streams, shrunk
    dir.write("claims.jpg", jpegHeader(65000, 65000));
    dir.write("claims.bmp", bmpHeader(30000, 30000));
    const std::string pam =
        "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    dir.write("claims.pam", Bytes(pam.begin(), pam.end()));
    // 4 Mi pixels, of 8 bytes each: 32 MiB decoded whole.
    const std::string deep =
        "P7\nWIDTH 2048\nHEIGHT 2048\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    dir.write("deep.pam", Bytes(deep.begin(), deep.end()));
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        int exitStatus;
        std::string message;
    };
    const std::vector<std::string> raw = {
        "--mode", "15", "--stride", "8", "--pixel-bits", "8", "--line-pixels", "8", "--lines", "1"};
    std::vector<Case> cases = {
        {"a PNG header of 100000 x 100000 (" + std::to_string(bigPng.size()) + " bytes)",
         {"save", path("o.kt9"), "--picture", path("claims.png")},
         1,
         "100000x100000"},
        {"a decompression bomb", {"save", path("o.kt9"), "--picture", path("bomb.png")}, 0, ""},
        {"a JPEG header of 65000 x 65000",
         {"save", path("o.kt9"), "--picture", path("claims.jpg")},
         1,
         "claims.jpg"},
        {"a BMP header of 30000 x 30000",
         {"save", path("o.kt9"), "--picture", path("claims.bmp")},
         1,
         "BMP"},
        {"a PAM header of 100000 x 100000",
         {"save", path("o.kt9"), "--picture", path("claims.pam")},
         1,
         "a picture of 100000x100000 pixels; at most 4.00 Mi pixels are taken for PAM"},
        {"a PAM header of 2048 x 2048 at 16 bits with alpha",
         {"save", path("o.kt9"), "--picture", path("deep.pam")},
         1,
         "a PAM of 2048x2048 pixels, which its decoder holds whole in 32.0 MiB; at most 24.0 MiB "
         "are taken"},
        {"a 2 GiB file as a picture",
         {"save", path("o.kt9"), "--picture", path("huge.bin")},
         1,
         "huge.bin"},
        {"a 2 GiB file to show",
         {"show", path("huge.bin"), "--png", path("o.png")},
         1,
         "not a KT9 file"},
        {"a 2 GiB file of tags", {"tag", path("huge.bin")}, 1, "not a KT9 file"},
        {"a 2 GiB file as raw memory",
         {"save", path("o.kt9"), "--raw", path("huge.bin")},
         1,
         "larger than 262,144 bytes"},
        {"the zero device as raw memory",
         {"save", path("o.kt9"), "--raw", "/dev/zero"},
         1,
         "larger than 262,144 bytes"},
    };
    for (std::size_t i = 9; i < cases.size(); ++i)
        cases[i].arguments.insert(cases[i].arguments.end(), raw.begin(), raw.end());
    for (const Case& c : cases) {
        test::ConvInput limits;
        limits.CpuSeconds = CpuSecondsAllowed;
        const test::ConvRun run = test::runConv(c.arguments, limits);
        expectWithinLimits(run, c.what, c.exitStatus);
        if (!c.message.empty()) {
            EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.what << ": " << run.Err;
        }
    }
}

TEST_F(ConvLimits, EndlessStandardInputIsCutAtItsLimit) {
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {"raw memory",
         {"save", path("o.kt9"), "--raw", "-", "--mode", "15", "--stride", "8", "--pixel-bits", "8",
          "--line-pixels", "8", "--lines", "1"},
         "larger than 262,144 bytes"},
        {"a KT9 file", {"show", "-", "--png", path("o.png")}, "larger than 16,777,216 bytes"},
        {"a picture", {"save", path("o.kt9"), "--picture", "-"}, "larger than 25,165,824 bytes"},
        {"a tag's data",
         {"tag", KT9_SAMPLES_DIR "/tags.kt9", "--set", "NOTE=@-"},
         "larger than 2,048 bytes"},
    };
    for (const Case& c : cases) {
        test::ConvInput endless;
        endless.EndlessInput = true;
        endless.CpuSeconds = CpuSecondsAllowed;
        const test::ConvRun run = test::runConv(c.arguments, endless);
        expectWithinLimits(run, c.what, 1);
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.what << ": " << run.Err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("o.kt9")));
}

// Wallpapers of 4K and 5K screens with transparency, of one colour, at 8
// bits a sample and a 4K one at 16; the widest lines libvips's loader is
// given in colour, with transparency, at 16 bits and in grey, the widest and
// a tall picture at the pixel bound, and PNGs wider still, decoded a strip
// at a time; a tall one of 48 Mi pixels at 16 bits: each converted, fitted to
// the size asked for, within the limits.
TEST_F(ConvLimits, WidePicturesOfScreensConvertWithinTheLimits) {
    enum Kind { Transparent, Colour, GreyLevels, Transparent16, Colour16 };
    const struct {
        unsigned width, height;
        unsigned fitWidth, fitHeight;  // the same shape, a whole part of it
        Kind kind;
    } cases[] = {
        {3840, 2160, 320, 180, Transparent},   {5120, 2880, 320, 180, Transparent},
        {3840, 2160, 320, 180, Transparent16}, {10920, 4800, 455, 200, Colour},
        {8192, 1200, 512, 75, Transparent},    {5460, 1200, 455, 100, Colour16},
        {32768, 1600, 1024, 50, GreyLevels},   {2048, 25600, 16, 200, Colour},
        {100000, 500, 1000, 5, Colour},        {2048, 24576, 16, 192, Colour16},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " of " +
                                 std::to_string(int(c.kind));
        const bool sixteen = c.kind == Transparent16 || c.kind == Colour16;
        const Rgb ink = c.kind == GreyLevels ? Rgb{200, 200, 200} : Rgb{200, 30, 40};
        test::RunOutput made;
        if (c.kind == Transparent16) {
            made = test::runProgram(
                "/usr/bin/convert",
                {"-size", std::to_string(c.width) + "x" + std::to_string(c.height),
                 "xc:rgb(200,30,40)", "-alpha", "set", "-define", "png:bit-depth=16", "-define",
                 "png:color-type=6", path("wall.png")});
        } else {
            // libvips makes what ImageMagick's policy holds too tall.
            const std::string bands = c.kind == Transparent  ? "4"
                                      : c.kind == GreyLevels ? "1"
                                                             : "3";
            made = test::runProgram("/usr/bin/vips",
                                    {"black", path("black.v"), std::to_string(c.width),
                                     std::to_string(c.height), "--bands", bands});
            ASSERT_EQ(made.ExitStatus, 0) << made.Err;
            const std::string ones = c.kind == Transparent  ? "1 1 1 1"
                                     : c.kind == GreyLevels ? "1"
                                                            : "1 1 1";
            const std::string samples = c.kind == Transparent  ? "200 30 40 255"
                                        : c.kind == GreyLevels ? "200"
                                        : c.kind == Colour     ? "200 30 40"
                                                               : "51400 7710 10280";  // x 257
            if (sixteen) {
                made = test::runProgram("/usr/bin/vips",
                                        {"linear", path("black.v"), path("lit.v"), ones, samples});
                ASSERT_EQ(made.ExitStatus, 0) << made.Err;
                made = test::runProgram("/usr/bin/vips",
                                        {"cast", path("lit.v"), path("wide.v"), "ushort"});
                ASSERT_EQ(made.ExitStatus, 0) << made.Err;
                made = test::runProgram("/usr/bin/vips", {"copy", path("wide.v"), path("wall.png"),
                                                          "--interpretation", "rgb16"});
            } else {
                made = test::runProgram(
                    "/usr/bin/vips",
                    {"linear", path("black.v"), path("wall.png"), ones, samples, "--uchar"});
            }
        }
        ASSERT_EQ(made.ExitStatus, 0) << made.Err;
        test::ConvInput limits;
        limits.CpuSeconds = CpuSecondsAllowed;
        const test::ConvRun run =
            test::runConv({"save", path("wall.kt9"), "--picture", path("wall.png"), "--fit",
                           std::to_string(c.fitWidth) + "x" + std::to_string(c.fitHeight)},
                          limits);
        expectWithinLimits(run, name, 0);
        ASSERT_EQ(test::runConv({"show", path("wall.kt9"), "--png", path("back.png")}).ExitStatus,
                  0);
        const test::ReadPicture back = test::readPng(path("back.png"));
        EXPECT_EQ(back.Width, c.fitWidth) << name;
        EXPECT_EQ(back.Height, c.fitHeight) << name;
        EXPECT_EQ(std::count(back.Pixels.begin(), back.Pixels.end(), ink),
                  std::ptrdiff_t{c.fitWidth} * c.fitHeight)
            << name;
    }
}

// The largest BMP taken, 4 Mi pixels of 32 bits, decoded whole by
// gdk-pixbuf: converted within the limits.
TEST_F(ConvLimits, TheLargestBmpTakenConvertsWithinTheLimits) {
    constexpr std::uint32_t Side = 2048;
    Bytes bmp = bmpHeader(Side, Side);
    bmp.resize(54);
    bmp[28] = 32;  // bits a pixel
    bmp.reserve(54 + std::size_t{Side} * Side * 4);
    for (std::uint32_t y = 0; y < Side; ++y) {
        for (std::uint32_t x = 0; x < Side; ++x)
            bmp.insert(bmp.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 255});
    }
    dir.write("large.bmp", bmp);
    test::ConvInput limits;
    limits.CpuSeconds = CpuSecondsAllowed;
    const test::ConvRun run =
        test::runConv({"save", path("large.kt9"), "--picture", path("large.bmp")}, limits);
    expectWithinLimits(run, "a BMP of 2048x2048 at 32 bits", 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path("large.kt9")));
}

// The largest picture the format holds, 1024 x 65535 at 8 bits, of one colour:
// a small file whose picture would take 64 MiB.
TEST_F(ConvLimits, KT9PicturesAboveTheLoadLimitAreRefusedBeforeTheyAreDecoded) {
    test::RgbaPicture tall{1024, 1, {}};
    for (int x = 0; x < 1024; ++x)
        tall.Samples.insert(tall.Samples.end(), {std::uint8_t(x), 0, 0, 255});
    test::writeRgbaPng(path("row.png"), tall);
    ASSERT_EQ(test::runConv({"save", path("row.kt9"), "--picture", path("row.png")}).ExitStatus, 0);
    Bytes file = test::readFileBytes(path("row.kt9"));
    file[9] = 0xFF;  // FileLines 65535: the bitmap ends early, but the size is refused first
    file[10] = 0xFF;
    dir.write("tall.kt9", file);
    test::ConvInput limits;
    limits.CpuSeconds = CpuSecondsAllowed;
    const test::ConvRun run =
        test::runConv({"show", path("tall.kt9"), "--png", path("o.png")}, limits);
    expectWithinLimits(run, "1024 x 65535", 1);
    EXPECT_NE(run.Err.find("picture larger than the pixel limit"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace kt9
