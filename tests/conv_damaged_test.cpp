// Damaged pictures of every format taken, made at test time from good ones by
// ImageMagick and libvips: cut at several places, a checksum broken, a frame
// cut. Each is refused with its own cause, "cut short" or "damaged", in one
// line, and nothing is written; the good one it came from converts.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

class ConvDamaged : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir.path(name).string(); }
    void make(const std::string& program, const std::vector<std::string>& arguments) {
        const test::RunOutput made = test::runProgram(program, arguments);
        ASSERT_EQ(made.ExitStatus, 0) << program << ": " << made.Err;
    }
    // Converts name (with extra arguments): refused with a line naming the
    // file and holding cause, no output; or, with no cause, converted.
    void expectRefused(const std::string& name, const std::string& cause,
                       const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"save", path("out.kt9"), "--picture", path(name)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const test::ConvRun run = test::runConv(arguments);
        if (cause.empty()) {
            EXPECT_EQ(run.ExitStatus, 0) << name << ": " << run.Err;
            EXPECT_TRUE(fs::exists(dir.path("out.kt9"))) << name;
        } else {
            EXPECT_EQ(run.ExitStatus, 1) << name;
            const std::string start = "kt9conv: " + path(name) + ": ";
            EXPECT_EQ(run.Err.rfind(start, 0), 0) << name << ": " << run.Err;
            EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << name << ": " << run.Err;
            EXPECT_NE(run.Err.find(cause, start.size()), std::string::npos)
                << name << ": " << run.Err;
            EXPECT_FALSE(fs::exists(dir.path("out.kt9"))) << name;
        }
        fs::remove(dir.path("out.kt9"));
    }
    test::TempDir dir;
};

// Each format's picture made whole, then its first part kept at several
// lengths: each is cut short.
TEST_F(ConvDamaged, PicturesCutShortAreRefusedInEveryFormat) {
    make("/usr/bin/convert",
         {"-size", "120x90", "-seed", "3", "plasma:fractal", "-depth", "8", path("src.png")});
    const struct {
        std::string file;
        std::string program;  // convert or vips
        std::vector<std::string> options;
        std::string format;  // as kt9conv names it
    } kinds[] = {
        {"a.png", "convert", {}, "PNG"},
        {"interlaced.png", "convert", {"-interlace", "PNG"}, "PNG"},
        {"a.jpg", "convert", {}, "JPEG"},
        {"progressive.jpg", "convert", {"-interlace", "Plane"}, "JPEG"},
        {"a.gif", "convert", {}, "GIF"},
        {"a.bmp", "convert", {}, "BMP"},
        {"rle.bmp", "convert", {"-colors", "200", "-compress", "RLE"}, "BMP"},
        {"a.ico", "convert", {"-resize", "64x64"}, "ICO"},
        {"a.pgm", "convert", {"-colorspace", "Gray"}, "PNM"},
        {"a.ppm", "convert", {"-compress", "none"}, "PNM"},
        {"a.pam", "convert", {}, "PAM"},
        {"a.webp", "convert", {}, "WebP"},
        {"lossless.webp", "convert", {"-define", "webp:lossless=true"}, "WebP"},
        {"a.tif", "convert", {"-compress", "Zip"}, "TIFF"},
        {"a.heic", "vips", {}, "HEIF"},
        {"a.avif", "vips", {}, "HEIF"},
        {"a.jxl", "vips", {}, "JPEG XL"},
    };
    for (const auto& kind : kinds) {
        if (kind.program == "vips") {
            // Its plug-ins (HEIF) are found from VIPSHOME, which a module loaded
            // into this process by other tests sets for itself.
            make("/usr/bin/env",
                 {"-u", "VIPSHOME", "/usr/bin/vips", "copy", path("src.png"), path(kind.file)});
        } else {
            std::vector<std::string> arguments = {path("src.png")};
            arguments.insert(arguments.end(), kind.options.begin(), kind.options.end());
            arguments.push_back(path(kind.file));
            make("/usr/bin/convert", arguments);
        }
        expectRefused(kind.file, "");
        const Bytes whole = test::readFileBytes(dir.path(kind.file));
        for (const std::size_t percent : {25, 50, 75, 95}) {
            const std::string cut = std::to_string(percent) + "-" + kind.file;
            dir.write(cut, Bytes(whole.begin(), whole.begin() + whole.size() * percent / 100));
            expectRefused(cut, "the " + kind.format + " is cut short");
        }
    }
    // As a user meets them: a BMP cut to its first 2,000 bytes, a binary PGM
    // cut in half (both above), and --frame 2 of a GIF whose second frame is cut.
    make("/usr/bin/convert", {"-size", "120x90", "-seed", "4", "plasma:fractal", "-seed", "5",
                              "plasma:fractal", "-loop", "0", path("two.gif")});
    expectRefused("two.gif", "", {"--frame", "2"});
    const Bytes two = test::readFileBytes(dir.path("two.gif"));
    dir.write("second-cut.gif", Bytes(two.begin(), two.begin() + two.size() * 3 / 4));
    expectRefused("second-cut.gif", "the GIF is cut short", {"--frame", "2"});
    expectRefused("second-cut.gif", "the GIF is cut short", {"--frame", "1"});
}

// The checksum of a PNG's chunk broken, and the compressed pixels of a PNG
// (under a right chunk checksum) and of a deflate TIFF broken.
TEST_F(ConvDamaged, PicturesFailingTheirChecksumsAreRefusedAsDamaged) {
    make("/usr/bin/convert",
         {"-size", "120x90", "-seed", "3", "plasma:fractal", "-depth", "8", path("a.png")});
    const Bytes png = test::readFileBytes(dir.path("a.png"));
    // The chunks of the file, to find its IDAT: length, type, data, checksum.
    std::size_t idat = 8;
    while (std::string(png.begin() + idat + 4, png.begin() + idat + 8) != "IDAT")
        idat += 12 + (std::size_t{png[idat]} << 24 | std::size_t{png[idat + 1]} << 16 |
                      std::size_t{png[idat + 2]} << 8 | png[idat + 3]);
    const std::size_t length = std::size_t{png[idat]} << 24 | std::size_t{png[idat + 1]} << 16 |
                               std::size_t{png[idat + 2]} << 8 | png[idat + 3];
    Bytes badChecksum = png;
    badChecksum[idat + 8 + length] ^= 0x01;
    dir.write("checksum.png", badChecksum);
    expectRefused("checksum.png", "the PNG is damaged: its IDAT chunk fails its checksum");

    // Pixels changed mid-stream, the chunk's checksum made right again.
    Bytes badPixels = png;
    for (std::size_t i = 0; i < 16; ++i) badPixels[idat + 8 + length / 2 + i] ^= 0xA5;
    const uLong crc = ::crc32(0, badPixels.data() + idat + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i)
        badPixels[idat + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    dir.write("pixels.png", badPixels);
    expectRefused("pixels.png", "the PNG is damaged");

    make("/usr/bin/convert", {path("a.png"), "-compress", "Zip", path("a.tif")});
    Bytes tiff = test::readFileBytes(dir.path("a.tif"));
    for (std::size_t i = 0; i < 16; ++i) tiff[tiff.size() / 3 + i] ^= 0xA5;
    dir.write("pixels.tif", tiff);
    expectRefused("pixels.tif", "the TIFF is damaged");

    make("/usr/bin/convert", {path("a.png"), "-compress", "none", path("a.ppm")});
    Bytes ppm = test::readFileBytes(dir.path("a.ppm"));
    ppm[ppm.size() / 2] = 'x';
    dir.write("letter.ppm", ppm);
    expectRefused("letter.ppm", "the PNM is damaged");
}

// A PAM cut within its header, at its end and within its samples, is cut
// short; one whose header does not hold, or whose samples pass its MAXVAL,
// is damaged; one of a tuple type not taken says so.
TEST_F(ConvDamaged, PamCutOrDamagedIsRefusedForItsOwnCause) {
    const std::string header =
        "P7\n# a comment\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    const Bytes samples(4 * 2 * 3, 0x80);
    Bytes whole(header.begin(), header.end());
    whole.insert(whole.end(), samples.begin(), samples.end());
    dir.write("whole.pam", whole);
    expectRefused("whole.pam", "");
    const std::size_t endOfHeader = header.size();
    for (const std::size_t length :
         {std::size_t{3}, std::size_t{12}, endOfHeader - 4, endOfHeader - 1, endOfHeader,
          endOfHeader + 5, whole.size() - 1}) {
        const std::string cut = "cut-" + std::to_string(length) + ".pam";
        dir.write(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        expectRefused(cut, "the PAM is cut short: the file ends within it");
    }
    const auto pam = [&](const std::string& head, std::uint8_t sample) {
        Bytes bytes(head.begin(), head.end());
        bytes.insert(bytes.end(), 4 * 2 * 4, sample);  // enough for any depth here
        return bytes;
    };
    const struct {
        std::string name, header;
        std::uint8_t sample;
        std::string cause;
    } bad[] = {
        {"magic.pam", "P7 WIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 0,
         "the PAM is damaged: its header cannot be decoded"},
        {"twice.pam", "P7\nWIDTH 4\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
         0, "the PAM is damaged: its header cannot be decoded"},
        {"maxval-large.pam", "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 65536\nTUPLTYPE RGB\nENDHDR\n",
         0, "the PAM is damaged: its header cannot be decoded"},
        {"past-maxval.pam", "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 100\nTUPLTYPE RGB\nENDHDR\n",
         0xFF, "the PAM is damaged: a sample passes its MAXVAL"},
        {"depth.pam", "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 0,
         "the PAM is damaged: its DEPTH 4 is not the 3 of RGB"},
        {"line.pam",
         "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nCOLOURS 3\nTUPLTYPE RGB\nENDHDR\n", 0,
         "the PAM is damaged: its header cannot be decoded"},
        {"maxval.pam", "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 0\nTUPLTYPE RGB\nENDHDR\n", 0,
         "the PAM is damaged: its header cannot be decoded"},
        {"no-width.pam", "P7\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 0,
         "the PAM is damaged: its header cannot be decoded"},
        {"cmyk.pam", "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", 0,
         "a PAM of tuple type \"CMYK\"; taken are BLACKANDWHITE, GRAYSCALE or RGB, with or "
         "without _ALPHA"},
    };
    for (const auto& b : bad) {
        dir.write(b.name, pam(b.header, b.sample));
        expectRefused(b.name, b.cause);
    }
    // A header of comments that never ends is read no further than 64 KiB.
    std::string comments = "P7\n";
    while (comments.size() < 80 * 1024) comments += "# more\n";
    dir.write("comments.pam", pam(comments, 0));
    expectRefused("comments.pam", "the PAM is damaged: its header passes 64 KiB");
}

// Stray bytes between a JPEG's segments, which some cameras write, are
// skipped as libjpeg skips them: the picture converts as without them.
TEST_F(ConvDamaged, StrayBytesBetweenTheSegmentsOfAJpegAreSkipped) {
    make("/usr/bin/convert",
         {"-size", "120x90", "-seed", "3", "plasma:fractal", "-quality", "90", path("a.jpg")});
    const Bytes jpeg = test::readFileBytes(dir.path("a.jpg"));
    const Bytes stray = {0x00, 0x01, 0x02, 'x'};
    const std::vector<std::uint8_t> end = {0xFF, 0xD9};
    Bytes strayed = jpeg;
    const auto at = std::find_end(strayed.begin(), strayed.end(), end.begin(), end.end());
    strayed.insert(at, stray.begin(), stray.end());
    dir.write("stray.jpg", strayed);
    expectRefused("stray.jpg", "");
}

// One run of many pictures on one thread: a HEIF that converts leaves
// libvips's error buffer as its decoder left it, and the failure after it
// is told with its own cause, not with the HEIF's.
TEST_F(ConvDamaged, AFailureAfterAHeifThatConvertedIsToldWithItsOwnCause) {
    make("/usr/bin/convert",
         {"-size", "120x90", "-seed", "3", "plasma:fractal", "-depth", "8", path("src.png")});
    fs::create_directories(dir.path("in"));
    make("/usr/bin/env",
         {"-u", "VIPSHOME", "/usr/bin/vips", "copy", path("src.png"), path("in/a.heic")});
    Bytes png = test::readFileBytes(dir.path("src.png"));
    // The IDAT's pixels changed mid-stream, its checksum made right again.
    std::size_t idat = 8;
    auto lengthAt = [&](std::size_t at) {
        return std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
               std::size_t{png[at + 2]} << 8 | png[at + 3];
    };
    while (std::string(png.begin() + idat + 4, png.begin() + idat + 8) != "IDAT")
        idat += 12 + lengthAt(idat);
    const std::size_t length = lengthAt(idat);
    for (std::size_t i = 0; i < 16; ++i) png[idat + 8 + length / 2 + i] ^= 0xA5;
    const uLong crc = ::crc32(0, png.data() + idat + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i)
        png[idat + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    dir.write("in/b.png", png);
    const test::ConvRun run =
        test::runConv({"save", "--picture", path("in/a.heic"), path("in/b.png"), "--out-dir",
                       path("out"), "-j", "1"});
    EXPECT_EQ(run.ExitStatus, 1) << run.Err;
    EXPECT_NE(run.Err.find("kt9conv: " + path("in/b.png") + ": the PNG is damaged"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("heic: "), std::string::npos) << run.Err;
    EXPECT_TRUE(fs::exists(dir.path("out/a.kt9")));
    EXPECT_FALSE(fs::exists(dir.path("out/b.kt9")));
}

}  // namespace
}  // namespace kt9
