// Pieces of a save that the picture and display paths share.
#pragma once

#include <cstdint>
#include <kt9/kt9.hpp>
#include <system_error>
#include <vector>

namespace kt9::detail {

// Refuses tags a reader could not find again: a name not of 4 bytes, a name
// twice, more than the 2048 bytes a reader holds.
std::error_code checkTags(const std::vector<Tag>& tags);

// Appends tag as a TagRecord: its length word, name and data.
void appendTagRecord(const Tag& tag, std::vector<std::uint8_t>& bytes);

}  // namespace kt9::detail
