// Code page 437, the character set of text screens, to UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace kt9::conv {

// The UTF-8 text of one code page 437 character. Code 0 is shown as a blank,
// codes 1 to 31 and 127 as the symbols text screens show for them.
std::string_view cp437ToUtf8(std::uint8_t code);

}  // namespace kt9::conv
