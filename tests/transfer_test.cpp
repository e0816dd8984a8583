/*
 * Checks that lines written to display memory, and bytes captured back from it, agree on layout in
 * text, banked, packed and plane modes. A typical test builds a Planes object as the display
 * memory, sets a mode and stride with useMode, calls beginLineOutput, and then passes lines to
 * writeDisplayLine, which moves the caller's position on. Capturing runs the other way:
 * beginByteCapture prepares the shared mod.transferState, and each captureByte call yields the
 * next byte of the image. Both directions depend on that state, so the begin call has to come
 * before the bytes or lines it describes. The later tests join the two halves into round trips and
 * then cover extreme lengths and modes.
 */
#include <gtest/gtest.h>

#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/platform/memory.hpp>
#include <vector>

#include "tests/support/planes.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using test::Bytes;
using test::Selection;

// Its helpers are static because the state they work on is in the shared mod. They leave
// CapturePosition where the capture ended, which some tests then check.
class Transfer : public test::ModuleTest {
  protected:
    static Bytes capture(std::size_t count, const ImageShape& shape, std::uint16_t from = 0) {
        // Stored before the capture begins, so that plane bytes loaded at the start of a capture
        // come from this offset.
        mod.transferState.CapturePosition = from;
        beginByteCapture(mod, shape);
        Bytes out(count);
        for (auto& b : out) b = captureByte(mod);
        return out;
    }

    // The capture position before each of count captured bytes.
    static std::vector<std::uint16_t> captureOffsets(std::size_t count, const ImageShape& shape) {
        mod.transferState.CapturePosition = 0;
        beginByteCapture(mod, shape);
        std::vector<std::uint16_t> offsets;
        for (std::size_t i = 0; i < count; ++i) {
            // Read before captureByte, which may move the position. In the modes tested with this
            // helper, it is therefore the offset belonging to the byte at the same index.
            offsets.push_back(mod.transferState.CapturePosition);
            captureByte(mod);
        }
        return offsets;
    }
};

// Takes the line length first, although it is the last member of ImageShape. The other members are
// fixed: not planar, 8 bits a pixel, and one line unless told otherwise.
ImageShape packed(std::uint16_t lineBytes, std::uint16_t fileLines = 1) {
    return {false, 8, fileLines, lineBytes};
}

TEST_F(Transfer, TwoPlaneModesPackFourPixelsAByteIntoPlaneBytes) {
    for (std::uint8_t mode : {9, 12}) {
        test::Planes planes;
        test::useMode(mode, 40);
        beginLineOutput(mod, {false, 2, 1, 2});
        std::uint16_t position = 10;
        // The bytes hold the pixels 3 2 1 0 and 0 1 2 3, leftmost in the high bits. Their low
        // bits, 1 0 1 0 0 1 0 1, make 0xA5 for plane 0; their high bits, 1 1 0 0 0 0 1 1, make
        // 0xC3 for plane 1.
        const Bytes line = {0xE4, 0x1B};
        writeDisplayLine(mod, line, position);
        EXPECT_EQ(planes.plane(0)[10], 0xA5);
        EXPECT_EQ(planes.plane(1)[10], 0xC3);
        // One stride of 40 past the start at 10, not the two bytes of the line.
        EXPECT_EQ(position, 50);
        EXPECT_EQ(planes.selections, (std::vector<Selection>{{true, 0}, {true, 1}}));
        planes.target();
        // Captures from offset 10, where the line was written, so the two plane bytes must be
        // merged back into the original two packed bytes.
        EXPECT_EQ(capture(2, {false, 2, 1, 2}, 10), line);
    }
}

TEST_F(Transfer, FourPlaneModesPackTwoPixelsAByteIntoPlaneBytes) {
    for (std::uint8_t mode : {10, 11, 13, 14}) {
        test::Planes planes;
        test::useMode(mode, 40);
        beginLineOutput(mod, {false, 4, 1, 4});
        std::uint16_t position = 0;
        // Pixels 0 15 8 4 2 1 5 10, the high half of each byte first. Plane p collects bit p of
        // each pixel: for plane 0 that is 0 1 0 0 0 1 1 0, or 0x46.
        const Bytes line = {0x0F, 0x84, 0x21, 0x5A};
        writeDisplayLine(mod, line, position);
        EXPECT_EQ(planes.plane(0)[0], 0x46);
        EXPECT_EQ(planes.plane(1)[0], 0x49);
        EXPECT_EQ(planes.plane(2)[0], 0x52);
        EXPECT_EQ(planes.plane(3)[0], 0x61);
        EXPECT_EQ(planes.selections,
                  (std::vector<Selection>{{true, 0}, {true, 1}, {true, 2}, {true, 3}}));
        planes.target();
        // Drops the four selections made by writing, so that the count below covers the capture
        // alone.
        planes.selections.clear();
        EXPECT_EQ(capture(4, {false, 4, 1, 4}), line);
        // Fetched at the start and after the fourth byte, in plane order.
        EXPECT_EQ(planes.selections.size(), 8u);
        EXPECT_EQ(planes.selections[4], (Selection{true, 0}));
        EXPECT_EQ(planes.selections[7], (Selection{true, 3}));
    }
}

TEST_F(Transfer, SelectionsInOtherMemoryGoThroughTheMemoryHook) {
    test::Planes planes(0x1234);
    test::useMode(9, 40);
    beginLineOutput(mod, {false, 2, 1, 2});
    std::uint16_t position = 0;
    writeDisplayLine(mod, Bytes{0xE4, 0x1B}, position);
    // The flag is false here, where Planes built without a segment records true for the same kind
    // of write. The plane numbers and their order stay the same.
    EXPECT_EQ(planes.selections, (std::vector<Selection>{{false, 0}, {false, 1}}));
}

TEST_F(Transfer, FetchPlaneBytesKeepsItsTargetArea) {
    test::Planes planes;
    test::useMode(10, 40);
    planes.plane(2)[7] = 0x77;
    planes.plane(3)[7] = 0x33;
    planes.target();
    mod.transferState.CapturePosition = 7;
    fetchPlaneBytes(mod);
    EXPECT_EQ(mod.transferState.PlaneBytes[2], 0x77);
    EXPECT_EQ(mod.transferState.PlaneBytes[3], 0x33);
    EXPECT_EQ(mod.transferState.CapturePosition, 8);
    // Reading the planes must leave the target area on plane 0; a caller that goes on using the
    // area would otherwise find the last plane read there.
    EXPECT_EQ(mem::targetArea(mod).Bytes.data(), planes.plane(0).data());
}

TEST_F(Transfer, FetchPlaneBytesReadsTwoPlanesInCodes9And12AndFourInEveryOtherCode) {
    const struct {
        std::uint8_t Mode;
        std::size_t Planes;
    } cases[] = {{9, 2}, {12, 2}, {10, 4}, {13, 4}, {1, 4}, {4, 4}, {15, 4}, {16, 4}, {255, 4}};
    for (const auto& c : cases) {
        test::Planes planes;
        test::useMode(c.Mode, 40);
        for (std::size_t p = 0; p < 4; ++p)
            planes.plane(p)[3] = static_cast<std::uint8_t>(0x10 + p);
        planes.target();
        // A marker that none of the planes holds at offset 3, so a plane byte that was not fetched
        // can be told from one that was.
        mod.transferState.PlaneBytes = {0xEE, 0xEE, 0xEE, 0xEE};
        mod.transferState.CapturePosition = 3;
        fetchPlaneBytes(mod);
        std::vector<Selection> selected;
        for (std::size_t p = 0; p < c.Planes; ++p) {
            selected.push_back({true, static_cast<std::uint8_t>(p)});
            EXPECT_EQ(mod.transferState.PlaneBytes[p], 0x10 + p) << "mode " << int{c.Mode};
        }
        for (std::size_t p = c.Planes; p < 4; ++p)
            EXPECT_EQ(mod.transferState.PlaneBytes[p], 0xEE) << "mode " << int{c.Mode};
        // An exact match: one selection for each plane read, in rising order, and none recorded
        // afterwards.
        EXPECT_EQ(planes.selections, selected) << "mode " << int{c.Mode};
        EXPECT_EQ(mod.transferState.CapturePosition, 4);
    }
}

TEST_F(Transfer, TextCaptureTakesCharactersThenAttributesOfTheWholePage) {
    test::Planes planes;
    test::useMode(1, 0);
    // One byte more than the 2,000 of a page, to show where the capture goes after its end.
    const std::vector<std::uint16_t> offsets = captureOffsets(2001, packed(40));
    for (std::uint16_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(offsets[i], 2 * i);
        ASSERT_EQ(offsets[1000 + i], 2 * i + 1);
    }
    // The attribute pass starts again at offset 1; it does not go back to the characters at offset
    // 0. The shape has only one line, so the page length does not come from FileLines.
    EXPECT_EQ(offsets[2000], 1);
    test::useMode(3, 0);
    EXPECT_EQ(captureOffsets(2001, packed(80))[1000],
              2000);  // 4,000 bytes to a page in modes 2 and 3
}

TEST_F(Transfer, LineCaptureFollowsTheBanksOfMode4) {
    test::Planes planes;
    test::useMode(4, 80);
    const std::vector<std::uint16_t> offsets = captureOffsets(240, packed(80));
    for (std::uint16_t i = 0; i < 80; ++i) {
        ASSERT_EQ(offsets[i], i);
        ASSERT_EQ(offsets[80 + i], 0x2000 + i);
        ASSERT_EQ(offsets[160 + i], 80 + i);
    }
}

TEST_F(Transfer, PlanarCaptureWalksThePlanesOneRunEach) {
    test::Planes planes;
    test::useMode(10, 40);
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t i = 0; i < 256; ++i)
            planes.plane(p)[i] = static_cast<std::uint8_t>(p * 64 + i % 64);
    }
    // Three planes of 2 lines by 40 bytes give 3 * 80 = 240 bytes. The last 10 requests go beyond
    // the image.
    const Bytes got = capture(250, {true, 3, 2, 40});
    for (std::size_t p = 0; p < 3; ++p) {
        for (std::size_t i = 0; i < 80; ++i)
            ASSERT_EQ(got[p * 80 + i], p * 64 + i % 64) << p << " " << i;
    }
    for (std::size_t i = 240; i < 250; ++i)
        EXPECT_EQ(got[i], 2 * 64 + (i - 240) % 64);  // plane 2 from offset 0 again
    // Starting plane 2 again at offset 0 adds no selection.
    EXPECT_EQ(planes.selections, (std::vector<Selection>{{true, 0}, {true, 1}, {true, 2}}));
}

TEST_F(Transfer, PackedPlaneCaptureReadsOneOffsetBeyondTheImage) {
    test::Planes planes;
    test::useMode(9, 40);
    capture(4, {false, 2, 1, 4});
    EXPECT_EQ(mod.transferState.CapturePosition, 3);  // plane bytes 0 and 1 read, then 2
    // Three fetches of two planes each. The third comes after the fourth byte, before anyone asks
    // for a fifth.
    EXPECT_EQ(planes.selections.size(), 6u);
}

TEST_F(Transfer, TextLinesFillEveryOtherByte) {
    test::Planes planes;
    test::useMode(1, 0);
    planes.plane(0).fill(0xEE);
    const Bytes line = {1, 2, 3};
    beginLineOutput(mod, packed(3));
    std::uint16_t position = 0;
    writeDisplayLine(mod, line, position);
    // A text row takes 80 bytes in this mode: 40 cells of two bytes. The stride passed to useMode
    // is 0 and plays no part in the advance.
    EXPECT_EQ(position, 80);
    EXPECT_EQ(Bytes(planes.plane(0).begin(), planes.plane(0).begin() + 7),
              (Bytes{1, 0xEE, 2, 0xEE, 3, 0xEE, 0xEE}));
    // Starting at an odd offset fills the attribute bytes and leaves the characters between them
    // alone.
    position = 1;
    writeDisplayLine(mod, line, position);
    EXPECT_EQ(position, 81);
    EXPECT_EQ(Bytes(planes.plane(0).begin(), planes.plane(0).begin() + 7),
              (Bytes{1, 1, 2, 2, 3, 3, 0xEE}));
}

// A whole image of lineBytes by lines (by planes, for a planar image), whose
// bytes all differ from their neighbours.
Bytes imageBytes(std::size_t count) {
    Bytes out(count);
    // Adding i / 256 keeps the pattern from repeating after 256 bytes: byte 0 is 0, but byte 256
    // is 1. Data misplaced by exactly 256 bytes would otherwise go unnoticed.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
    return out;
}

// Writes image line by line as a loader would, planes chosen by the caller.
void writeImage(const Bytes& image, const ImageShape& shape) {
    beginLineOutput(mod, shape);
    const std::size_t planes = shape.Planar ? shape.PixelBits : 1;
    std::size_t at = 0;
    for (std::size_t p = 0; p < planes; ++p) {
        // Plane 0 is not selected here, so the write relies on it being in place after
        // beginLineOutput.
        if (p > 0) {
            mod.transferState.CurrentPlane = static_cast<std::uint8_t>(p);
            selectPlane(mod, mod.transferState.CurrentPlane);
        }
        // Each plane starts again at offset 0, while at runs on through the image.
        std::uint16_t position = 0;
        for (std::size_t line = 0; line < shape.FileLines; ++line) {
            writeDisplayLine(mod, std::span<const std::uint8_t>(image).subspan(at, shape.LineBytes),
                             position);
            at += shape.LineBytes;
        }
    }
}

struct RoundTrip {
    std::uint8_t mode;
    std::uint16_t stride;
    ImageShape shape;
};

std::size_t imageSize(const ImageShape& shape, std::uint8_t mode) {
    // A text image holds its lines twice, characters and then attributes: 25 lines of 40 bytes
    // make 2,000. A planar image holds them once for each plane. In a packed image LineBytes
    // already covers all the bits of a pixel.
    const std::size_t lines =
        isTextMode(mode) ? 2u * shape.FileLines
                         : shape.FileLines * std::size_t{shape.Planar ? shape.PixelBits : 1u};
    return lines * shape.LineBytes;
}

void writeTextImage(const Bytes& image, const ImageShape& shape) {
    beginLineOutput(mod, shape);
    std::size_t at = 0;
    // Characters go to the even offsets first and attributes to the odd ones second, the order in
    // which a text capture returns them.
    for (std::uint16_t start : {0, 1}) {
        std::uint16_t position = start;
        for (std::size_t line = 0; line < shape.FileLines; ++line) {
            writeDisplayLine(mod, std::span<const std::uint8_t>(image).subspan(at, shape.LineBytes),
                             position);
            at += shape.LineBytes;
        }
    }
}

const RoundTrip roundTrips[] = {
    {0, 0, {false, 8, 25, 40}},      {1, 0, {false, 8, 25, 40}},     {2, 0, {false, 8, 25, 80}},
    {3, 0, {false, 8, 25, 80}},      {4, 80, {false, 2, 200, 80}},   {5, 80, {false, 1, 200, 80}},
    {6, 80, {false, 1, 200, 80}},    {7, 80, {false, 1, 200, 80}},   {8, 90, {false, 1, 200, 90}},
    {15, 320, {false, 8, 200, 320}}, {9, 40, {false, 2, 100, 80}},   {12, 40, {false, 2, 100, 80}},
    {10, 40, {false, 4, 100, 160}},  {11, 40, {false, 4, 100, 160}}, {13, 80, {false, 4, 50, 320}},
    {14, 40, {false, 4, 100, 160}},  {9, 40, {true, 2, 100, 40}},    {12, 40, {true, 1, 100, 40}},
    {10, 40, {true, 4, 100, 40}},    {11, 80, {true, 3, 50, 80}},    {13, 40, {true, 4, 100, 40}},
    {14, 40, {true, 2, 100, 40}},
};

// Writes a whole image of the case's shape as the loader would and gives its bytes.
Bytes writeWholeImage(const RoundTrip& r) {
    const Bytes image = imageBytes(imageSize(r.shape, r.mode));
    if (isTextMode(r.mode)) {
        writeTextImage(image, r.shape);
    } else {
        writeImage(image, r.shape);
    }
    return image;
}

TEST_F(Transfer, AWholeImageWrittenIsCapturedBackWithRealPlanes) {
    for (const RoundTrip& r : roundTrips) {
        test::Planes planes;
        test::useMode(r.mode, r.stride);
        const Bytes image = writeWholeImage(r);
        planes.target();
        EXPECT_EQ(capture(image.size(), r.shape), image)
            << "mode " << int(r.mode) << " planar " << r.shape.Planar;
    }
}

TEST_F(Transfer, WithHooksThatDoNothingOnlyModesWithoutPlanesComeBack) {
    for (const RoundTrip& r : roundTrips) {
        // With no real switching, the planes of these modes would overwrite each other in the same
        // memory.
        if (r.mode >= 9 && r.mode <= 14) continue;
        test::Planes planes(InitialDisplaySegment, false);
        test::useMode(r.mode, r.stride);
        const Bytes image = writeWholeImage(r);
        EXPECT_EQ(capture(image.size(), r.shape), image) << "mode " << int(r.mode);
    }
}

TEST_F(Transfer, WithHooksThatDoNothingThePlaneModesKeepOnlyTheLastPlane) {
    test::Planes planes(InitialDisplaySegment, false);
    test::useMode(9, 40);
    beginLineOutput(mod, {false, 2, 1, 2});
    std::uint16_t position = 0;
    writeDisplayLine(mod, Bytes{0xE4, 0x1B}, position);
    EXPECT_EQ(planes.plane(0)[0], 0xC3);  // plane 1's byte, stored last
    // Both planes read as 0xC3: pixels 3 3 0 0 0 0 3 3.
    EXPECT_EQ(capture(2, {false, 2, 1, 2}), (Bytes{0xF0, 0x0F}));

    // The same memory is used again without clearing, since the write replaces offset 0, the only
    // one checked.
    test::useMode(13, 40);
    beginLineOutput(mod, {false, 4, 1, 4});
    position = 0;
    writeDisplayLine(mod, Bytes{0x0F, 0x84, 0x21, 0x5A}, position);
    EXPECT_EQ(planes.plane(0)[0], 0x61);  // plane 3's byte: pixels 0 15 15 0 0 0 0 15
    EXPECT_EQ(capture(4, {false, 4, 1, 4}), (Bytes{0x0F, 0xF0, 0x00, 0x0F}));
}

TEST_F(Transfer, NoLineLengthMakesAWriterGoPastItsLine) {
    test::Planes planes;
    test::useMode(15, 2048);
    planes.plane(0).fill(0xEE);
    const Bytes source(MaxLineBytes, 7);
    std::uint16_t position = 0;
    // A line of no bytes stores nothing, yet the position still advances by the stride.
    beginLineOutput(mod, packed(0));
    writeDisplayLine(mod, source, position);
    EXPECT_EQ(planes.plane(0)[0], 0xEE);
    EXPECT_EQ(position, 2048);

    // Asks for 2,000 bytes, but the write stops after 1,024, at offset 1023.
    beginLineOutput(mod, packed(2000));
    position = 0;
    writeDisplayLine(mod, source, position);
    EXPECT_EQ(planes.plane(0)[1023], 7);
    EXPECT_EQ(planes.plane(0)[1024], 0xEE);

    // The span is shorter than the shape's 100 bytes, so its 10 bytes set the limit: offsets 4096
    // to 4105.
    beginLineOutput(mod, packed(100));
    position = 4096;
    writeDisplayLine(mod, std::span<const std::uint8_t>(source).first(10), position);
    EXPECT_EQ(planes.plane(0)[4105], 7);
    EXPECT_EQ(planes.plane(0)[4106], 0xEE);

    // Marks the memory afresh, because the writes above already put 7 at the low offsets checked
    // below.
    planes.plane(0).fill(0xEE);
    beginLineOutput(mod, packed(32));
    // Sixteen of the 32 bytes fit up to 0xFFFF; the other sixteen go to offsets 0 to 15.
    position = 0xFFF0;
    writeDisplayLine(mod, source, position);  // wraps within the area
    EXPECT_EQ(planes.plane(0)[0xFFFF], 7);
    EXPECT_EQ(planes.plane(0)[15], 7);
    EXPECT_EQ(planes.plane(0)[16], 0xEE);
}

TEST_F(Transfer, ModesAbove15WriteAndCaptureNothing) {
    test::Planes planes;
    test::useMode(16, 80);
    planes.plane(0)[0] = 0x55;
    beginLineOutput(mod, packed(4));
    std::uint16_t position = 0;
    writeDisplayLine(mod, Bytes{1, 2, 3, 4}, position);
    EXPECT_EQ(planes.plane(0)[0], 0x55);
    // Gives 0 although the memory holds 0x55 at that offset, so the byte was not read from the
    // display.
    EXPECT_EQ(capture(1, packed(4)), Bytes{0});
    test::useMode(255, 80);
    // Offsets are still worked out in such modes: 2 * 80 + 16 / 8 = 162, and the next line is one
    // stride on.
    EXPECT_EQ(displayOffset(mod.displaySettings, 16, 2), 162);
    EXPECT_EQ(nextLineOffset(mod.displaySettings, 0), 80);
}

}  // namespace
}  // namespace kt9
