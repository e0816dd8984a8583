// The format's facts as the readers and writers share them, against values
// worked out from the layout by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <kt9/imagefile/format_facts.hpp>

namespace kt9 {
namespace {

// Kind 1 takes 48 bytes at either depth tried, kind 2 takes 3 bytes for each of 2^bits entries,
// and the other kinds here take none.
TEST(FormatFacts, PaletteBytesFollowTheKindAndDepth) {
    struct Case {
        std::uint8_t kind;
        unsigned bits;
        std::uint64_t bytes;
        // Stops at 256 while the byte count goes on: kind 2 at 9 bits takes 3 x 512 = 1536 bytes
        // but holds 256 entries.
        unsigned held;  // entries PaletteData holds
    };
    const Case cases[] = {
        {0, 8, 0, 0},
        {1, 1, 48, 16},
        {1, 8, 48, 16},
        {2, 1, 6, 2},
        {2, 4, 48, 16},
        {2, 8, 768, 256},
        {2, 9, 1536, 256},
        {3, 8, 0, 0},
        {15, 4, 0, 0},
        {2, 0, 3, 1},
        // A depth no file holds counts as 40 bits: 3 x 2^40, no wrap.
        {2, 40, std::uint64_t{3} << 40, 256},
        {2, 255, std::uint64_t{3} << 40, 256},
    };
    for (const Case& c : cases) {
        // The kind is printed through int because a stream would show a uint8_t as a character.
        EXPECT_EQ(countPaletteBytes(c.kind, c.bits), c.bytes) << int(c.kind) << " " << c.bits;
        EXPECT_EQ(countHeldPaletteEntries(c.kind, c.bits), c.held) << int(c.kind) << " " << c.bits;
    }
}

TEST(FormatFacts, StoredRunsAreTwoForTextThePlanesForPlanarElseOne) {
    EXPECT_EQ(countStoredRuns(true, false, 8), 2u);
    // Text is decided before planar: 4 planes would give 4 runs, yet the count stays 2.
    EXPECT_EQ(countStoredRuns(true, true, 4), 2u);
    EXPECT_EQ(countStoredRuns(false, true, 4), 4u);
    EXPECT_EQ(countStoredRuns(false, true, 2), 2u);
    EXPECT_EQ(countStoredRuns(false, false, 4), 1u);
    EXPECT_EQ(countStoredRuns(false, false, 8), 1u);
}

TEST(FormatFacts, LineBytesAreCountedWithoutTouchingTheRecord) {
    struct Case {
        std::uint8_t type, bits;
        std::uint16_t pixels, bytes;
    };
    // Kinds 0 and 1 count a pixel as a byte whatever the depth. Packed kinds round bits up, 321 x
    // 4 = 1284 bits to 161 bytes; planar rounds down, 321 / 8 to 40.
    const Case cases[] = {
        {0x01, 4, 80, 80},
        {0x00, 8, 33, 33},
        {0x02, 4, 321, 161},
        {0x82, 4, 321, 40},
        {0x02, 1, 9, 2},
        {0x03, 2, 5, 2},
        {0x02, 8, 8191, 8191},
        // 16-bit arithmetic: 8 x 8192 bits wrap to 0; 255 x 65535 to 65281 bits.
        {0x02, 8, 8192, 0},
        {0x02, 255, 65535, 8161},
    };
    for (const Case& c : cases) {
        HeaderRecord record = programStartRecord();
        record.Header.PixelBits = c.bits;
        record.Header.LinePixels.set(c.pixels);
        record.PaletteInfo.PaletteType = c.type;
        // Copied after the fields are set and before the first count, so the memcmp below catches
        // a write to the record by the calls between.
        const HeaderRecord before = record;
        EXPECT_EQ(countLineBytes(record), c.bytes) << int(c.type) << " " << c.pixels;
        EXPECT_EQ(countLineBytes(record, c.pixels), c.bytes);
        // The same count from loose values, with the type byte split into its kind and its planar
        // flag.
        EXPECT_EQ(
            countLineBytes(c.type & PaletteKindMask, (c.type & PlanarFlag) != 0, c.bits, c.pixels),
            c.bytes);
        EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
    }
}

}  // namespace
}  // namespace kt9
