// A picture's tags as text, one a line: the name's 4 bytes, "=", then the
// data. A byte from space to tilde stands for itself, but for the backslash,
// written "\\"; any other byte is written "\xHH". The save dialog shows this
// text, the save procedure takes it, and an image keeps its tags in it.
#pragma once

#include <kt9/kt9.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kt9gimp {

std::string formatTags(const std::vector<kt9::Tag>& tags);

// The tags of text in order, blank lines passed over; false with the line
// that is wrong and why in error. Whether the tags fit a file is the save's
// to say.
bool parseTags(std::string_view text, std::vector<kt9::Tag>& tags, std::string& error);

}  // namespace kt9gimp
