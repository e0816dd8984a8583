// Application tags: TagRecords laid end to end in the header record's TagArea.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <kt9/imagefile/records.hpp>
#include <span>

namespace kt9 {

// What a walk over the tags does with a record that starts inside the area
// walked but whose TagLength bytes (or six bytes of length and name) reach
// past its end: a damaged TagLength, or a tag area cut at 2048 bytes.
enum class CutTag {
    EndsTheWalk,   // the record is not visited: the lookup and the merge never copy it
    IsVisitedLast  // the record is visited and ends the walk: the report shows what is held of it
};

// The one walk over the tags: starts at the first byte of TagArea, gives each
// record's position and TagLength to visit (which gives false to stop), and
// moves on by the TagLength. It ends at a TagLength of 0, at the end of the
// first areaEnd bytes of TagArea, at a record whose length word and name do
// not fit TagArea, and at a cut record as cut says; so no visit needs a byte
// outside TagArea, and a visit may read the six bytes of its record.
template <typename Visit>
void walkTags(const HeaderRecord& headerRecord, std::size_t areaEnd, CutTag cut, Visit visit) {
    std::size_t position = 0;
    while (position < areaEnd && position + TagRecordSize <= TagAreaSize) {
        const std::uint16_t length = loadLe16(&headerRecord.TagArea[position]);
        if (length == 0) return;
        const bool cutOff = position + std::max<std::size_t>(length, TagRecordSize) > areaEnd;
        if (cutOff && cut == CutTag::EndsTheWalk) return;
        if (!visit(position, length) || cutOff) return;
        position += length;
    }
}

// The part of TagArea that holds the file's tag area: HeadSize - 16 bytes, at
// most all of TagArea, none when HeadSize is 16 or less.
std::uint16_t heldTagAreaLength(const HeaderRecord& headerRecord);

// Copies the first tag in the held tag area whose name equals the request's
// into the request. On the way in, the request's TagLength is its capacity
// (length word and name counted) and its TagName the name wanted. The copy is
// min(capacity, stored TagLength, tagRequest.size()) bytes from the stored
// tag's length word on, so the request's TagLength then tells the stored
// tag's full length. Without an equal name the request is left as it was. The
// walk is over the held tag area and a cut record ends it.
void fetchTag(HeaderRecord& headerRecord, std::span<std::uint8_t> tagRequest);

// Prepares TagArea and HeadSize for a save with newTag first (nullptr: no new
// tag); only its TagLength and TagName are looked at. Returns keptLength, the
// bytes at the start of TagArea that follow the new tag in the saved file.
// The walk is over all 2048 bytes of TagArea, whatever HeadSize says, and a
// cut record ends it: a record reaching past the file's tag area but not past
// TagArea is kept, with the zero bytes behind the file's tag area as its rest.
// Every stored tag named like the new tag is dropped and a zero word written
// behind the tags kept; other tags keep their order. HeadSize becomes 16 +
// newTag's TagLength + keptLength in 16 bits; the caller writes exactly those
// bytes. Without a new tag HeadSize is 16 and keptLength 0, whatever TagArea
// holds.
std::uint16_t mergeTag(HeaderRecord& headerRecord, const TagRecord* newTag);

}  // namespace kt9
