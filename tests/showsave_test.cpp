/*
 * Saves images out of simulated display memory, checks the exact file bytes, and shows files back
 * into such memory to compare what arrives. The shared state is the global mod: a test sets the
 * display mode with useMode, describes the image in mod.headerRecord and fills test::Planes, and
 * only then calls saveImage, which reads all three. The way back is readImageHeader, the planes'
 * target(), showImage and closeImageFile, in that order. Because mod outlives a single case, the
 * loops that save or show through it call resetModuleState at each turn. Refusals are checked by
 * error code, and where a file could have been left behind, by its absence.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "samples/file_builder.hpp"
#include "samples/sample_set.hpp"
#include "tests/support/planes.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using samples::Bytes;
using samples::FileSpec;
using test::hex;

using samples::operator+;

// Ties the tests to the module's calling order: describe() prepares the global record for a save,
// and show() runs a whole read of a file. Both work on mod, so a description lasts until the next
// describe(), header read or reset changes it.
class ShowSave : public test::DescribedFiles {
  protected:
    // Describes an image in mod.headerRecord, as a host does before a save.
    static void describe(std::uint8_t pixelBits, std::uint16_t linePixels, std::uint16_t fileLines,
                         std::uint8_t paletteType) {
        // Only these four fields are set. Size, units, version, tag area, palette data and
        // BitmapBlks keep whatever the record held, so a test that depends on one of them sets it
        // itself.
        ImageHeader& h = mod.headerRecord.Header;
        h.PixelBits = pixelBits;
        h.LinePixels.set(linePixels);
        h.FileLines.set(fileLines);
        mod.headerRecord.PaletteInfo.PaletteType = paletteType;
    }

    // Reads the file's header and shows it into the planes' target area.
    Result show(const std::string& name, test::Planes& planes) {
        // A header that cannot be read ends here with its own code, before the planes are made the
        // target, so the caller can tell a refused header from a failed show only by that code.
        const Result read = readImageHeader(mod, name.c_str());
        if (!read.Ok) return read;
        planes.target();
        // The result is held in a variable so that the file is closed after a failed show as well,
        // and the code returned is still that of the show.
        const Result shown = showImage(mod);
        closeImageFile(mod);
        return shown;
    }
    Result showBytes(const Bytes& file, test::Planes& planes) {
        return show(dir.write("show.kt9", file), planes);
    }
};

// Checks the length of a stored line, which the saver, the loader and covers() below all depend
// on.
TEST_F(ShowSave, LineBytesFollowPaletteKindAndPlanarFlag) {
    struct Case {
        std::uint8_t type, bits;
        std::uint16_t pixels, bytes;
    };
    // Kinds 0 and 1 take LinePixels as bytes: 80 gives 80. Kinds 2 and 3 pack bits, rounded up:
    // 321 * 4 = 1284 bits give 161, and 5 * 2 = 10 bits give 2. With the planar flag a kind 2 line
    // holds one bit a pixel, and 321 / 8 is cut to 40. The last three rows fit a sum kept in 16
    // bits: 8192 * 8 + 7 wraps to 7 and gives 0, 8191 * 8 + 7 = 65535 gives 8191, and 65535 * 255
    // + 7 wraps to 65288 and gives 8161.
    const Case cases[] = {
        {0x01, 4, 80, 80},  {0x00, 8, 33, 33},     {0x02, 4, 321, 161},
        {0x82, 4, 321, 40}, {0x02, 1, 9, 2},       {0x03, 2, 5, 2},
        {0x02, 8, 8192, 0}, {0x02, 8, 8191, 8191}, {0x02, 255, 65535, 8161},
    };
    for (const Case& c : cases) {
        describe(c.bits, c.pixels, 1, c.type);
        EXPECT_EQ(computeLineBytes(mod.headerRecord), c.bytes) << int(c.type) << " " << c.pixels;
        // The function also leaves its result in the record, so the returned value and the stored
        // one have to agree.
        EXPECT_EQ(mod.headerRecord.LineBytes.get(), c.bytes);
    }
}

// ---- the exact bytes of saved files

TEST_F(ShowSave, SavesTheHeaderAndAMaskedSecondLine) {
    test::Planes planes;
    test::useMode(15, 4);
    describe(8, 4, 2, 0x00);
    mod.headerRecord.Header.HorSize.set(0x0102);
    mod.headerRecord.Header.VerSize.set(3);
    mod.headerRecord.Header.SizeUnits = 9;
    // Version 7 and BitmapBlks 5 must not reach the file: the expected bytes have 01 after the
    // signature and 00 after the palette type. A saver that copied the record as it stands would
    // fail here.
    mod.headerRecord.Header.Version = 7;
    mod.headerRecord.PaletteInfo.BitmapBlks = 5;
    std::memcpy(mod.headerRecord.TagArea.data(), "\x08\x00JUNK\x01\x02",
                8);  // not saved without a new tag
    const Bytes rows = hex("01 02 03 04 01 02 03 05");
    std::copy(rows.begin(), rows.end(), planes.plane(0).begin());
    ASSERT_TRUE(saveImage(mod, path("a.kt9").c_str(), {}, planes.area(0)).Ok);
    EXPECT_EQ(test::readFileBytes(path("a.kt9")),
              hex("4B 54 39 01 10 00 08 04 00 02 00 02 01 03 00 09 00 00 06 01 02 03 04 10 05"));
}

TEST_F(ShowSave, WritesThePaletteItsKindCallsFor) {
    // The palette length follows from the low bits of the type: kind 1 stores 48 bytes whatever
    // the depth, kind 2 stores 3 * 2^bits (1 bit 6, 4 bits 48, 8 bits 768), and kinds 0 and 3
    // store none. The pixel counts are chosen so that a line is 4 bytes in each case, for example
    // 8 pixels of 4 bits or 32 of 1 bit, which keeps the bitmap at one two-byte packet.
    struct Case {
        std::uint8_t type, bits;
        std::uint16_t pixels;
        std::size_t palette;
    };
    for (const Case c : {Case{0x81, 1, 4, 48}, Case{0x02, 4, 8, 48}, Case{0x02, 8, 4, 768},
                         Case{0x03, 8, 4, 0}, Case{0x00, 8, 4, 0}, Case{0x02, 1, 32, 6}}) {
        resetModuleState(mod);
        test::Planes planes;
        test::useMode(15, 4);
        describe(c.bits, c.pixels, 1, c.type);
        // The pattern climbs by 3 and wraps at 256, so a palette written from the wrong offset
        // does not match. All of PaletteData is filled, which lets the file size below show that
        // no more than the kind's share is written.
        for (std::size_t i = 0; i < PaletteDataSize; ++i)
            mod.headerRecord.PaletteData[i] = static_cast<std::uint8_t>(i * 3 + 1);
        ASSERT_TRUE(saveImage(mod, path("p.kt9").c_str(), {}, planes.area(0)).Ok);
        const Bytes file = test::readFileBytes(path("p.kt9"));
        // Header, palette information, palette and one run packet. For kind 1 that is 16 + 2 + 48
        // + 2 = 68 bytes.
        ASSERT_EQ(file.size(), 16 + 2 + c.palette + 2) << int(c.type);
        EXPECT_EQ(file[16], c.type);
        for (std::size_t i = 0; i < c.palette; ++i)
            ASSERT_EQ(file[18 + i], static_cast<std::uint8_t>(i * 3 + 1));
        EXPECT_EQ(Bytes(file.end() - 2, file.end()), hex("84 00"));  // the one line of 4 zero bytes
    }
}

TEST_F(ShowSave, MasksOfTenByteLinesLeaveTheirLastBitsClear) {
    test::Planes planes;
    test::useMode(15, 10);
    describe(8, 10, 2, 0x00);
    // Only bytes 0 and 9 differ between the two lines. Ten bytes need a mask of two bytes: byte 0
    // is bit 80 of the first, byte 9 is bit 40 of the second, and the low six bits of the second
    // stand for no byte and stay 0. The packet count 0E is 10 + 2 + 2 = 14.
    const Bytes rows = hex("00 01 02 03 04 05 06 07 08 09 AA 01 02 03 04 05 06 07 08 BB");
    std::copy(rows.begin(), rows.end(), planes.plane(0).begin());
    ASSERT_TRUE(saveImage(mod, path("m.kt9").c_str(), {}, planes.area(0)).Ok);
    const Bytes file = test::readFileBytes(path("m.kt9"));
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()),
              hex("0E 00 01 02 03 04 05 06 07 08 09 80 40 AA BB"));
}

TEST_F(ShowSave, AChangeOfByteZeroOnlyIsMask80AndOneByte) {
    test::Planes planes;
    test::useMode(5, 8);
    describe(1, 64, 3, 0x02);
    // Line 0: 11 .. 18; line 1 changes byte 0; line 2 repeats line 1.
    const Bytes rows =
        hex("11 12 13 14 15 16 17 18 99 12 13 14 15 16 17 18 99 12 13 14 15 16 17 18");
    std::copy(rows.begin(), rows.end(), planes.plane(0).begin());
    mod.headerRecord.PaletteData[0] = 0xAB;
    ASSERT_TRUE(saveImage(mod, path("z.kt9").c_str(), {}, planes.area(0)).Ok);
    const Bytes file = test::readFileBytes(path("z.kt9"));
    EXPECT_EQ(Bytes(file.begin() + 24, file.end()), hex("0B 11 12 13 14 15 16 17 18 80 99 00"));
}

TEST_F(ShowSave, PlanarImagesCodeEachPlanesFirstLineAgainstThePlaneBefore) {
    test::Planes planes;
    test::useMode(10, 2);
    describe(4, 2, 2, 0x80);  // kind 0, planar: lines of LinePixels bytes
    // The planes are picked so that coding against any line but the one stored just before shows
    // up. Plane 1 starts with 12 14 after plane 0 ended with 12 13, so its mask is 40. Plane 3
    // starts with the 17 18 that ended plane 2, so its mask is 00. Starting each plane in full, or
    // against zeros, would give other bytes.
    const Bytes lines[4] = {hex("10 11 12 13"), hex("12 14 15 13"), hex("15 16 17 18"),
                            hex("17 18 17 18")};
    for (std::size_t p = 0; p < 4; ++p)
        std::copy(lines[p].begin(), lines[p].end(), planes.plane(p).begin());
    ASSERT_TRUE(saveImage(mod, path("pl.kt9").c_str(), {}, planes.area(0)).Ok);
    const Bytes file = test::readFileBytes(path("pl.kt9"));
    // Eight lines: 10 11 in full; 12 13 (both change); plane 1: 12 14 (byte 1), 15 13 (both);
    // plane 2: 15 16 (byte 1), 17 18 (both); plane 3: 17 18 (none), 17 18 (none).
    const Bytes stream = hex("10 11 C0 12 13 40 14 C0 15 13 40 16 C0 17 18 00 00");
    // 11 is the packet count: the 17 stream bytes go out as one literal packet, which runs on
    // across lines and planes.
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), hex("11") + stream);
    // A second set of planes receives the file, so the match cannot come from the bytes that were
    // saved. The loader has to carry the previous line from plane to plane just as the saver did.
    test::Planes back;
    test::useMode(10, 2);
    EXPECT_TRUE(show(path("pl.kt9"), back).Ok);
    for (std::size_t p = 0; p < 4; ++p)
        EXPECT_EQ(Bytes(back.plane(p).begin(), back.plane(p).begin() + 4), lines[p]);
}

TEST_F(ShowSave, TextImagesStoreEveryLineInFull) {
    test::Planes planes;
    test::useMode(1, 0);
    describe(8, 40, 25, 0x00);
    // Each cell is two bytes in display memory, character then attribute, so 40 x 25 cells fill
    // 2000 bytes. The file holds them apart: the 1,000 characters first, then the 1,000
    // attributes.
    for (std::size_t i = 0; i < 2000; i += 2) {
        planes.plane(0)[i] = 0x41;
        planes.plane(0)[i + 1] = 0x07;
    }
    ASSERT_TRUE(saveImage(mod, path("t.kt9").c_str(), {}, planes.area(0)).Ok);
    const Bytes file = test::readFileBytes(path("t.kt9"));
    Bytes expected;
    for (std::uint8_t value : {0x41, 0x07}) {  // 1,000 bytes each: 7 x 127 + 111
        // FF is a run of 127, the most that seven count bits can hold, and EF is a run of 111. The
        // runs ignore the 40-byte line ends. With masks, the equal lines after the first would
        // have been stored as 00 bytes instead.
        for (int i = 0; i < 7; ++i) expected = expected + Bytes{0xFF, value};
        expected = expected + Bytes{0xEF, value};
    }
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), expected);
}

TEST_F(ShowSave, SavesTheNewTagFirstAndKeepsTheOthers) {
    test::Planes planes;
    test::useMode(15, 4);
    describe(8, 4, 1, 0x00);
    // The stored REPL must give way to the new one of the same name, while KEEP survives behind
    // it. Lengths count the 2-byte length, the 4-byte name and the data, so KEEP is 8 and the new
    // REPL is 9.
    const Bytes stored = samples::tagRecord("KEEP", {1, 2}) + samples::tagRecord("REPL", {3});
    std::copy(stored.begin(), stored.end(), mod.headerRecord.TagArea.begin());
    const Bytes newTag = samples::tagRecord("REPL", {9, 9, 9});
    ASSERT_TRUE(saveImage(mod, path("tag.kt9").c_str(), newTag, planes.area(0)).Ok);
    const Bytes file = test::readFileBytes(path("tag.kt9"));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), hex("4B 54 39 01 21 00"));  // 16 + 9 + 8
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 33),
              newTag + samples::tagRecord("KEEP", {1, 2}));
    // After the tags come the two palette information bytes and the run packet for four zero
    // bytes. An old REPL left in would have pushed them back by 7 bytes and raised HeadSize as
    // well.
    EXPECT_EQ(Bytes(file.begin() + 33, file.end()), hex("00 00 84 00"));
}

TEST_F(ShowSave, ASaveKeepsATagThatReachesPastTheFileTagAreaButNotPastTheHeldBytes) {
    // A damaged TagLength that claims more than the file's tag area holds:
    // the save walks all of TagArea, so it keeps the tag, and what the file
    // did not hold of it is the zero bytes the reader left behind it. A tag
    // cut by the end of the 2048 held bytes ends that walk and is not kept.
    struct Case {
        const char* what;
        Bytes tagArea;
        std::uint16_t claimed;  // HeadSize of the file read, 0: as the tag area says
        Bytes keptTags;
    };
    Bytes damaged = samples::tagRecord("LONG", {1, 2, 3, 4});
    // Changes only the length word of the tag, from 10 to 20, so the record claims 10 bytes more
    // than it brings. The saved copy is therefore expected to have 10 zero bytes at its end.
    damaged[0] = 20;                                                // 10 bytes in the file
    // 2 + 4 + 2036 = 2042 bytes leave exactly 6 of the 2048, just enough for the length and name
    // of the tag that follows. The walk can thus read a length of 100 there and must still drop
    // the tag, because its data runs past the end.
    const Bytes fill = samples::tagRecord("FILL", Bytes(2036, 7));  // 2042 bytes
    Bytes cut = samples::tagRecord("CUTT", Bytes(94, 8));           // 100 bytes, 6 of them held
    const Case cases[] = {
        {"past the file's tag area", damaged, 0, damaged + Bytes(10, 0)},
        {"past the held 2048 bytes", fill + cut, 0, fill},
    };
    for (const Case& c : cases) {
        resetModuleState(mod);
        FileSpec described;
        described.PixelBits = 8;
        described.LinePixels = 4;
        described.FileLines = 1;
        described.TagArea = c.tagArea;
        described.Bitmap = hex("84 00");
        ASSERT_TRUE(
            readImageHeader(mod, dir.write("damaged.kt9", samples::buildFile(described)).c_str())
                .Ok);
        // The file is closed before the save, which works from what the header read left in
        // mod.headerRecord. The record is not reset in between, because its tag area is what the
        // test is about.
        closeImageFile(mod);
        test::Planes planes;
        test::useMode(15, 4);
        // Stored tags are written only along with a new tag, so one has to be given for the kept
        // ones to appear in the file. Its name differs from the stored names so that it replaces
        // none of them.
        const Bytes newTag = samples::tagRecord("NEWT", {5});
        ASSERT_TRUE(saveImage(mod, path("saved.kt9").c_str(), newTag, planes.area(0)).Ok) << c.what;
        const Bytes file = test::readFileBytes(path("saved.kt9"));
        // The second case gives 16 + 7 + 2042 = 2065, stored as 11 08. It is large enough to need
        // both bytes of HeadSize, which the first case, 16 + 7 + 20 = 43, is not.
        const std::size_t headSize = 16 + newTag.size() + c.keptTags.size();
        ASSERT_EQ(file.size(), headSize + 2 + 2) << c.what;  // PaletteInfo, one line of zeros
        EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 6),
                  Bytes({static_cast<std::uint8_t>(headSize & 0xFF),
                         static_cast<std::uint8_t>(headSize >> 8)}))
            << c.what;
        EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + static_cast<std::ptrdiff_t>(headSize)),
                  newTag + c.keptTags)
            << c.what;
    }
}

// ---- what the saver refuses, and failures it reports

TEST_F(ShowSave, RefusesImagesItCannotWriteBeforeCreatingAnything) {
    struct Case {
        std::uint8_t mode, bits;
        std::uint16_t pixels, lines;
        std::uint8_t type;
        std::uint16_t code;
    };
    // Each row breaks one rule, so the code tells which check answered. A line may have 1 to 1024
    // bytes. A planar image takes its plane count from PixelBits, so 0 bits means no planes. A
    // palette for 9 bits would need 3 * 2^9 = 1536 bytes, twice the 768 of 8 bits. Text stores two
    // lines a row and planar images one a plane, so 2 * 40000 and 4 * 20000 both pass the 65535
    // that FileLines holds.
    const Case cases[] = {
        {15, 8, 0, 1, 0x00, error::LineLengthNotWritable},
        {15, 8, 1025, 1, 0x00, error::LineLengthNotWritable},
        {15, 8, 4, 0, 0x00, error::NoLinesNotWritable},
        {10, 0, 16, 1, 0x80, error::NoPlanesNotWritable},
        {15, 9, 4, 1, 0x02, error::PaletteNotWritable},
        {1, 8, 40, 40000, 0x00, error::FieldOverflow},
        {10, 4, 16, 20000, 0x80, error::FieldOverflow},
        {16, 8, 4, 1, 0x00, error::BadDisplayMode},
    };
    for (const Case& c : cases) {
        resetModuleState(mod);
        test::Planes planes;
        test::useMode(c.mode, 4);
        describe(c.bits, c.pixels, c.lines, c.type);
        const Result saved = saveImage(mod, path("never.kt9").c_str(), {}, planes.area(0));
        EXPECT_FALSE(saved.Ok);
        EXPECT_EQ(saved.Code, c.code) << int(c.mode) << " " << c.pixels;
        // A refusal has to come before the file is created: otherwise a failed save would leave an
        // empty or partial file behind, or cut down an existing one.
        EXPECT_FALSE(std::filesystem::exists(dir.path("never.kt9")));
    }
    test::Planes planes;
    test::useMode(15, 4);
    // From here on the image is one that can be written, so only the tag can be the cause of a
    // refusal. The first tag claims 32 bytes and brings 6. The second claims 6 and brings only its
    // length word.
    describe(8, 4, 1, 0x00);
    const Bytes shortTag = hex("20 00 41 42 43 44");  // claims 32 bytes
    EXPECT_EQ(saveImage(mod, path("never.kt9").c_str(), shortTag, planes.area(0)).Code,
              error::NewTagShort);
    EXPECT_EQ(saveImage(mod, path("never.kt9").c_str(), hex("06 00"), planes.area(0)).Code,
              error::NewTagShort);
    EXPECT_FALSE(std::filesystem::exists(dir.path("never.kt9")));
}

// The module's saver and the host API's save refuse a description no file
// can hold by the same rule: the same image told either way gets the same code.
TEST_F(ShowSave, BothSaversRefuseADescriptionWithTheSameCode) {
    struct Case {
        std::uint8_t mode, bits;
        std::uint16_t pixels, lines;
        std::uint8_t type;
        // The Picture below is given no display mode, so this flag tells it what modes 0 to 3 tell
        // the module's saver. It has to agree with the mode in the same row, or the two savers
        // would be judging different images.
        bool text;
        std::uint16_t code;
    };
    const Case cases[] = {
        // 1025 bytes a line, one more than a line holds.
        {15, 8, 1025, 1, 0x00, false, error::LineLengthNotWritable},
        // 4 planes of 20,000 lines: 80,000 stored lines.
        {10, 4, 16, 20000, 0x82, false, error::FieldOverflow},
        // Characters and attributes of 40,000 rows: 80,000 stored lines.
        {1, 8, 40, 40000, 0x00, true, error::FieldOverflow},
        // 32 cells of 4 bits a cell make lines of 16 bytes, not 32.
        {1, 4, 32, 1, 0x02, true, error::TextLineNotWritable},
    };
    for (const Case& c : cases) {
        resetModuleState(mod);
        test::Planes planes;
        test::useMode(c.mode, 4);
        describe(c.bits, c.pixels, c.lines, c.type);
        EXPECT_EQ(saveImage(mod, path("never.kt9").c_str(), {}, planes.area(0)).Code, c.code)
            << int(c.mode) << " " << c.pixels;
        Picture picture;
        picture.Width = c.pixels;
        picture.Height = c.lines;
        picture.Bits = c.bits;
        // The type byte is taken apart for the host API: 0x82 becomes the planar flag and palette
        // kind 2.
        picture.Planar = (c.type & PlanarFlag) != 0;
        picture.PaletteKind = c.type & PaletteKindMask;
        picture.Text = c.text;
        // The data is given its full count of cells or pixels, so that a refusal comes from the
        // description and not from missing data. The cast makes the product a size_t, clear of the
        // int that two 16-bit values would otherwise multiply in.
        const std::size_t count = std::size_t{c.pixels} * c.lines;
        if (c.text) {
            picture.Cells.resize(count);
        } else {
            picture.Pixels.resize(count);
        }
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(kt9::save(picture, bytes), makeError(c.code)) << int(c.mode) << " " << c.pixels;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("never.kt9")));
}

// A text screen's depth is a header byte: one it cannot hold is refused
// before anything is made of it, whatever palette it claims.
TEST_F(ShowSave, ATextScreenOfADepthNoByteHoldsIsRefused) {
    Picture picture;
    picture.Text = true;
    picture.Width = 4;
    picture.Height = 1;
    picture.Cells.resize(4);
    picture.PaletteKind = PaletteByDepth;
    std::vector<std::uint8_t> bytes;
    // Cut to a byte, 300 would turn into 44 and 1000 into 232, and the file would claim a depth
    // the picture does not have. A palette of 3 * 2^300 bytes could not even be counted, so the
    // depth has to be judged before any size is worked out from it.
    for (const unsigned bits : {300u, 1000u}) {
        picture.Bits = bits;
        EXPECT_EQ(kt9::save(picture, bytes), makeError(error::FieldOverflow)) << bits;
    }
}

TEST_F(ShowSave, TextImagesWhoseLinesAreNotLinePixelsLongAreRefused) {
    // Shown back, a text image's lines are LinePixels bytes long: these would
    // be saved as lines of 32 and 10 bytes and could not be read.
    struct Case {
        std::uint8_t mode, bits;
        std::uint16_t pixels;
        std::uint8_t type;
    };
    // 64 cells of 4 bits pack into 32 bytes. 0x8B has the planar flag, so its 80 cells make 80 / 8
    // = 10 bytes whatever the depth.
    for (const Case c : {Case{0, 4, 64, 0x02}, Case{2, 4, 80, 0x8B}}) {
        resetModuleState(mod);
        test::Planes planes;
        test::useMode(c.mode, 0);
        describe(c.bits, c.pixels, 25, c.type);
        EXPECT_EQ(saveImage(mod, path("never.kt9").c_str(), {}, planes.area(0)).Code,
                  error::TextLineNotWritable);
        EXPECT_FALSE(std::filesystem::exists(dir.path("never.kt9")));
    }
    test::Planes planes;
    test::useMode(1, 0);
    describe(8, 40, 25, 0x02);  // packed bytes: lines of 40 either way
    EXPECT_TRUE(saveImage(mod, path("ok.kt9").c_str(), {}, planes.area(0)).Ok);
}

TEST_F(ShowSave, ReportsAFullDiskAndAFileThatCannotBeCreated) {
    test::Planes planes;
    test::useMode(15, 320);
    describe(8, 320, 200, 0x02);
    // Neighbouring bytes differ by 7, so there are no runs, and a line differs from the one before
    // in all its bytes, since 320 * 7 is not a multiple of 256. Nothing compresses, and well over
    // 64,000 bytes have to be written.
    for (std::size_t i = 0; i < mem::AreaSize; ++i)
        planes.plane(0)[i] = static_cast<std::uint8_t>(i * 7);
    // On Linux, /dev/full opens normally and fails writes with "no space left", so the error
    // arises while writing and not on creation.
    const Result full = saveImage(mod, "/dev/full", {}, planes.area(0));
    EXPECT_FALSE(full.Ok);
    EXPECT_EQ(full.Code, error::DiskFull);
    // The directory "none" is not there, which must be told apart from a missing file: the
    // expected code is PathNotFound.
    const Result nowhere = saveImage(mod, path("none/x.kt9").c_str(), {}, planes.area(0));
    EXPECT_FALSE(nowhere.Ok);
    EXPECT_EQ(nowhere.Code, error::PathNotFound);
}

// ---- save then show: every byte comes back where the layouts agree

struct RoundTrip {
    std::uint8_t mode;
    // Bytes from one display row to the next. It is 0 for the text modes, where covers() goes by
    // the size of the page instead.
    std::uint16_t stride;
    std::uint8_t bits;
    std::uint16_t pixels, lines;
    std::uint8_t type;
    std::size_t planes;  // planes that hold the image
};

// In modes 9 to 14 a packed line is shared out over the planes: 320 pixels of 4 bits are 160
// bytes, 40 for each of 4 planes, which is the stride given. With the planar flag a stored line
// already belongs to one plane, as in mode 13 with type 0x80, where 40 pixels mean 40 bytes in
// each of 3 planes. A new row has to keep to this, since covers() uses the stride as a plane's
// share.
const RoundTrip roundTrips[] = {
    {0, 0, 8, 40, 25, 0x00, 1},      {1, 0, 8, 40, 25, 0x01, 1},     {2, 0, 8, 80, 25, 0x00, 1},
    {3, 0, 8, 80, 25, 0x02, 1},      {4, 80, 2, 320, 200, 0x02, 1},  {5, 80, 1, 640, 200, 0x02, 1},
    {6, 80, 1, 640, 200, 0x02, 1},   {7, 80, 1, 80, 200, 0x01, 1},   {8, 90, 1, 720, 348, 0x02, 1},
    {15, 320, 8, 320, 200, 0x02, 1}, {9, 40, 2, 320, 200, 0x02, 2},  {12, 80, 2, 640, 200, 0x02, 2},
    {10, 40, 4, 320, 200, 0x02, 4},  {11, 80, 4, 640, 200, 0x02, 4}, {13, 40, 4, 320, 200, 0x02, 4},
    {14, 80, 4, 640, 350, 0x02, 4},  {9, 40, 2, 320, 200, 0x82, 2},  {10, 80, 4, 640, 350, 0x82, 4},
    {12, 80, 1, 640, 480, 0x82, 1},  {13, 40, 3, 40, 200, 0x80, 3},  {5, 80, 1, 640, 200, 0x82, 1},
    {15, 320, 1, 320, 200, 0x80, 1},
};

// Fills the bytes the image occupies with a pattern that changes from line to line.
void fillImage(test::Planes& planes, const RoundTrip& r) {
    // The term p * 71 sets the planes apart, so a plane shown in another's place is noticed: at
    // offset 0 they hold 0, 71, 142 and 213. The whole area is filled, beyond the image too, and
    // covers() later decides which bytes count.
    for (std::size_t p = 0; p < r.planes; ++p) {
        for (std::size_t i = 0; i < mem::AreaSize; ++i) {
            planes.plane(p)[i] = static_cast<std::uint8_t>((i * 13 + p * 71) ^ (i >> 7) ^
                                                           ((i % 5 == 0) ? 0 : i >> 3));
        }
    }
}

// Whether the image covers offset of the target area: a text page, or the
// bytes of each display line (in the plane modes, of each plane).
bool covers(const RoundTrip& r, std::uint16_t lineBytes, std::size_t offset) {
    // Two bytes a cell and 25 rows: 40 columns in modes 0 and 1 make 2000 bytes, 80 columns in
    // modes 2 and 3 make 4000.
    if (isTextMode(r.mode)) return offset < (r.mode < 2 ? 2000u : 4000u);
    // For a packed image in a plane mode, lineBytes counts all planes together, so using it here
    // would claim bytes beyond the row: 160 instead of 40 in mode 10. A planar image's lineBytes
    // is one plane's share already.
    const bool packedPlanes = r.mode >= 9 && r.mode <= 14 && (r.type & 0x80) == 0;
    const std::size_t bytes = packedPlanes ? r.stride : lineBytes;
    for (std::uint16_t y = 0; y < r.lines; ++y) {
        // Row starts come from displayOffset, so nothing is assumed here about the order of rows
        // in memory. It reads mod.displaySettings, which must still be those the image was shown
        // with.
        const std::uint16_t start = displayOffset(mod.displaySettings, 0, y);
        if (offset >= start && offset < start + bytes) return true;
    }
    return false;
}

std::size_t wrongBytes(const RoundTrip& r, std::uint16_t lineBytes,
                       const std::array<std::uint8_t, mem::AreaSize>& shown,
                       const std::array<std::uint8_t, mem::AreaSize>& original) {
    // Counts differing bytes inside the image only. Bytes outside it are left out because the
    // original holds the pattern there too, while the show has no reason to write them.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < mem::AreaSize; ++i)
        wrong += covers(r, lineBytes, i) && shown[i] != original[i];
    return wrong;
}

TEST_F(ShowSave, ASavedImageIsShownBackByteForByteWithRealPlanes) {
    for (const RoundTrip& r : roundTrips) {
        resetModuleState(mod);
        test::Planes original;
        test::useMode(r.mode, r.stride);
        describe(r.bits, r.pixels, r.lines, r.type);
        mod.headerRecord.Header.HorSize.set(4);
        mod.headerRecord.Header.VerSize.set(3);
        mod.headerRecord.Header.SizeUnits = 2;
        for (std::size_t i = 0; i < PaletteDataSize; ++i)
            mod.headerRecord.PaletteData[i] = static_cast<std::uint8_t>(255 - i);
        fillImage(original, r);
        // Worked out from the description, so it has to come after describe(). It is kept in a
        // local because covers() needs it after the header has been read back.
        const std::uint16_t lineBytes = computeLineBytes(mod.headerRecord);
        const Bytes tag = samples::tagRecord("TEST", {1, 2, 3});
        ASSERT_TRUE(saveImage(mod, path("r.kt9").c_str(), tag, original.area(0)).Ok) << int(r.mode);

        test::Planes shown;
        // The request opens with its own size, 16, and the name wanted. The read puts the found
        // tag in its place: length 2 + 4 + 3 = 9, with the data 1 2 3 in bytes 6 to 8.
        std::uint8_t request[16] = {16, 0, 'T', 'E', 'S', 'T'};
        ASSERT_TRUE(readImageHeader(mod, path("r.kt9").c_str(), request).Ok);
        EXPECT_EQ(request[0], 9);
        EXPECT_EQ(request[8], 3);
        EXPECT_EQ(mod.headerRecord.Header.HorSize.get(), 4);
        EXPECT_EQ(mod.headerRecord.Header.SizeUnits, 2);
        EXPECT_EQ(mod.headerRecord.PaletteInfo.PaletteType, r.type);
        // Index 5 is the last byte of the smallest palette stored here, the 6 bytes of a 1-bit
        // image, and 255 - 5 = 250. Types 0x00 and 0x80 store no palette. For them the value is
        // the one set before the save, so the header read must leave it alone.
        EXPECT_EQ(mod.headerRecord.PaletteData[5], 250);
        shown.target();
        ASSERT_TRUE(showImage(mod).Ok) << int(r.mode);
        closeImageFile(mod);
        for (std::size_t p = 0; p < r.planes; ++p) {
            EXPECT_EQ(wrongBytes(r, lineBytes, shown.plane(p), original.plane(p)), 0u)
                << "mode " << int(r.mode) << " type " << int(r.type) << " plane " << p;
        }
    }
}

TEST_F(ShowSave, ModesWithoutPlanesComeBackWithHooksThatDoNothing) {
    for (const RoundTrip& r : roundTrips) {
        // Modes 9 to 14 need plane selection to reach more than one plane, which hooks that do
        // nothing cannot give. The remaining modes keep the image in plane 0, the only one
        // compared below.
        if (r.mode >= 9 && r.mode <= 14) continue;
        resetModuleState(mod);
        test::Planes original(InitialDisplaySegment, false);
        test::useMode(r.mode, r.stride);
        describe(r.bits, r.pixels, r.lines, r.type);
        fillImage(original, r);
        const std::uint16_t lineBytes = computeLineBytes(mod.headerRecord);
        ASSERT_TRUE(saveImage(mod, path("r.kt9").c_str(), {}, original.area(0)).Ok);
        test::Planes shown(InitialDisplaySegment, false);
        ASSERT_TRUE(show(path("r.kt9"), shown).Ok);
        EXPECT_EQ(wrongBytes(r, lineBytes, shown.plane(0), original.plane(0)), 0u)
            << "mode " << int(r.mode);
    }
}

// ---- the loader on files made by hand

// One file made by hand for the loader, and what showing it gives.
struct LoaderCase {
    const char* what;
    std::uint8_t mode;
    std::uint16_t stride;
    std::uint8_t paletteType, pixelBits;  // no palette is stored
    std::uint16_t linePixels, fileLines;
    // Goes into BitmapBlks, where any value but 0 makes the bitmap a list of blocks. It does not
    // end the list: the second case has 1 here and two blocks. A sub-header whose first value is 0
    // ends it, whatever its other values are.
    std::uint8_t blocks;
    Bytes bitmap;
    std::uint16_t code;  // 0: shown
    std::vector<std::pair<std::size_t, Bytes>>
        shown;  // bytes of plane 0 at offsets; none: plane 0 stays zero
    // Left empty, the plane selections are not compared at all. An empty vector would instead
    // demand that there were none.
    std::optional<std::vector<test::Selection>> selections;
};

Bytes oneTo123() {
    Bytes first(123);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i + 1);
    return first;
}

// A sub-header gives line length, lines, and position across and down. In the second case 4, 2,
// 10, 2 at stride 200 starts at 2 * 200 + 10 = 410, with the next line at 610. Its packet holds 01
// 02 03 04, then mask 10 and 09, so only byte 3 changes on the second line. Many expected pieces
// end in an extra 00, which proves that nothing was written past the line or image.
const LoaderCase loaderCases[] = {
    {"a block list of only the closing sub-header",
     15,
     320,
     0x00,
     8,
     320,
     200,
     1,
     samples::subHeader(0, 9, 9, 9),
     0,
     {},
     {}},
    {"the second sub-header taken from the bytes read ahead and the file",
     15,
     200,
     0x00,
     8,
     320,
     200,
     1,
     samples::subHeader(123, 1, 0, 0) + samples::literalPackets(oneTo123())  // 124 stream bytes
         + samples::subHeader(4, 2, 10, 2) + hex("06 01 02 03 04 10 09") +
         samples::subHeader(0, 0, 0, 0),
     0,
     {{0, oneTo123() + Bytes{0}}, {410, hex("01 02 03 04 00")}, {610, hex("01 02 03 09 00")}},
     {}},
    // Cell (5, 3) is offset 490; rows are 160 bytes apart.
    {"a text block: its cells' characters, then their attributes",
     3,
     0,
     0x00,
     8,
     80,
     25,
     1,
     samples::subHeader(2, 2, 5, 3) + hex("08 41 42 43 44 07 17 27 37") +
         samples::subHeader(0, 0, 0, 0),
     0,
     {{490, hex("41 07 42 17")}, {650, hex("43 27 44 37")}},
     {}},
    {"a one-line image reads no mask",
     15,
     8,
     0x00,
     8,
     8,
     1,
     0,
     hex("08 01 02 03 04 05 06 07 08 FF"),  // FF: no one reads it
     0,
     {{0, hex("01 02 03 04 05 06 07 08 00")}},
     {}},
    {"a mask of 80 changes byte 0 alone",
     15,
     8,
     0x00,
     8,
     8,
     2,
     0,
     hex("0A 01 02 03 04 05 06 07 08 80 99"),
     0,
     {{8, hex("99 02 03 04 05 06 07 08")}},
     {}},
    // Lines of 10 bytes have masks of 2 bytes; the last 6 bits of each stand
    // for no byte, so setting them takes no changed byte from the stream.
    {"mask bits beyond the line's end are not looked at",
     15,
     10,
     0x00,
     8,
     10,
     4,
     0,
     samples::literalPackets(
         hex("01 02 03 04 05 06 07 08 09 0A "         // line 0 in full
             "C0 FF A1 A2 A9 AA "                     // bytes 0, 1, 8, 9 and 6 bits beyond
             "00 3F "                                 // only bits beyond: no change
             "FF FF B1 B2 B3 B4 B5 B6 B7 B8 B9 BA"))  // every bit: 10 bytes, no more
         + hex("01 EE"),                              // a packet after the bitmap
     0,
     {{0, hex("01 02 03 04 05 06 07 08 09 0A  A1 A2 03 04 05 06 07 08 A9 AA  A1 A2 03 04 05 06 07 "
              "08 A9 AA"
              "  B1 B2 B3 B4 B5 B6 B7 B8 B9 BA  00")}},
     {}},
    {"a planar image of one plane selects no further plane",
     10,
     2,
     0x80,
     1,
     2,
     2,
     0,
     hex("04 01 02 40 03"),
     0,
     {{0, hex("01 02 01 03")}},
     std::vector<test::Selection>{{true, 0}}},
    {"a line longer than 1024 bytes is refused before anything is written",
     15,
     2048,
     0x00,
     8,
     1025,
     1,
     0,
     samples::literalPackets(Bytes(1025, 7)),
     error::LineTooLong,
     {},
     {}},
    {"no line length", 15, 40, 0x00, 8, 0, 100, 0, {}, 0, {}, {}},
    {"no lines", 15, 40, 0x00, 8, 100, 0, 0, {}, 0, {}, {}},
    {"a planar image of no planes", 10, 40, 0x80, 0, 16, 5, 0, {}, 0, {}, {}},
    {"a text image of no line length", 1, 40, 0x00, 8, 0, 25, 0, {}, 0, {}, {}},
    {"a text image of no lines", 1, 40, 0x00, 8, 40, 0, 0, {}, 0, {}, {}},
    {"a bitmap whose third line's mask is missing ends early; what was decoded stays",
     15,
     8,
     0x00,
     8,
     8,
     3,
     0,
     hex("0A 01 02 03 04 05 06 07 08 80 99 01"),
     error::FileEndsEarly,
     {{0, hex("01 02 03 04 05 06 07 08 99 02 03 04 05 06 07 08 00")}},
     {}},
    {"a block list without its closing sub-header ends early",
     15,
     8,
     0x00,
     8,
     320,
     200,
     1,
     samples::subHeader(2, 1, 0, 0) + hex("02 05 06"),
     error::FileEndsEarly,
     {{0, hex("05 06 00")}},
     {}},
    {"a block list with a cut closing sub-header ends early",
     15,
     8,
     0x00,
     8,
     320,
     200,
     1,
     samples::subHeader(2, 1, 0, 0) + hex("02 05 06 00 00 00"),
     error::FileEndsEarly,
     {{0, hex("05 06 00")}},
     {}},
};

TEST_F(ShowSave, TheLoaderOnFilesMadeByHand) {
    for (const LoaderCase& c : loaderCases) {
        resetModuleState(mod);
        test::Planes planes;
        test::useMode(c.mode, c.stride);
        FileSpec described = test::describedImage();
        described.PaletteType = c.paletteType;
        // The palette of the base description has to go, because the kinds used in the table store
        // none. Left in, its bytes would be taken for the start of the bitmap.
        described.Palette.clear();
        described.PixelBits = c.pixelBits;
        described.LinePixels = c.linePixels;
        described.FileLines = c.fileLines;
        described.BitmapBlks = c.blocks;
        described.Bitmap = c.bitmap;
        const Result shown = showBytes(samples::buildFile(described), planes);
        EXPECT_EQ(shown.Ok, c.code == 0) << c.what;
        EXPECT_EQ(shown.Code, c.code) << c.what;
        for (const auto& [offset, bytes] : c.shown) {
            EXPECT_EQ(
                Bytes(planes.plane(0).begin() + static_cast<std::ptrdiff_t>(offset),
                      planes.plane(0).begin() + static_cast<std::ptrdiff_t>(offset + bytes.size())),
                bytes)
                << c.what << ", at " << offset;
        }
        // With no expected pieces, the whole plane must still be zero. This covers the images
        // without lines or line length, which succeed and draw nothing, and the 1025-byte line,
        // which is refused before it draws.
        if (c.shown.empty()) {
            EXPECT_TRUE(std::all_of(planes.plane(0).begin(), planes.plane(0).end(), [](auto b) {
                return b == 0;
            })) << c.what;
        }
        if (c.selections) {
            EXPECT_EQ(planes.selections, *c.selections) << c.what;
        }
        // Blocks or not, the header is the file's again afterwards.
        EXPECT_EQ(mod.headerRecord.Header.LinePixels.get(), c.linePixels) << c.what;
        EXPECT_EQ(mod.headerRecord.Header.FileLines.get(), c.fileLines) << c.what;
        // The last sub-header read stays in BlockHeader, and after a complete list that is the
        // closing one, with length 0. Lists that end early are left out, since they never get a
        // whole closing sub-header.
        if (c.blocks != 0 && c.code == 0) {
            EXPECT_EQ(mod.headerRecord.BlockHeader.HorSize.get(), 0) << c.what;
        }
    }
}

TEST_F(ShowSave, ABadDisplayModeIsRefused) {
    test::Planes planes;
    // 16 is one above the highest mode in the tables here. The saver refuses the same mode with
    // the same code.
    test::useMode(16, 40);
    const Result shown = show(std::string(KT9_SAMPLES_DIR) + "/plain.kt9", planes);
    EXPECT_FALSE(shown.Ok);
    EXPECT_EQ(shown.Code, error::BadDisplayMode);
}

}  // namespace
}  // namespace kt9
