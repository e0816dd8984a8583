/*
 * Turns a code page 437 byte into UTF-8 text: two literals are split into characters at compile
 * time, and printable ASCII is taken by its offset in a third. The views returned point into
 * string literals, so they stay valid for the whole run.
 */
#include "kt9conv/cp437.hpp"

#include <array>

namespace kt9::conv {
namespace {

// Codes 1 to 31, then 127 to 255, one character each.
constexpr std::string_view Controls = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr std::string_view Upper =
    "⌂ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄"
    "▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// Splits UTF-8 text into its characters.
template <std::size_t N>
constexpr std::array<std::string_view, N> characters(std::string_view text) {
    std::array<std::string_view, N> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // A UTF-8 continuation byte has 10 as its top bits, so end runs on to the next character's
        // first byte: é is C3 A9, and A9 & C0 is 80.
        std::size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        out[i] = text.substr(at, end - at);
        at = end;
    }
    return out;
}

constexpr auto controlChars = characters<31>(Controls);
constexpr auto upperChars = characters<129>(Upper);
static_assert(upperChars[128] == "\u00A0", "129 characters from 127 to 255");

// Codes 32 to 126 are ASCII.
constexpr std::string_view Printable =
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
static_assert(Printable.size() == 95);

}  // namespace

std::string_view cp437ToUtf8(std::uint8_t code) {
    if (code == 0) return " ";
    if (code < 32) return controlChars[code - 1];
    if (code < 127) return Printable.substr(code - 32, 1);
    // Code 128 takes upperChars[1], Ç.
    return upperChars[code - 127];
}

}  // namespace kt9::conv
