// The tag lookup and merge on arbitrary tag areas, held lengths, requests
// and new tags, against a walk of the area written here: fetchTag must copy
// exactly the first tag of the name wanted (as much as the request holds) or
// leave the request alone; mergeTag must keep every other tag, in order, at
// the front of the area, drop those of the new tag's name, and set HeadSize
// to what the saver writes. Neither may touch a byte outside TagArea.
//
// Input: HeadSize (2), the request's capacity (2) and name (4), the new tag's
// TagLength (2) and name (4), a flag byte (bit 0: a new tag is given; bit 1:
// the request asks for the new tag's name), then the tag area's bytes (the
// rest of the 2,048 are zero).
#include <algorithm>
#include <array>
#include <cstring>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <kt9/showsave/module_state.hpp>
#include <vector>

#include "fuzz/harness.hpp"

namespace {

using kt9::TagAreaSize;
using kt9::TagRecordSize;
using Area = std::array<std::uint8_t, TagAreaSize>;

constexpr std::size_t ControlBytes = 15;
constexpr std::size_t RequestRoom = 64;  // the request record the caller owns
constexpr std::uint8_t Untouched = 0xC3;

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("tags", what);
}

struct TagAt {
    std::size_t Position;
    std::size_t Length;
};

// The tags a walk of the first `end` bytes of area finds: it moves on by each
// TagLength and stops at a length of 0 or at a record that would reach past
// the end (its length and name, or its TagLength bytes).
KT9_FUZZ_HARNESS std::vector<TagAt> walk(const Area& area, std::size_t end) {
    std::vector<TagAt> tags;
    for (std::size_t at = 0; at + TagRecordSize <= end;) {
        const std::size_t length = kt9::fuzz::le16(&area[at]);
        if (length == 0 || at + length > end) break;
        tags.push_back({at, length});
        at += length;
    }
    return tags;
}

KT9_FUZZ_HARNESS bool sameName(const Area& area, std::size_t at, const std::uint8_t* name) {
    return std::memcmp(&area[at + 2], name, 4) == 0;
}

KT9_FUZZ_HARNESS void checkFetch(const Area& area, std::size_t headSize,
                                 const std::uint8_t* request, std::size_t requestSize,
                                 const std::array<std::uint8_t, RequestRoom>& got) {
    const std::size_t held = headSize <= kt9::ImageHeaderSize
                                 ? 0
                                 : std::min(headSize - kt9::ImageHeaderSize, TagAreaSize);
    std::array<std::uint8_t, RequestRoom> expected{};
    expected.fill(Untouched);
    std::memcpy(expected.data(), request, requestSize);
    for (const TagAt& tag : walk(area, held)) {
        if (!sameName(area, tag.Position, request + 2)) continue;
        const std::size_t capacity = kt9::fuzz::le16(request);
        const std::size_t n = std::min({capacity, tag.Length, requestSize});
        std::memcpy(expected.data(), &area[tag.Position], n);
        break;
    }
    if (got != expected)
        finding("fetchTag did not copy the first tag of the name, as much as the request holds");
}

KT9_FUZZ_HARNESS void checkMerge(const Area& before, const kt9::TagRecord* newTag,
                                 std::uint16_t kept) {
    const kt9::HeaderRecord& record = mod.headerRecord;
    if (newTag == nullptr) {
        if (kept != 0 || record.Header.HeadSize.get() != kt9::ImageHeaderSize)
            finding("without a new tag the head must be 16 bytes and keep nothing");
        if (std::memcmp(record.TagArea.data(), before.data(), TagAreaSize) != 0)
            finding("without a new tag the area must not change");
        return;
    }
    std::vector<std::uint8_t> keptTags;
    bool dropped = false;
    for (const TagAt& tag : walk(before, TagAreaSize)) {
        if (sameName(before, tag.Position, newTag->TagName.data())) {
            dropped = true;
            continue;
        }
        keptTags.insert(keptTags.end(), &before[tag.Position], &before[tag.Position + tag.Length]);
    }
    if (kept != keptTags.size() ||
        !std::equal(keptTags.begin(), keptTags.end(), record.TagArea.begin())) {
        finding("mergeTag did not keep the other tags, in order, at the front");
    }
    const auto headSize =
        static_cast<std::uint16_t>(kt9::ImageHeaderSize + newTag->TagLength.get() + kept);
    if (record.Header.HeadSize.get() != headSize)
        finding("HeadSize is not 16 + the new tag + the tags kept");
    if (!dropped && std::memcmp(record.TagArea.data(), before.data(), TagAreaSize) != 0)
        finding("with nothing dropped the area must not change");
    if (dropped && std::size_t{kept} + 2 <= TagAreaSize &&
        (record.TagArea[kept] != 0 || record.TagArea[kept + 1u] != 0)) {
        finding("no zero length word behind the tags kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < ControlBytes) return 0;
    kt9::resetModuleState(mod);
    kt9::HeaderRecord& record = mod.headerRecord;
    const std::uint16_t headSize = kt9::fuzz::le16(data);
    record.Header.HeadSize.set(headSize);
    const std::size_t areaBytes = std::min(size - ControlBytes, TagAreaSize);
    std::memcpy(record.TagArea.data(), data + ControlBytes, areaBytes);
    Area before{};
    std::memcpy(before.data(), record.TagArea.data(), TagAreaSize);

    // The request: capacity and name, then data room the lookup may fill;
    // its span is what the caller owns, and nothing beyond may change.
    const std::uint8_t flags = data[14];
    std::array<std::uint8_t, RequestRoom> request{};
    request.fill(Untouched);
    const std::size_t requestSize = TagRecordSize + data[2] % (RequestRoom - TagRecordSize + 1);
    std::memcpy(request.data(), data + 2, 2);
    std::memcpy(request.data() + 2, (flags & 2) != 0 ? data + 10 : data + 4, 4);
    const std::array<std::uint8_t, RequestRoom> asked = request;
    kt9::fetchTag(mod.headerRecord, std::span(request.data(), requestSize));
    checkFetch(before, headSize, asked.data(), requestSize, request);
    if (std::memcmp(record.TagArea.data(), before.data(), TagAreaSize) != 0)
        finding("fetchTag changed the tag area");

    kt9::TagRecord newTag{};
    std::memcpy(&newTag, data + 8, sizeof newTag);
    const bool withNewTag = (flags & 1) != 0;
    const std::uint16_t kept = kt9::mergeTag(mod.headerRecord, withNewTag ? &newTag : nullptr);
    checkMerge(before, withNewTag ? &newTag : nullptr, kept);
    return 0;
}
