// Application tags: TagRecords laid end to end in headerRecord.TagArea.
//
// A walk over the tags starts at the first byte of the area and moves on by
// each tag's TagLength. It ends at a TagLength of 0, and also at a record that
// does not lie wholly inside the area being walked (its six bytes of length and
// name, or its TagLength bytes, would reach past the end): such a damaged or
// cut record is neither found nor kept, so no byte outside TagArea is touched.
#pragma once

#include <cstdint>
#include <span>

#include <kt9/imagefile/records.hpp>

namespace kt9 {

// The part of TagArea that holds the file's tag area: HeadSize - 16 bytes, at
// most all of TagArea, none when HeadSize is 16 or less.
std::uint16_t heldTagAreaLength();

// Copies the first tag in the held tag area whose name equals the request's
// into the request. On the way in, the request's TagLength is its capacity
// (length word and name counted) and its TagName the name wanted. The copy is
// min(capacity, stored TagLength, tagRequest.size()) bytes from the stored
// tag's length word on, so the request's TagLength then tells the stored
// tag's full length. Without an equal name the request is left as it was.
void fetchTag(std::span<std::uint8_t> tagRequest);

// Prepares TagArea and HeadSize for a save with newTag first (nullptr: no new
// tag); only its TagLength and TagName are looked at. Returns keptLength, the bytes at the start of TagArea that
// follow the new tag in the saved file. Every stored tag named like the new
// tag is dropped and a zero word written behind the tags kept; other tags keep
// their order. HeadSize becomes 16 + newTag's TagLength + keptLength in 16
// bits; the caller writes exactly those bytes. Without a new tag HeadSize is 16
// and keptLength 0, whatever TagArea holds.
std::uint16_t mergeTag(const TagRecord* newTag);

}  // namespace kt9
