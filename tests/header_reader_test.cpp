/*
 * Builds image files from a FileSpec, runs readImageHeader on them and checks two results: what
 * lands in mod.headerRecord and which byte the open file stands at. The state in mod outlives each
 * call and holds the file handle, so tests that read several files close each one, and reset the
 * state where earlier contents could hide a mistake. One test keeps those contents instead, to
 * prove that they cannot stand in for bytes a short file lacks.
 */
#include <gtest/gtest.h>

#include <kt9/codec/codec_state.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/dos.hpp>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using samples::Bytes;
using samples::FileSpec;

// The first bitmap byte: reading it next shows that the header, tag area, PaletteInfo and palette
// were consumed to the exact byte.
constexpr std::uint8_t BitmapMarker = 0xB7;

class HeaderReader : public test::DescribedFiles {
  protected:
    // The next byte of the open file, or -1 at its end.
    int nextFileByte() {
        std::uint8_t byte = 0;
        const Result got = dos::readFile(mod, mod.codecState.FileHandle, &byte, 1);
        // The byte widens to int, so a stored 0xFF comes back as 255 and stays distinct from -1. A
        // failed read gives -1 too.
        return got.Ok && got.Value == 1 ? byte : -1;
    }
};

// Kind 2 at 2 bits a pixel calls for 3 << 2 = 12 palette bytes, so PixelBits, PaletteType and
// Palette have to change together or the marker is no longer where the reader stops.
FileSpec specWithMarker() {
    FileSpec described = test::describedImage();
    described.PixelBits = 2;
    described.PaletteType = 0x02;
    described.Palette = samples::rampPalette(4);
    described.Bitmap = {BitmapMarker};
    return described;
}

TEST_F(HeaderReader, LoadsTheHeaderAndStandsAtTheBitmap) {
    const FileSpec described = specWithMarker();
    const Result read = readImageHeader(mod, write(described).c_str());
    ASSERT_TRUE(read.Ok);
    const ImageHeader& header = mod.headerRecord.Header;
    EXPECT_EQ(header.HeadSize.get(), 16);
    EXPECT_EQ(header.PixelBits, 2);
    EXPECT_EQ(header.LinePixels.get(), 320);
    EXPECT_EQ(header.FileLines.get(), 200);
    EXPECT_EQ(header.HorSize.get(), 4);
    EXPECT_EQ(header.VerSize.get(), 3);
    EXPECT_EQ(header.SizeUnits, 1);
    EXPECT_EQ(mod.headerRecord.TagAreaTruncated, 0);
    EXPECT_EQ(mod.headerRecord.PaletteInfo.PaletteType, 0x02);
    EXPECT_TRUE(std::equal(described.Palette.begin(), described.Palette.end(),
                           mod.headerRecord.PaletteData.begin()));
    EXPECT_TRUE(std::all_of(mod.headerRecord.TagArea.begin(), mod.headerRecord.TagArea.end(),
                            [](auto b) { return b == 0; }));
    EXPECT_NE(mod.codecState.FileHandle, 0);
    EXPECT_EQ(nextFileByte(), BitmapMarker);
}

TEST_F(HeaderReader, ReadsThePaletteItsKindCallsFor) {
    struct Case {
        std::uint8_t paletteType;
        std::uint8_t pixelBits;
        std::size_t fileBytes;  // palette bytes in the file
        std::size_t heldBytes;  // of them in PaletteData
    };
    // The low four bits of the type pick the rule: 1 means 48 bytes whatever the depth, 2 means 3
    // << bits, and the other kinds here mean none. So 0x72 at 4 bits gives 48, 0x8F nothing, and 9
    // bits gives 1536, of which the record holds 768 and the rest is skipped.
    const Case cases[] = {
        {0x81, 8, 48, 48},   {0x01, 1, 48, 48},    {0x02, 4, 48, 48},     {0x82, 1, 6, 6},
        {0x02, 8, 768, 768}, {0x03, 8, 0, 0},      {0x00, 8, 0, 0},       {0x8F, 4, 0, 0},
        {0x72, 4, 48, 48},   {0x02, 9, 1536, 768}, {0x02, 10, 3072, 768},
    };
    for (const Case& c : cases) {
        // The zeros expected beyond heldBytes need a fresh record: the 768-byte case would
        // otherwise still show in the ones after it.
        resetModuleState(mod);
        FileSpec described = specWithMarker();
        described.PaletteType = c.paletteType;
        described.PixelBits = c.pixelBits;
        described.Palette.clear();
        for (std::size_t i = 0; i < c.fileBytes; ++i)
            described.Palette.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        ASSERT_TRUE(readImageHeader(mod, write(described).c_str()).Ok);
        for (std::size_t i = 0; i < PaletteDataSize; ++i) {
            const std::uint8_t expected =
                i < c.heldBytes ? static_cast<std::uint8_t>(i * 7 + 1) : 0;
            ASSERT_EQ(mod.headerRecord.PaletteData[i], expected)
                << "type " << int(c.paletteType) << " byte " << i;
        }
        EXPECT_EQ(nextFileByte(), BitmapMarker)
            << "type " << int(c.paletteType) << " bits " << int(c.pixelBits);
        closeImageFile(mod);
    }
}

TEST_F(HeaderReader, AHugePaletteSkipEndsAtTheEndOfTheFile) {
    FileSpec described = specWithMarker();
    // Calls for 3 x 2^200 bytes, far beyond a 64-bit count. The file has 1000 palette bytes and
    // the marker: 768 fill the record, and the skip takes the other 232 and the marker without an
    // error.
    described.PixelBits = 200;
    described.Palette = Bytes(1000, 5);
    const Result read = readImageHeader(mod, write(described).c_str());
    EXPECT_TRUE(read.Ok);
    EXPECT_EQ(mod.headerRecord.PaletteData[767], 5);
    EXPECT_EQ(nextFileByte(), -1);
}

// The lead takes 6 of the 10 bytes, which leaves 4 for the record: 02, 40 01 and C8. PaletteInfo
// then takes 00 04, and its type 0 calls for no palette, so the file stands at the next 00.
TEST_F(HeaderReader, AShortHeadSizeReadsOnlyThatMuchOfTheHeader) {
    FileSpec described = specWithMarker();
    described.HeadSize = 10;  // PixelBits, LinePixels and the low byte of FileLines
    Bytes file = samples::buildFile(described);
    // What follows those 4 bytes is taken as PaletteInfo: here the high byte of
    // FileLines (0) and the low byte of HorSize (4).
    ASSERT_TRUE(readImageHeader(mod, dir.write("short.kt9", file).c_str()).Ok);
    EXPECT_EQ(mod.headerRecord.Header.PixelBits, 2);
    EXPECT_EQ(mod.headerRecord.Header.LinePixels.get(), 320);
    EXPECT_EQ(mod.headerRecord.Header.FileLines.get(), 200);  // low byte 0xC8, high byte kept (0)
    EXPECT_EQ(mod.headerRecord.Header.HorSize.get(), 0);      // not read: program-start contents
    EXPECT_EQ(mod.headerRecord.PaletteInfo.PaletteType, 0);
    EXPECT_EQ(mod.headerRecord.PaletteInfo.BitmapBlks, 4);
    EXPECT_EQ(nextFileByte(), 0);  // high byte of HorSize
}

TEST_F(HeaderReader, TagAreasUpToTheHeldSizeAreKeptWholeAndLongerOnesCut) {
    struct Case {
        std::size_t tagBytes;
        std::uint8_t truncated;
    };
    for (const Case c : {Case{2048, 0}, Case{2049, 0xFF}, Case{2048 + 5000, 0xFF}}) {
        resetModuleState(mod);
        FileSpec described = specWithMarker();
        for (std::size_t i = 0; i < c.tagBytes; ++i)
            described.TagArea.push_back(static_cast<std::uint8_t>(i % 251 + 1));
        ASSERT_TRUE(readImageHeader(mod, write(described).c_str()).Ok);
        EXPECT_EQ(mod.headerRecord.Header.HeadSize.get(), 16 + c.tagBytes);
        EXPECT_EQ(mod.headerRecord.TagAreaTruncated, c.truncated);
        EXPECT_EQ(mod.headerRecord.TagArea[0], 1);
        EXPECT_EQ(mod.headerRecord.TagArea[2047], 2047 % 251 + 1);
        // Tag bytes past 2048 have to be skipped before PaletteInfo is read; in the last case
        // these are 5000.
        EXPECT_EQ(mod.headerRecord.PaletteInfo.PaletteType, 0x02);
        EXPECT_EQ(nextFileByte(), BitmapMarker) << c.tagBytes;
        closeImageFile(mod);
    }
}

TEST_F(HeaderReader, FailsWithThePlatformCodeWhenTheFileCannotBeOpened) {
    const Result read = readImageHeader(mod, dir.path("absent.kt9").c_str());
    EXPECT_FALSE(read.Ok);
    EXPECT_EQ(read.Code, error::FileNotFound);
    EXPECT_EQ(mod.codecState.FileHandle, 0);
}

TEST_F(HeaderReader, RefusesFilesThatAreNotKt9) {
    FileSpec wrongId = specWithMarker();
    wrongId.Id = {'K', 'T', '8'};
    FileSpec headSize6 = specWithMarker();
    headSize6.HeadSize = 6;
    FileSpec headSize0 = specWithMarker();
    headSize0.HeadSize = 0;
    // HeadSize counts the 6 bytes of the lead and must exceed them. The five-byte file breaks off
    // before the high byte of HeadSize.
    for (const Bytes& file :
         {samples::buildFile(wrongId), samples::buildFile(headSize6), samples::buildFile(headSize0),
          Bytes{}, Bytes{'K', 'T', '9', 1, 16}}) {
        resetModuleState(mod);
        const Result read = readImageHeader(mod, dir.write("bad.kt9", file).c_str());
        EXPECT_FALSE(read.Ok);
        EXPECT_EQ(read.Code, error::NotKt9File);
        EXPECT_NE(mod.codecState.FileHandle, 0);  // the file stays open for the caller to close
        closeImageFile(mod);
    }
}

TEST_F(HeaderReader, AShortFileAfterAGoodOneIsStillRefused) {
    ASSERT_TRUE(readImageHeader(mod, write(specWithMarker()).c_str()).Ok);
    closeImageFile(mod);
    // The record still holds the valid signature and HeadSize of the first file, so the refusal
    // has to come from the number of bytes read, not from the record's contents.
    const Result read = readImageHeader(mod, dir.write("tiny.kt9", {'K', 'T'}).c_str());
    EXPECT_FALSE(read.Ok);
    EXPECT_EQ(read.Code, error::NotKt9File);
}

TEST_F(HeaderReader, FillsATagRequestAlsoFromACutTagArea) {
    FileSpec described = specWithMarker();
    samples::append(described.TagArea, samples::tagRecord("AAAA", Bytes(2000, 1)));
    samples::append(described.TagArea, samples::tagRecord("BBBB", {9, 8, 7}));      // ends at 2015
    samples::append(described.TagArea, samples::tagRecord("CCCC", Bytes(100, 2)));  // cut at 2048
    // The first two bytes give the buffer's size, the next four the tag wanted. A match overwrites
    // the buffer from the stored record, its length of 9 included; without a match the buffer
    // stays as it was.
    std::uint8_t request[16] = {16, 0, 'B', 'B', 'B', 'B'};
    ASSERT_TRUE(readImageHeader(mod, write(described).c_str(), request).Ok);
    EXPECT_EQ(request[0], 9);
    EXPECT_EQ(request[6], 9);
    EXPECT_EQ(request[8], 7);
    EXPECT_EQ(request[9], 0);
    std::uint8_t cut[200] = {200, 0, 'C', 'C', 'C', 'C', 0x55};
    closeImageFile(mod);
    ASSERT_TRUE(readImageHeader(mod, write(described).c_str(), cut).Ok);
    EXPECT_EQ(cut[0], 200);  // a tag that runs past the held area is not found
    EXPECT_EQ(cut[6], 0x55);
    EXPECT_EQ(nextFileByte(), BitmapMarker);
}

TEST_F(HeaderReader, CloseImageFileClosesOnlyOnce) {
    closeImageFile(mod);  // program start: nothing to close, handle 0 above all
    ASSERT_TRUE(readImageHeader(mod, write(specWithMarker()).c_str()).Ok);
    const std::uint16_t handle = mod.codecState.FileHandle;
    closeImageFile(mod);
    // The next file opened takes the freed handle; a second close of the
    // image file must leave it open.
    const Result other = dos::openFile(mod, write(specWithMarker(), "other.kt9").c_str());
    ASSERT_TRUE(other.Ok);
    // POSIX hands out the lowest free descriptor, which is why the closed number comes back here.
    ASSERT_EQ(other.Value, handle);
    closeImageFile(mod);
    // The number stays after the close, so a nonzero FileHandle does not mean that the image file
    // is open.
    EXPECT_EQ(mod.codecState.FileHandle, handle);
    std::uint8_t lead[3] = {};
    const Result read = dos::readFile(mod, other.Value, lead, 3);
    EXPECT_TRUE(read.Ok);
    EXPECT_EQ(read.Value, 3);
    EXPECT_EQ(lead[0], 'K');
    EXPECT_TRUE(dos::closeFile(mod, other.Value).Ok);
}

}  // namespace
}  // namespace kt9
