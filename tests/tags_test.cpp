/*
 * Checks how tags are fetched, merged and walked, using records laid out by hand in the TagArea of
 * the shared module record. A record is a low-byte-first length word, a four-byte name and then
 * data, and the length counts all three. Most tests place the records and set HeadSize through one
 * helper, make a call, and compare the returned count, the request buffer, HeadSize or the area's
 * bytes. The fixture resets the module state around a test, and tests with several independent
 * cases initialise the header record again where leftovers would matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <span>
#include <utility>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using samples::Bytes;
using samples::operator+;
using test::hex;

class Tags : public test::ModuleTest {
  protected:
    // Puts tag bytes at the start of TagArea and sets HeadSize to match.
    static void holdTags(const Bytes& tags) {
        std::memcpy(mod.headerRecord.TagArea.data(), tags.data(), tags.size());
        // HeadSize counts 16 bytes before the tags, so 30 bytes of tags give 46. No zero word is
        // written after them: whatever TagArea held there stays.
        mod.headerRecord.Header.HeadSize.set(static_cast<std::uint16_t>(16 + tags.size()));
    }

    static Bytes tagAreaStart(std::size_t n) {
        return Bytes(mod.headerRecord.TagArea.begin(), mod.headerRecord.TagArea.begin() + n);
    }

    // Fills in only the length and name. The length may announce data that is not there, as these
    // tests use it just for the HeadSize that a merge computes.
    static TagRecord newTagNamed(const char* name, std::uint16_t length) {
        TagRecord tag{};
        tag.TagLength.set(length);
        std::memcpy(tag.TagName.data(), name, 4);
        return tag;
    }
};

// Tags A (10 bytes), B (8) and C (12).
Bytes tagsABC() {
    Bytes tags = samples::tagRecord("AAAA", {1, 2, 3, 4});
    samples::append(tags, samples::tagRecord("BBBB", {5, 6}));
    samples::append(tags, samples::tagRecord("CCCC", {7, 8, 9, 10, 11, 12}));
    return tags;
}

TEST_F(Tags, FetchCopiesTheStoredTagUpToTheRequestsCapacity) {
    holdTags(samples::tagRecord("NAME", {1, 2, 3, 4}));  // TagLength 10
    // On entry the first word is the request's capacity, on return the stored tag's length. A
    // capacity of 6 leaves room for the length and name alone, even though the buffer is larger.
    std::uint8_t small[12] = {6, 0, 'N', 'A', 'M', 'E', 0xEE, 0xEE};
    fetchTag(mod.headerRecord, small);
    EXPECT_EQ(small[0], 10);  // the stored tag's full length
    EXPECT_EQ(small[1], 0);
    EXPECT_EQ(small[6], 0xEE);  // data room untouched

    holdTags(samples::tagRecord("NAME", {1, 2}));  // TagLength 8
    std::uint8_t large[20];
    std::memset(large, 0xEE, sizeof large);
    // Capacity 20 exceeds the stored 8 bytes, so the copy stops at the tag's end and byte 8 keeps
    // its fill.
    large[0] = 20;
    large[1] = 0;
    std::memcpy(large + 2, "NAME", 4);
    fetchTag(mod.headerRecord, large);
    EXPECT_EQ(Bytes(large, large + 9), (Bytes{8, 0, 'N', 'A', 'M', 'E', 1, 2, 0xEE}));
}

TEST_F(Tags, FetchCopiesNoMoreThanTheRequestHolds) {
    holdTags(samples::tagRecord("NAME", Bytes(14, 3)));  // TagLength 20
    std::uint8_t room[16];
    std::memset(room, 0xEE, sizeof room);
    const Bytes claim = hex("40 00") + samples::textBytes("NAME");  // a capacity of 64 bytes
    std::copy(claim.begin(), claim.end(), room);
    // Three limits meet here: 20 bytes stored, 64 claimed and 8 in the span. The smallest wins, so
    // two data bytes follow the name, while the length word still reports 20 (14 00).
    fetchTag(mod.headerRecord, std::span<std::uint8_t>(room, 8));
    EXPECT_EQ(Bytes(room, room + 16),
              hex("14 00") + samples::textBytes("NAME") + hex("03 03 EE EE EE EE EE EE EE EE"));
}

TEST_F(Tags, FetchFindsTheFirstOfTwoTagsOfOneNameAndComparesNamesExactly) {
    // The lower-case name comes first, so a comparison that ignored case would give 1 instead of
    // 2.
    Bytes tags = samples::tagRecord("name", {1});
    samples::append(tags, samples::tagRecord("NAME", {2}));
    samples::append(tags, samples::tagRecord("NAME", {3}));
    holdTags(tags);
    std::uint8_t request[7] = {7, 0, 'N', 'A', 'M', 'E', 0};
    fetchTag(mod.headerRecord, request);
    EXPECT_EQ(request[6], 2);
}

TEST_F(Tags, FetchLeavesTheRequestWhenNoTagIsHeld) {
    Bytes tags = samples::tagRecord("AAAA", {1});
    // HeadSize covers all 16 bytes, so it is the zero word at position 7 that hides BBBB, not the
    // end of the held tags.
    samples::append(tags, {0, 0});
    samples::append(tags, samples::tagRecord("BBBB", {2}));  // behind a zero TagLength
    holdTags(tags);
    std::uint8_t behind[7] = {7, 0, 'B', 'B', 'B', 'B', 0x44};
    fetchTag(mod.headerRecord, behind);
    EXPECT_EQ(behind[0], 7);
    EXPECT_EQ(behind[6], 0x44);

    // The tag's bytes are in TagArea each time, but these sizes hold none of it. Below 16 the
    // subtraction must not wrap: 7 - 16 in 16 bits would be 65527.
    for (std::uint16_t headSize : {16, 7, 15}) {
        holdTags(samples::tagRecord("AAAA", {1}));
        mod.headerRecord.Header.HeadSize.set(headSize);
        std::uint8_t request[7] = {7, 0, 'A', 'A', 'A', 'A', 0x44};
        fetchTag(mod.headerRecord, request);
        EXPECT_EQ(request[6], 0x44) << headSize;
    }
}

TEST_F(Tags, MergeWithoutANewTagKeepsNothing) {
    holdTags(tagsABC());
    EXPECT_EQ(mergeTag(mod.headerRecord, nullptr), 0);
    EXPECT_EQ(mod.headerRecord.Header.HeadSize.get(), 16);
    // Only HeadSize gives the tags up; their bytes stay in place.
    EXPECT_EQ(tagAreaStart(30), tagsABC());
}

TEST_F(Tags, MergeIntoAnEmptyTagArea) {
    const TagRecord tag = newTagNamed("NEWT", 12);
    // The result counts the kept tags alone, so it is 0 here, while HeadSize also takes in the new
    // tag: 16 + 12 = 28.
    EXPECT_EQ(mergeTag(mod.headerRecord, &tag), 0);
    EXPECT_EQ(mod.headerRecord.Header.HeadSize.get(), 28);
}

TEST_F(Tags, MergeDropsTheTagOfTheNewTagsNameAndKeepsTheOthersInOrder) {
    struct Case {
        const char* name;
        std::uint16_t kept;
        std::uint16_t headSize;
        Bytes area;  // TagArea's first bytes afterwards
    };
    const Bytes abc = tagsABC();
    // A, B and C start at positions 0, 10 and 18 and end at 30.
    const Bytes a(abc.begin(), abc.begin() + 10);
    const Bytes b(abc.begin() + 10, abc.begin() + 18);
    const Bytes c(abc.begin() + 18, abc.end());
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) samples::append(out, p);
        return out;
    };
    // Dropping B keeps 10 + 12 = 22 bytes, and HeadSize becomes 16 + 20 + 22 = 58. C moves down
    // from 18 to 10, and the zero word at 22 ends the walk before the stale bytes of its old
    // place.
    const Case cases[] = {
        {"BBBB", 22, 58, join({a, c, {0, 0}})},
        {"CCCC", 18, 54, join({a, b, {0, 0}})},
        {"AAAA", 20, 56, join({b, c, {0, 0}})},
        {"ZZZZ", 30, 66, join({a, b, c, {0, 0}})},  // nothing moves, no zero word needed
    };
    for (const Case& cs : cases) {
        // holdTags writes only its own bytes, so without this a case would see what the merge
        // before it left.
        initHeaderRecord(mod.headerRecord);
        holdTags(tagsABC());
        const TagRecord tag = newTagNamed(cs.name, 20);
        EXPECT_EQ(mergeTag(mod.headerRecord, &tag), cs.kept) << cs.name;
        EXPECT_EQ(mod.headerRecord.Header.HeadSize.get(), cs.headSize) << cs.name;
        EXPECT_EQ(tagAreaStart(cs.area.size()), cs.area) << cs.name;
    }
}

TEST_F(Tags, MergeDropsEveryTagOfTheNewTagsName) {
    Bytes tags = samples::tagRecord("DUPE", {1});
    samples::append(tags, samples::tagRecord("KEEP", {2}));
    samples::append(tags, samples::tagRecord("DUPE", {3, 3}));
    holdTags(tags);
    const TagRecord tag = newTagNamed("DUPE", 6);
    // The DUPE records of 7 and 8 bytes both go, and KEEP moves from position 7 to 0.
    EXPECT_EQ(mergeTag(mod.headerRecord, &tag), 7);
    EXPECT_EQ(mod.headerRecord.Header.HeadSize.get(), 16 + 6 + 7);
    EXPECT_EQ(tagAreaStart(9), (Bytes{7, 0, 'K', 'E', 'E', 'P', 2, 0, 0}));
}

TEST_F(Tags, DamagedLengthsNeverReachPastTheTagArea) {
    // A first tag whose TagLength claims more than TagArea holds is not kept.
    Bytes tags = samples::tagRecord("HUGE", {1});
    tags[0] = 0xFF;
    tags[1] = 0xFF;
    holdTags(tags);
    const TagRecord tag = newTagNamed("NEWT", 6);
    EXPECT_EQ(mergeTag(mod.headerRecord, &tag), 0);
    EXPECT_EQ(mod.headerRecord.Header.HeadSize.get(), 22);

    // Tags filling TagArea to its last byte, then one cut by the end.
    initHeaderRecord(mod.headerRecord);
    Bytes full = samples::tagRecord("FILL", Bytes(2036, 1));  // 2042 bytes
    samples::append(full, samples::tagRecord("CUTT", {}));    // 6 bytes, ends at 2048
    std::memcpy(mod.headerRecord.TagArea.data(), full.data(), full.size());
    EXPECT_EQ(mergeTag(mod.headerRecord, &tag), 2048);
    // 2042 + 9 = 2051, past the area's 2048 bytes.
    mod.headerRecord.TagArea[2042] = 9;  // now the last record claims 9 bytes: it no longer fits
    EXPECT_EQ(mergeTag(mod.headerRecord, &tag), 2042);
    EXPECT_EQ(mod.headerRecord.TagArea[2042], 9);  // no tag was dropped: TagArea is as it was
    std::uint8_t request[64] = {64, 0, 'C', 'U', 'T', 'T'};
    // HeadSize now covers the whole TagArea, so the request stays unanswered because of the
    // record's own length.
    mod.headerRecord.Header.HeadSize.set(16 + 2048);
    fetchTag(mod.headerRecord, request);
    EXPECT_EQ(request[0], 64);

    // Short TagLengths walk on, byte by byte, without leaving the area.
    initHeaderRecord(mod.headerRecord);
    // Each name reads as 02 00 02 00, so none matches the new tag. The record at 2042 is the last
    // with six bytes left, and its length of 2 brings the kept count to 2044.
    for (std::size_t i = 0; i < TagAreaSize; i += 2)
        mod.headerRecord.TagArea[i] = 2;  // records of 2 bytes
    EXPECT_EQ(mergeTag(mod.headerRecord, &tag),
              2044);  // the walk stops where six bytes no longer fit
}

TEST_F(Tags, TheWalkEndsWhereItsAreaAndItsRuleSay) {
    using Visits = std::vector<std::pair<std::size_t, std::uint16_t>>;
    struct Case {
        const char* what;
        Bytes tags;
        std::size_t areaEnd;
        CutTag cut;
        Visits visits;
    };
    const Bytes two =
        samples::tagRecord("AAAA", {1, 2}) + samples::tagRecord("BBBB", {});  // 8 and 6 bytes
    Bytes longSecond = two;
    longSecond[8] = 20;  // the second record claims 20 bytes
    // Records start at 0, 3 and 6, but a visit needs six bytes for length and name whatever the
    // length says. The one at 6 needs an area of 12, so an area of 10 ends the walk after two.
    const Bytes shortRecords = hex("03 00 41 03 00 42 03 00 43 00 00 00");  // TagLengths below 6
    // The same record can fit or be cut depending on the area: longSecond's second claims 8 + 20 =
    // 28, past 14 but within 2048. A cut record is either left out or visited last with its length
    // as claimed. In the last cut case the record at 8 needs 14 bytes of 12, so the one at 11 is
    // not reached.
    const Case cases[] = {
        {"two whole records, then a zero word", two, 2048, CutTag::EndsTheWalk, {{0, 8}, {8, 6}}},
        {"the area ends after the first", two, 8, CutTag::EndsTheWalk, {{0, 8}}},
        {"the area ends inside the second", two, 12, CutTag::EndsTheWalk, {{0, 8}}},
        {"the area ends inside the second, visited",
         two,
         12,
         CutTag::IsVisitedLast,
         {{0, 8}, {8, 6}}},
        {"a TagLength past the area", longSecond, 14, CutTag::EndsTheWalk, {{0, 8}}},
        {"a TagLength past the area, visited last",
         longSecond,
         14,
         CutTag::IsVisitedLast,
         {{0, 8}, {8, 20}}},
        {"a TagLength past the area but inside TagArea",
         longSecond,
         2048,
         CutTag::EndsTheWalk,
         {{0, 8}, {8, 20}}},
        {"records shorter than their name",
         shortRecords,
         12,
         CutTag::EndsTheWalk,
         {{0, 3}, {3, 3}, {6, 3}}},
        {"a short record whose name passes the area's end",
         shortRecords,
         10,
         CutTag::EndsTheWalk,
         {{0, 3}, {3, 3}}},
        {"a cut record is the last visited",
         hex("08 00 41 41 41 41 01 02 03 00 42 03 00 43"),
         12,
         CutTag::IsVisitedLast,
         {{0, 8}, {8, 3}}},
        {"an empty area", two, 0, CutTag::IsVisitedLast, {}},
    };
    for (const Case& c : cases) {
        initHeaderRecord(mod.headerRecord);
        // Copied without setting HeadSize, because the walk takes its end as an argument.
        std::copy(c.tags.begin(), c.tags.end(), mod.headerRecord.TagArea.begin());
        Visits seen;
        walkTags(mod.headerRecord, c.areaEnd, c.cut,
                 [&](std::size_t position, std::uint16_t length) {
                     seen.emplace_back(position, length);
                     return true;
                 });
        EXPECT_EQ(seen, c.visits) << c.what;
    }
    // A walk a visit stops, and one at the end of TagArea, where six bytes no longer fit.
    initHeaderRecord(mod.headerRecord);
    std::copy(two.begin(), two.end(), mod.headerRecord.TagArea.begin());
    Visits seen;
    walkTags(mod.headerRecord, 2048, CutTag::EndsTheWalk,
             [&](std::size_t position, std::uint16_t length) {
                 seen.emplace_back(position, length);
                 // Returning false ends the walk, so the whole record at 8 is not visited.
                 return false;
             });
    EXPECT_EQ(seen, (Visits{{0, 8}}));
    initHeaderRecord(mod.headerRecord);
    for (std::size_t i = 0; i < TagAreaSize; i += 2) mod.headerRecord.TagArea[i] = 2;
    seen.clear();
    // Even IsVisitedLast does not visit position 2044: its six bytes would pass the end of TagArea
    // itself, not just the end asked for.
    walkTags(mod.headerRecord, 2048, CutTag::IsVisitedLast,
             [&](std::size_t position, std::uint16_t length) {
                 seen.emplace_back(position, length);
                 return true;
             });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.size(), 1022u);  // positions 0 to 2042: the last one whose six bytes fit
    EXPECT_EQ(seen.back().first, 2042u);
}

TEST_F(Tags, HeldTagAreaFollowsHeadSize) {
    // The held length is HeadSize - 16, kept between 0 and 2048: 2064 just fills the area, and
    // 65535 would give 65519 without the upper limit.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0, 0},  {15, 0},      {16, 0},
                                                             {17, 1}, {2064, 2048}, {65535, 2048}};
    for (const auto& [headSize, held] : cases) {
        mod.headerRecord.Header.HeadSize.set(headSize);
        EXPECT_EQ(heldTagAreaLength(mod.headerRecord), held) << headSize;
    }
}

}  // namespace
}  // namespace kt9
