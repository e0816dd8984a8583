// kt9conv, run for real.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "kt9conv/cp437.hpp"
#include "kt9conv/png_io.hpp"
#include "samples/file_builder.hpp"
#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using conv::IndexedPicture;
using conv::Rgb;
using test::Bytes;

// A picture of width by height whose pixels step through `colours` palette
// entries in a pattern of bands and diagonals.
IndexedPicture pattern(unsigned width, unsigned height, unsigned colours) {
    IndexedPicture picture;
    picture.Width = width;
    picture.Height = height;
    // Red alone keeps the entries distinct for up to 256 colours: 37 is odd, so i * 37 + 5 takes
    // no value twice modulo 256. The other channels wrap too: entry 24 has green 255 - 264, which
    // becomes 247. Tests that count or compare colours rely on this.
    for (unsigned i = 0; i < colours; ++i) {
        picture.Palette.push_back({static_cast<std::uint8_t>(i * 37 + 5),
                                   static_cast<std::uint8_t>(255 - i * 11),
                                   static_cast<std::uint8_t>(i * i)});
    }
    // Row by row, as the PNG writer takes them. At x 6, y 2 the sum is 2 + 5 + 5 = 12, which is
    // entry 12 of 16 colours but entry 0 of 4. The last term breaks up runs, so that lines don't
    // simply repeat the one above.
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x)
            picture.Indices.push_back(
                static_cast<std::uint8_t>(((x / 3) + (y / 2) * 5 + (x * y) % 7) % colours));
    }
    return picture;
}

// Gives the colour of each pixel, so that two pictures compare by what is seen. Saving may reorder
// the palette, and then the indices differ though the picture is the same. An index past the
// palette throws from at.
std::vector<Rgb> colours(const IndexedPicture& picture) {
    std::vector<Rgb> out;
    for (std::uint8_t index : picture.Indices) out.push_back(picture.Palette.at(index));
    return out;
}

// Runs the program through runProgram, without the limits and inputs that runConv offers, and
// keeps the files in a directory of the fixture. The PNG files are written and read by the test
// helpers and not by kt9conv, so an error it made the same way in both directions would still
// show.
class Conv : public ::testing::Test {
  protected:
    test::RunOutput run(const std::vector<std::string>& arguments) {
        return test::runProgram(KT9CONV_PATH, arguments);
    }
    std::string path(const std::string& name) const { return dir.path(name).string(); }

    // Gives the full path, so a call can stand directly in a list of arguments.
    std::string writePicture(const std::string& name, const IndexedPicture& picture) {
        test::writeIndexedPng(path(name), picture.Width, picture.Height, picture.Indices,
                              picture.Palette);
        return path(name);
    }
    test::ReadPicture readPicture(const std::string& name) { return test::readPng(path(name)); }
    // Anything on standard error fails the check, even with exit status 0.
    void expectOk(const test::RunOutput& out, const std::string& what) {
        EXPECT_EQ(out.ExitStatus, 0) << what << ": " << out.Err;
        EXPECT_EQ(out.Err, "") << what;
    }

    test::TempDir dir;
};

TEST_F(Conv, APictureComesBackFromEveryGraphicsModeItFits) {
    struct Case {
        std::string mode;  // empty: chosen from the colours
        unsigned colours;
        bool planar;
        unsigned width;
    };
    // Widths of 61 and 13 end a line in the middle of a byte when pixels are smaller than 8 bits,
    // which tests the handling of the spare bits. Colour counts below what a mode can show, such
    // as 3 in mode 12, leave palette entries unused. One case writes the mode in hexadecimal.
    const Case cases[] = {
        {"4", 4, false, 64},   {"5", 2, false, 64},   {"6", 2, false, 64},   {"7", 2, false, 64},
        {"8", 2, false, 64},   {"9", 4, false, 64},   {"10", 16, false, 64}, {"11", 16, false, 64},
        {"12", 3, false, 64},  {"13", 16, false, 64}, {"14", 9, false, 64},  {"15", 200, false, 64},
        {"0xF", 7, false, 61}, {"9", 4, true, 64},    {"10", 16, true, 64},  {"12", 2, true, 64},
        {"13", 5, true, 64},   {"", 2, false, 61},    {"", 4, false, 61},    {"", 16, false, 64},
        {"", 16, false, 61},   {"", 256, false, 40},  {"", 4, true, 64},     {"", 16, true, 64},
        {"7", 2, false, 13},
    };
    for (const Case& c : cases) {
        const IndexedPicture picture = pattern(c.width, 40, c.colours);
        const std::string in = writePicture("in.png", picture);
        // in.png, out.kt9 and back.png are overwritten by each case, which is why each step is
        // checked before the next one reads its file.
        std::vector<std::string> save = {"save", path("out.kt9"), "--png", in};
        // With no mode given, save has to pick one that holds the colours.
        if (!c.mode.empty()) save.insert(save.end(), {"--mode", c.mode});
        if (c.planar) save.push_back("--planar");
        const std::string what = "mode " + c.mode + " colours " + std::to_string(c.colours) +
                                 (c.planar ? " planar" : "");
        expectOk(run(save), what);
        // show gets no mode in any case, so it must find a fitting one from the file alone.
        expectOk(run({"show", path("out.kt9"), "--png", path("back.png")}), what);
        const test::ReadPicture back = readPicture("back.png");
        EXPECT_EQ(back.Width, picture.Width) << what;
        EXPECT_EQ(back.Height, picture.Height) << what;
        // Colours and not indices: the order of the palette may change on the way.
        EXPECT_EQ(back.Pixels, colours(picture)) << what;
    }
}

// Indices past a file's palette show black, as in every other front door:
// samples/tags.kt9 holds 16 entries for 8-bit pixels that run past them.
TEST_F(Conv, IndicesPastThePaletteShowBlack) {
    const std::string file = std::string(KT9_SAMPLES_DIR) + "/tags.kt9";
    Picture loaded;
    // load gives something true on failure, hence the negation.
    ASSERT_FALSE(load(file, loaded));
    // Guards the point of the test: if the sample held only indices below 16, the comparison would
    // pass without a single black pixel from past the palette.
    ASSERT_TRUE(std::any_of(loaded.Pixels.begin(), loaded.Pixels.end(),
                            [&](std::uint8_t index) { return index >= loaded.Palette.size(); }));
    std::vector<Rgb> expected;
    for (std::uint8_t index : loaded.Pixels)
        expected.push_back(index < loaded.Palette.size() ? loaded.Palette[index] : Rgb{0, 0, 0});

    // The expected colours come from the library's own reading of the file, so only the program's
    // step from indices to colours is under test.
    expectOk(run({"show", file, "--png", path("shown.png")}), "tags.kt9");
    const test::ReadPicture shown = readPicture("shown.png");
    EXPECT_EQ(shown.Width, loaded.Width);
    EXPECT_EQ(shown.Pixels, expected);
}

TEST_F(Conv, RawMemoryComesBackAsTheSameFile) {
    // The fields are strings because they go straight onto the command line. Palette types appear
    // in both notations on purpose: 0x82 and 130 are the same value, the planar form of type 2.
    struct Case {
        std::string mode, stride, bits, paletteType;
        unsigned colours;
        bool planar;
    };
    // Strides are what show chooses for 64 pixels: a display line's bytes.
    const Case cases[] = {
        {"13", "8", "4", "0x02", 16, false}, {"5", "8", "1", "2", 2, false},
        {"4", "16", "2", "2", 4, false},     {"15", "64", "8", "2", 200, false},
        {"13", "8", "4", "0x82", 16, true},  {"9", "8", "2", "130", 3, true},
    };
    for (const Case& c : cases) {
        const IndexedPicture picture = pattern(64, 40, c.colours);
        // The first half of a round trip: a PNG becomes a.kt9, show turns that into display memory
        // in a.bin, and a second save must build the same file from the memory.
        std::vector<std::string> save = {
            "save",   path("a.kt9"), "--png", writePicture("in.png", picture),
            "--mode", c.mode,        "--tag", "AUTH=me",
            "--tag",  "NOTE=second"};
        if (c.planar) save.push_back("--planar");
        expectOk(run(save), "save mode " + c.mode);
        expectOk(run({"show", path("a.kt9"), "--mode", c.mode, "--raw", path("a.bin")}), "show");
        // The dump is the whole 256 KiB of display memory, however small the picture is.
        EXPECT_EQ(std::filesystem::file_size(path("a.bin")), 262144u);
        // The saved palette: the picture's colours in the order the import found them, the rest of
        // the entries 0.
        HeaderInfo info;
        ASSERT_FALSE(readInfo(path("a.kt9"), info));
        // Three bytes for each of the entries that the pixel bits allow: 4 bits give 3 << 4 = 48
        // bytes, 8 bits give 768. Entries the file lacks stay 0.
        Bytes palette(3u << std::stoi(c.bits), 0);
        // Must stop the test, since the loop below would otherwise write past the end of the
        // buffer.
        ASSERT_LE(info.Palette.size(), palette.size() / 3);
        for (std::size_t i = 0; i < info.Palette.size(); ++i) {
            palette[3 * i] = info.Palette[i].R;
            palette[3 * i + 1] = info.Palette[i].G;
            palette[3 * i + 2] = info.Palette[i].B;
        }
        // Any fixed order will do; it only has to be the same for both lists and to put equal
        // colours side by side for unique.
        const auto byValue = [](const Rgb& a, const Rgb& b) {
            return std::tie(a.R, a.G, a.B) < std::tie(b.R, b.G, b.B);
        };
        // The used colours are taken from the pixels and not from the pattern's palette, because a
        // pattern need not use every entry.
        std::vector<Rgb> given = colours(picture);  // the colours the pixels use
        std::sort(given.begin(), given.end(), byValue);
        given.erase(std::unique(given.begin(), given.end()), given.end());
        // Takes as many entries as there are used colours; what follows them is filler. The min
        // keeps the end iterator inside a palette that is too short, and the comparison then fails
        // on the length.
        std::vector<Rgb> found(info.Palette.begin(),
                               info.Palette.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          given.size(), info.Palette.size())));
        std::sort(found.begin(), found.end(), byValue);
        EXPECT_EQ(found, given) << "mode " << c.mode;
        dir.write("palette.bin", palette);
        // Everything the first save worked out for itself is now stated: the pattern's 64 by 40
        // pixels, the palette type, and the tags in the same order, which matters as the files are
        // compared whole.
        expectOk(run({"save",           path("b.kt9"),
                      "--raw",          path("a.bin"),
                      "--mode",         c.mode,
                      "--stride",       c.stride,
                      "--pixel-bits",   c.bits,
                      "--line-pixels",  "64",
                      "--lines",        "40",
                      "--palette-type", c.paletteType,
                      "--palette",      path("palette.bin"),
                      "--tag",          "AUTH=me",
                      "--tag",          "NOTE=second"}),
                 "save --raw mode " + c.mode);
        // Byte for byte, so that header, tags, palette and packed bitmap must all agree, not only
        // the picture they show.
        EXPECT_EQ(test::readFileBytes(path("b.kt9")), test::readFileBytes(path("a.kt9")))
            << "mode " << c.mode;
    }
}

TEST_F(Conv, RawSavesTakeExactlyTheFieldsGiven) {
    dir.write("short.bin", Bytes(100, 0x41));  // the rest of the memory is zero
    // The sizes are stored low byte first: 300 is 256 + 44 and becomes 2C 01, and 0x20 becomes 20
    // 00. In the bitmap, 8A is 0x80 + 10 and repeats 41 ten times; the unchanged line needs one
    // mask bit for each of its ten bytes, which takes two bytes, and 02 gives their count.
    expectOk(
        run({"save", path("r.kt9"), "--raw", path("short.bin"), "--mode", "15", "--stride", "10",
             "--pixel-bits", "8", "--line-pixels", "10", "--lines", "2", "--size", "300,0x20,7"}),
        "save");
    // Two lines of ten 0x41: the second is an unchanged line, a mask of 00 00.
    const Bytes expected = {'K',  'T',  '9',  1,    16,   0,    8, 10,
                            0,    2,    0,    0x2C, 0x01, 0x20, 0, 7,  // header
                            0,    0,                                   // no palette
                            0x8A, 0x41, 0x02, 0x00, 0x00};
    EXPECT_EQ(test::readFileBytes(path("r.kt9")), expected);
    // One byte more than the 262,144 of the display memory, the smallest input that must be
    // refused.
    dir.write("long.bin", Bytes(262145, 0));
    const test::RunOutput tooLong =
        run({"save", path("x.kt9"), "--raw", path("long.bin"), "--mode", "15", "--stride", "10",
             "--pixel-bits", "8", "--line-pixels", "10", "--lines", "2"});
    EXPECT_EQ(tooLong.ExitStatus, 1);
    EXPECT_NE(tooLong.Err.find("larger than 262,144 bytes"), std::string::npos) << tooLong.Err;
}

TEST_F(Conv, TextModesGiveTheScreensCharactersAsUtf8) {
    // The cells not set below hold character 0, which must come out as a space.
    Bytes memory(4000, 0);
    const Bytes row = {'H', 'e', 'l', 'l', 'o', 0xDB, 0x01, 0x82};
    // A cell is two bytes, the character and then its attribute. The attribute is set here so that
    // a mix-up of the two would show in the text.
    for (std::size_t i = 0; i < row.size(); ++i) {
        memory[2 * i] = row[i];
        memory[2 * i + 1] = 0x1F;
    }
    // A row of 40 cells takes 80 bytes, so this is the first cell of the second row.
    memory[80] = 'x';  // row 1, column 0
    dir.write("text.bin", memory);
    expectOk(run({"save", path("t.kt9"), "--raw", path("text.bin"), "--mode", "1", "--stride", "0",
                  "--pixel-bits", "8", "--line-pixels", "40", "--lines", "25"}),
             "save");
    const test::RunOutput shown = run({"show", path("t.kt9"), "--mode", "1", "--text"});
    expectOk(shown, "show");
    // Eight characters and 32 spaces fill the 40 columns. They are counted as characters and not
    // as bytes, since several of them take more than one byte in UTF-8.
    std::string expected =
        "Hello█☺é" + std::string(32, ' ') + "\n" + "x" + std::string(39, ' ') + "\n";
    // Blank rows are written in full too, which makes 25 lines in all.
    for (int r = 2; r < 25; ++r) expected += std::string(40, ' ') + "\n";
    EXPECT_EQ(shown.Out, expected);
}

TEST_F(Conv, TagWritesTheDataBytesOfTheTag) {
    const test::RunOutput data = run({"tag", std::string(KT9_SAMPLES_DIR) + "/tags.kt9", "VERS"});
    expectOk(data, "tag");
    // The length is exact, so a newline added for the terminal's sake would fail here.
    EXPECT_EQ(data.Out, std::string("\x01\x17\xFF", 3));
    // A tag that exists but holds nothing succeeds with no output; a tag that is missing is an
    // error.
    const test::RunOutput empty = run({"tag", std::string(KT9_SAMPLES_DIR) + "/tags.kt9", "NOTE"});
    expectOk(empty, "tag NOTE");
    EXPECT_EQ(empty.Out, "");
}

TEST_F(Conv, FailuresAreOneLineOnStandardErrorAndExitStatus1) {
    const std::string samples = KT9_SAMPLES_DIR;
    dir.write("notes.txt", {'h', 'i', '\n'});
    // An RGB picture of 300 colours.
    std::vector<png_byte> rgb;
    // Red carries the low byte and green the high one, so no two pixels are alike: pixel 255 is
    // 255, 0, 0 and pixel 256 is 0, 1, 0.
    for (unsigned i = 0; i < 300; ++i)
        rgb.insert(rgb.end(), {static_cast<png_byte>(i), static_cast<png_byte>(i >> 8), 0});
    // libpng's simplified interface wants the structure zeroed and its version set before anything
    // else.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 300;
    image.height = 1;
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 stands for rows without gaps, and no colour map is needed for RGB. The
    // call returns 0 on failure.
    ASSERT_NE(png_image_write_to_file(&image, path("wide.png").c_str(), 0, rgb.data(), 0, nullptr),
              0);
    // The top bit of the palette type makes the image planar, so 5 pixel bits mean 5 planes. No
    // bitmap is set, which gives this one file two failures: with mode 13 its planes are refused,
    // and without a mode its missing data is.
    samples::FileSpec fivePlanes;
    fivePlanes.PixelBits = 5;
    fivePlanes.LinePixels = 64;
    fivePlanes.FileLines = 2;
    fivePlanes.PaletteType = 0x80;
    samples::FileSpec noLines;  // decodes whole, to no pixels
    noLines.PixelBits = 8;
    noLines.LinePixels = 8;
    noLines.FileLines = 0;
    // The other way to have no pixels: five lines, each of width 0.
    samples::FileSpec emptyLines = noLines;
    emptyLines.LinePixels = 0;
    emptyLines.FileLines = 5;
    samples::FileSpec hugeBlock;  // a 1 x 1 picture with one block of 1024 x 65535 bytes
    hugeBlock.PixelBits = 8;
    hugeBlock.LinePixels = 1;
    hugeBlock.FileLines = 1;
    hugeBlock.BitmapBlks = 1;
    // The block declares 1024 x 65535, or 67,107,840 bytes, for a picture of one pixel. The
    // message expected is about that size, so it must be judged by what it would decode to and not
    // by the few bytes that follow.
    hugeBlock.Bitmap = samples::subHeader(1024, 65535, 0, 0);
    samples::append(hugeBlock.Bitmap, Bytes(16, 0));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // a part of the one line
    };
    // The entries are evaluated in order, and dir.write creates its file as it gives the path.
    // That is why the later five.kt9 case can name the file by path alone; moved before the case
    // that writes it, it would fail as a missing file.
    const Case cases[] = {
        {{"show", dir.write("nolines.kt9", samples::buildFile(noLines)), "--png", path("o.png")},
         "o.png: the picture is 8 x 0 pixels; a PNG holds at least 1 x 1"},
        {{"show", dir.write("empty.kt9", samples::buildFile(emptyLines)), "--png", path("o.png")},
         "o.png: the picture is 0 x 5 pixels; a PNG holds at least 1 x 1"},
        {{"show", dir.write("block.kt9", samples::buildFile(hugeBlock)), "--png", path("o.png")},
         "block.kt9: blocks decode to more than twice the pixel limit"},
        {{"show", path("absent.kt9"), "--png", path("o.png")},
         "absent.kt9: " + std::string(std::strerror(ENOENT))},
        {{"show", path("notes.txt"), "--png", path("o.png")}, "notes.txt: not a KT9 file"},
        {{"show", samples + "/tags.kt9", "--mode", "16", "--png", path("o.png")},
         "display mode 16 is outside 0 to 15"},
        {{"show", samples + "/tags.kt9", "--mode", "15", "--stride", "0", "--png", path("o.png")},
         "a stride of 0"},
        {{"show", samples + "/blocks.kt9", "--mode", "15", "--stride", "4000", "--raw",
          path("o.bin")},
         "too large for the 64 KiB display"},
        {{"show", samples + "/tags.kt9", "--mode", "15", "--stride", "8", "--png", path("o.png")},
         "does not fit a stride of 8"},
        {{"show", samples + "/tags.kt9", "--mode", "seven", "--png", path("o.png")},
         "--mode takes a number"},
        {{"show", samples + "/tags.kt9"}, "nothing to write"},
        {{"show", dir.write("five.kt9", samples::buildFile(fivePlanes)), "--mode", "13", "--png",
          path("o.png")},
         "a planar image of 5 planes"},
        {{"show", path("five.kt9"), "--png", path("o.png")}, "five.kt9: file ends early"},
        {{"tag", samples + "/tags.kt9", "AB"}, "bad tag name"},
        {{"tag", samples + "/tags.kt9", "NONE"}, "no tag named NONE"},
        {{"save", path("o.kt9"), "--raw", path("notes.txt"), "--mode", "15", "--stride", "8",
          "--pixel-bits", "8", "--line-pixels", "8", "--lines", "1", "--tag", "TOOLONG=x"},
         "bad tag"},
        {{"save", path("o.kt9"), "--raw", path("notes.txt"), "--mode", "15", "--pixel-bits", "8"},
         "needs --stride"},
        {{"save", path("o.kt9")}, "needs --picture or --raw"},
        {{"save", path("o.kt9"), "--png", path("wide.png"), "--no-fit", "--fit", "10x10"},
         "--fit and --no-fit go against each other"},
        {{"save", path("o.kt9"), "--png", path("wide.png"), "--mode", "2"},
         "needs a graphics mode"},
    };
    // The same shape for each failure: status 1, nothing on standard output, and an error whose
    // first newline is also its last character.
    for (const Case& c : cases) {
        const test::RunOutput out = run(c.arguments);
        EXPECT_EQ(out.ExitStatus, 1) << c.message;
        EXPECT_EQ(out.Out, "") << c.message;
        EXPECT_NE(out.Err.find(c.message), std::string::npos) << c.message << " / " << out.Err;
        EXPECT_EQ(out.Err.find('\n'), out.Err.size() - 1) << "one line: " << out.Err;
    }
    // None of the refused saves may have created its output, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.path("o.kt9")));
}

// Standard output that takes nothing: every output named "-", and help and
// version text, fail with the reason, naming standard output.
// save is two commands, told apart by --raw: each takes its own options,
// names an option of the other as the other's, and its help lists its own.
TEST_F(Conv, SaveIsTwoCommandsEachWithItsOwnOptions) {
    dir.write("notes.txt", {'h', 'i', '\n'});
    // The expected failures are all about the options, so the contents of these inputs don't
    // matter.
    const std::string picture = std::string(KT9_SOURCE_DIR) + "/samples/picture.kt9";
    // The message names an option by its main long name, however it was typed: -j is reported as
    // --jobs, and --png as --picture. Values joined with an equals sign must be recognised as
    // well.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--picture", picture, "--stride", "8"}, "--stride goes with --raw, not --picture"},
        {{"--png", picture, "--size=1,2,3"}, "--size goes with --raw, not --picture"},
        {{"--picture", picture, "--palette-type", "2"},
         "--palette-type goes with --raw, not --picture"},
        {{"--raw", path("notes.txt"), "--fit", "10x10"}, "--fit goes with --picture, not --raw"},
        {{"--raw", path("notes.txt"), "-j", "2"}, "--jobs goes with --picture, not --raw"},
        {{"--raw=" + path("notes.txt"), "--no-fit"}, "--no-fit goes with --picture, not --raw"},
        {{"--raw", path("notes.txt"), "--png", picture},
         "--raw and --picture are two forms of save: give one"},
        {{"--picture", picture, "--nosuch"}, "the following argument was not expected: --nosuch"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"save", path("o.kt9")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const test::RunOutput out = run(arguments);
        EXPECT_EQ(out.ExitStatus, 1) << c.message;
        // The whole of standard error is compared, so a second line or a usage text after the
        // message would fail.
        EXPECT_EQ(out.Err, "kt9conv: " + c.message + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("o.kt9")));
    // Which help appears depends on --raw being among the arguments, so the form must be settled
    // before the help is printed.
    const std::string pictureHelp = run({"save", "--help"}).Out;
    const std::string rawHelp = run({"save", "--raw", path("notes.txt"), "--help"}).Out;
    // The two spaces in front match an option where the help lists it and not a mention inside a
    // sentence.
    for (const char* option : {"--fit", "--colours", "--out-dir", "--planar"}) {
        EXPECT_NE(pictureHelp.find(std::string("  ") + option), std::string::npos) << option;
        EXPECT_EQ(rawHelp.find(std::string("  ") + option), std::string::npos) << option;
    }
    for (const char* option : {"--stride", "--pixel-bits", "--palette-type", "--size"}) {
        EXPECT_NE(rawHelp.find(std::string("  ") + option), std::string::npos) << option;
        EXPECT_EQ(pictureHelp.find(std::string("  ") + option), std::string::npos) << option;
    }
}

// "--" ends the options in every command, after other options too: what
// follows it are file names, even those that begin with '-' or look like an
// option, and a file name more than the command takes is refused.
TEST_F(Conv, ArgumentsAfterTheEndOfOptionsAreFileNamesInEveryCommand) {
    const Bytes sample = test::readFileBytes(std::string(KT9_SAMPLES_DIR) + "/tags.kt9");  // 16 x 4
    // One name that begins with a dash and one that is spelled exactly like an option; the second
    // can be reached only after the end of the options.
    dir.write("-d.kt9", sample);
    dir.write("--png", sample);
    writePicture("p.png", pattern(16, 4, 5));
    writePicture("-q.png", pattern(16, 4, 5));
    dir.write("r.bin", Bytes(64, 1));
    // Run in the folder, so that the names begin with '-'.
    const auto inFolder = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-C", dir.path("").string(), KT9CONV_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return test::runProgram("/usr/bin/env", all);
    };
    // With made and message both empty, success alone is checked. In the third case the end of
    // options directly follows --png, which then has no file, so it must not be taken for a file
    // name.
    const struct {
        std::vector<std::string> arguments;
        std::string made;     // a file it makes, or
        std::string message;  // the one line of its failure
    } cases[] = {
        {{"show", "--png", "x.png", "--", "-d.kt9"}, "x.png", ""},
        {{"show", "--mode", "15", "--png", "y.png", "--", "--png"}, "y.png", ""},
        {{"show", "--png", "--", "--png"}, "", "--png needs a file, or --out-dir DIR"},
        {{"show", "--", "-d.kt9", "--png", "x"},
         "",
         "several KT9 files need --out-dir DIR, where each picture goes"},
        {{"show", "--out-dir", "shown", "--png", "--", "-d.kt9", "--png"}, "shown/--png.png", ""},
        {{"show", "--"}, "", "IN.kt9 is required"},
        {{"info", "--json", "--", "-d.kt9", "--png"}, "", ""},
        {{"info", "--"}, "", "FILE.kt9 is required"},
        {{"tag", "--set", "ABCD=x", "--", "-d.kt9"}, "", ""},
        {{"tag", "--", "-d.kt9", "ABCD", "more"},
         "",
         "the following argument was not expected: more"},
        {{"save", "--mode", "13", "--picture", "p.png", "--", "-o.kt9"}, "-o.kt9", ""},
        {{"save", "--out-dir", "saved", "--picture", "p.png", "--", "-q.png"}, "saved/-q.kt9", ""},
        {{"save", "--raw", "r.bin", "--mode", "15", "--stride", "16", "--pixel-bits", "8",
          "--line-pixels", "16", "--lines", "4", "--", "-r.kt9"},
         "-r.kt9",
         ""},
    };
    // The cases share one folder and run in order: the tag set on -d.kt9 here is read back after
    // the loop.
    for (const auto& c : cases) {
        // Needs two arguments in each case, which the shortest ones, a command and the end of
        // options, just have.
        const std::string what = c.arguments.front() + " " + c.arguments[1];
        const test::RunOutput out = inFolder(c.arguments);
        if (!c.message.empty()) {
            EXPECT_EQ(out.ExitStatus, 1) << what;
            EXPECT_EQ(out.Err, "kt9conv: " + c.message + "\n") << what;
            continue;
        }
        EXPECT_EQ(out.ExitStatus, 0) << what << ": " << out.Err;
        // Looked for first, so that a missing file is reported by name and is not handed to the
        // PNG reader.
        if (!c.made.empty() && !std::filesystem::exists(dir.path(c.made))) {
            ADD_FAILURE() << what << " made no " << c.made;
        } else if (c.made.ends_with(".png")) {
            // Every source here is 16 x 4, so the size tells that a real picture was written.
            const test::ReadPicture picture = readPicture(c.made);
            EXPECT_EQ(picture.Width, 16u) << what;
            EXPECT_EQ(picture.Height, 4u) << what;
        } else if (!c.made.empty()) {
            // The full path doesn't begin with a dash, so this check doesn't lean on the handling
            // under test.
            const test::RunOutput info = run({"info", path(c.made)});
            EXPECT_EQ(info.ExitStatus, 0) << what << ": " << info.Err;
            EXPECT_NE(info.Out.find("decodes      yes"), std::string::npos) << what << info.Out;
        }
    }
    // The case in the loop looked only at the status; this one makes sure that both names were
    // taken as files and neither as an option.
    const test::RunOutput described = inFolder({"info", "--json", "--", "-d.kt9", "--png"});
    EXPECT_NE(described.Out.find(R"("file": "-d.kt9")"), std::string::npos) << described.Out;
    EXPECT_NE(described.Out.find(R"("file": "--png")"), std::string::npos) << described.Out;
    // Shows that the earlier --set reached the file with the dash in its name.
    EXPECT_EQ(inFolder({"tag", "--", "-d.kt9", "ABCD"}).Out, "x");
}

TEST_F(Conv, AnOutputThatCannotBeWrittenFailsNamingStandardOutput) {
    const std::string picture = std::string(KT9_SAMPLES_DIR) + "/picture.kt9";
    const std::string raw = dir.write("raw.bin", Bytes(40, 0x11));
    struct Case {
        std::vector<std::string> arguments;
        test::StandardOutput out;
        std::string error;
    };
    // The text after the colon is the system's reason for ENOSPC, and below for EPIPE. Output is
    // often buffered, so such an error may appear only when it is flushed; the program must still
    // notice it before it exits.
    const std::string full = "kt9conv: standard output: No space left on device\n";
    const std::string closed = "kt9conv: standard output: Broken pipe\n";
    // The last case also requires that the program outlives the closed pipe: ended by SIGPIPE, it
    // would have neither this message nor exit status 1.
    const std::vector<Case> cases{
        {{"show", picture, "--png", "-"}, test::StandardOutput::FullDevice, full},
        {{"show", picture, "--mode", "13", "--raw", "-"}, test::StandardOutput::FullDevice, full},
        {{"save", "-", "--raw", raw, "--mode", "13", "--stride", "40", "--pixel-bits", "4",
          "--line-pixels", "80", "--lines", "1"},
         test::StandardOutput::FullDevice,
         full},
        {{"--help"}, test::StandardOutput::FullDevice, full},
        {{"show", "--help"}, test::StandardOutput::FullDevice, full},
        {{"--version"}, test::StandardOutput::FullDevice, full},
        {{"--help"}, test::StandardOutput::ClosedPipe, closed},
    };
    for (const Case& c : cases) {
        const test::RunOutput out = test::runProgram(KT9CONV_PATH, c.arguments, c.out);
        // The first and last arguments are enough to tell the cases apart in a message.
        EXPECT_EQ(out.ExitStatus, 1) << c.arguments[0] << " " << c.arguments.back();
        EXPECT_EQ(out.Err, c.error) << c.arguments[0] << " " << c.arguments.back();
    }
}

TEST_F(Conv, AFailedSaveLeavesTheFileThatWasThere) {
    const Bytes good = test::readFileBytes(std::string(KT9_SAMPLES_DIR) + "/plain.kt9");
    dir.write("keep.kt9", good);
    // The input itself is readable, so the save gets as far as the image, where a line of 0 pixels
    // is refused.
    dir.write("memory.bin", Bytes(16, 1));
    const test::RunOutput out =
        run({"save", path("keep.kt9"), "--raw", path("memory.bin"), "--mode", "15", "--stride", "8",
             "--pixel-bits", "8", "--line-pixels", "0", "--lines", "1"});
    EXPECT_EQ(out.ExitStatus, 1);
    EXPECT_NE(out.Err.find("image cannot be written: a line must hold 1 to 1024 bytes"),
              std::string::npos)
        << out.Err;
    // The old file must survive whole, which holds only if nothing is written over it before the
    // new image is known to be good.
    EXPECT_EQ(test::readFileBytes(path("keep.kt9")), good);
    // keep.kt9 and memory.bin are the two expected files; a true result adds 1 to the count.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("")))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);  // no temporary file left behind
}

TEST_F(Conv, HelpIsThereForEachCommand) {
    for (const char* command : {"show", "save", "tag"}) {
        const test::RunOutput out = run({command, "--help"});
        EXPECT_EQ(out.ExitStatus, 0) << command;
        EXPECT_NE(out.Out.find("Usage"), std::string::npos) << command;
    }
    // The rule about the mode is part of what show promises, and other tests rely on it by calling
    // show without one.
    EXPECT_NE(run({"show", "--help"}).Out.find("Without --mode the mode comes from the header"),
              std::string::npos);
}

TEST(Cp437, TranslatesTheControlAndUpperCharacters) {
    // Character 0 is a blank and not a NUL byte, which lets untouched text memory come out as
    // spaces.
    EXPECT_EQ(conv::cp437ToUtf8(0), " ");
    EXPECT_EQ(conv::cp437ToUtf8(1), "☺");
    EXPECT_EQ(conv::cp437ToUtf8(31), "▼");
    EXPECT_EQ(conv::cp437ToUtf8('A'), "A");
    // 127 is a control code in ASCII but a visible character in this set, so it can't be passed
    // through as the letters are.
    EXPECT_EQ(conv::cp437ToUtf8(127), "⌂");
    EXPECT_EQ(conv::cp437ToUtf8(0x80), "Ç");
    EXPECT_EQ(conv::cp437ToUtf8(0xB0), "░");
    EXPECT_EQ(conv::cp437ToUtf8(0xC4), "─");
    EXPECT_EQ(conv::cp437ToUtf8(0xE1), "ß");
    EXPECT_EQ(conv::cp437ToUtf8(0xFE), "■");
    // The last code is a no-break space, distinct from the plain space that 0 gives.
    EXPECT_EQ(conv::cp437ToUtf8(0xFF), "\u00A0");
}

}  // namespace
}  // namespace kt9
