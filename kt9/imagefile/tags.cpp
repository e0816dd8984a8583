/*
 * Finds and drops tags directly in TagArea, walking the records from its first byte on each call.
 * The lookup stops at the length HeadSize gives, while the merge walks the whole area. After a
 * merge, HeadSize also counts the new tag, which TagArea does not hold, so lookups belong before
 * it.
 */
#include <algorithm>
#include <cstring>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>

namespace kt9 {
namespace {

constexpr std::size_t TagNameOffset = offsetof(TagRecord, TagName);
constexpr std::size_t TagNameSize = sizeof(TagRecord::TagName);

bool nameEquals(const HeaderRecord& headerRecord, std::size_t position, const std::uint8_t* name) {
    return std::memcmp(&headerRecord.TagArea[position + TagNameOffset], name, TagNameSize) == 0;
}

}  // namespace

std::uint16_t heldTagAreaLength(const HeaderRecord& headerRecord) {
    const std::uint16_t headSize = headerRecord.Header.HeadSize.get();
    // Without this, a HeadSize of 10 would give -6, huge as a size_t, and so 2048 instead of 0.
    if (headSize <= ImageHeaderSize) return 0;
    return static_cast<std::uint16_t>(
        std::min<std::size_t>(headSize - ImageHeaderSize, TagAreaSize));
}

void fetchTag(HeaderRecord& headerRecord, std::span<std::uint8_t> tagRequest) {
    if (tagRequest.size() < TagRecordSize) return;
    const std::uint8_t* name = &tagRequest[TagNameOffset];
    walkTags(headerRecord, heldTagAreaLength(headerRecord), CutTag::EndsTheWalk,
             [&](std::size_t position, std::uint16_t length) {
                 if (!nameEquals(headerRecord, position, name)) return true;
                 const std::size_t capacity = loadLe16(tagRequest.data());
                 // Capacity 10, stored length 30 and a 64-byte request copy 10 bytes: length, name
                 // and four data bytes.
                 const std::size_t n = std::min({capacity, std::size_t{length}, tagRequest.size()});
                 std::memcpy(tagRequest.data(), &headerRecord.TagArea[position], n);
                 return false;
             });
}

std::uint16_t mergeTag(HeaderRecord& headerRecord, const TagRecord* newTag) {
    Le16& headSize = headerRecord.Header.HeadSize;
    headSize.set(ImageHeaderSize);
    if (newTag == nullptr) return 0;
    // Stored tags named like the new one are left out by moving the others
    // down over them; a record moves only to where the walk has been.
    std::size_t kept = 0;
    bool dropped = false;
    walkTags(headerRecord, TagAreaSize, CutTag::EndsTheWalk,
             [&](std::size_t position, std::uint16_t length) {
                 if (nameEquals(headerRecord, position, newTag->TagName.data())) {
                     dropped = true;
                 } else {
                     // Source and target may overlap: with lengths 10, 20, 30 and the second
                     // dropped, the third moves from 30 to 10. The walk has already read its
                     // length, so overwriting the old length word is harmless.
                     std::memmove(&headerRecord.TagArea[kept], &headerRecord.TagArea[position],
                                  length);
                     kept += length;
                 }
                 return true;
             });
    // The zero word ends later walks before the leftovers of moved records.
    if (dropped)
        std::memset(&headerRecord.TagArea[kept], 0, std::min<std::size_t>(2, TagAreaSize - kept));
    headSize.set(static_cast<std::uint16_t>(ImageHeaderSize + newTag->TagLength.get() + kept));
    return static_cast<std::uint16_t>(kept);
}

}  // namespace kt9
