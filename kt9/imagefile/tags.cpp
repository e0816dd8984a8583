#include <kt9/imagefile/tags.hpp>

#include <algorithm>
#include <cstring>

#include <kt9/imagefile/records.hpp>

namespace kt9 {
namespace {

constexpr std::size_t TagNameOffset = 2;
constexpr std::size_t TagNameSize = 4;

std::uint16_t tagLengthAt(std::size_t position) {
    return static_cast<std::uint16_t>(headerRecord.TagArea[position] |
                                      (headerRecord.TagArea[position + 1] << 8));
}

// The TagLength of the record at position when the walk goes on there, else 0.
std::uint16_t walkableTag(std::size_t position, std::size_t areaEnd) {
    if (position + TagRecordSize > areaEnd) return 0;
    const std::uint16_t length = tagLengthAt(position);
    if (position + length > areaEnd) return 0;
    return length;
}

bool nameEquals(std::size_t position, const std::uint8_t* name) {
    return std::memcmp(&headerRecord.TagArea[position + TagNameOffset], name, TagNameSize) == 0;
}

}  // namespace

std::uint16_t heldTagAreaLength() {
    const std::uint16_t headSize = headerRecord.Header.HeadSize.get();
    if (headSize <= ImageHeaderSize) return 0;
    return static_cast<std::uint16_t>(std::min<std::size_t>(headSize - ImageHeaderSize, TagAreaSize));
}

void fetchTag(std::span<std::uint8_t> tagRequest) {
    if (tagRequest.size() < TagRecordSize) return;
    const std::size_t held = heldTagAreaLength();
    std::size_t position = 0;
    while (const std::uint16_t length = walkableTag(position, held)) {
        if (nameEquals(position, &tagRequest[TagNameOffset])) {
            const std::size_t capacity = tagRequest[0] | (tagRequest[1] << 8);
            const std::size_t n = std::min({capacity, std::size_t{length}, tagRequest.size()});
            std::memcpy(tagRequest.data(), &headerRecord.TagArea[position], n);
            return;
        }
        position += length;
    }
}

std::uint16_t mergeTag(const TagRecord* newTag) {
    Le16& headSize = headerRecord.Header.HeadSize;
    headSize.set(ImageHeaderSize);
    if (newTag == nullptr) return 0;
    // Stored tags named like the new one are left out by moving the others down over them.
    std::size_t read = 0;
    std::size_t kept = 0;
    bool dropped = false;
    while (const std::uint16_t length = walkableTag(read, TagAreaSize)) {
        if (nameEquals(read, newTag->TagName.data())) {
            dropped = true;
        } else {
            std::memmove(&headerRecord.TagArea[kept], &headerRecord.TagArea[read], length);
            kept += length;
        }
        read += length;
    }
    if (dropped) std::memset(&headerRecord.TagArea[kept], 0, std::min<std::size_t>(2, TagAreaSize - kept));
    headSize.set(static_cast<std::uint16_t>(ImageHeaderSize + newTag->TagLength.get() + kept));
    return static_cast<std::uint16_t>(kept);
}

}  // namespace kt9
