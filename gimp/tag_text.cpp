/*
 * Turns tags into lines of printable ASCII and back. Writing goes byte by byte through appendByte;
 * reading splits the text into lines, and parseLine takes a name, the separator and the data
 * through takeBytes, which undoes the escapes. A newline inside a tag is written as an escape, so
 * a raw one can only end a line.
 */
#include "tag_text.hpp"

#include <cstdint>

namespace kt9gimp {
namespace {

constexpr std::size_t NameBytes = 4;
constexpr char Separator = '=';
constexpr char Escape = '\\';
constexpr char HexMark = 'x';
constexpr std::size_t HexDigits = 2;
constexpr unsigned NibbleBits = 4;
constexpr std::uint8_t NibbleMask = 0xF;
constexpr unsigned char FirstPlain = 0x20;
constexpr unsigned char LastPlain = 0x7E;

void appendByte(std::uint8_t byte, std::string& text) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // Tested first, because the backslash lies within the plain range and would otherwise be
    // written single.
    if (byte == Escape) {
        text += "\\\\";
    } else if (byte >= FirstPlain && byte <= LastPlain) {
        text += static_cast<char>(byte);
    } else {
        text += Escape;
        text += HexMark;
        // High digit first: byte 0x0A becomes \x0A.
        text += Digits[byte >> NibbleBits];
        text += Digits[byte & NibbleMask];
    }
}

// Takes both cases, though appendByte writes capitals; -1 marks a character that is no digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads one byte of line from at on; false where an escape is not whole.
bool takeByte(std::string_view line, std::size_t& at, std::uint8_t& byte) {
    // Other bytes pass as they are, even those appendByte would escape, so typed UTF-8 text yields
    // its bytes.
    if (line[at] != Escape) {
        byte = static_cast<std::uint8_t>(line[at++]);
        return true;
    }
    if (at + 1 < line.size() && line[at + 1] == Escape) {
        byte = static_cast<std::uint8_t>(Escape);
        at += 2;
        return true;
    }
    // The length test comes first and keeps the reads below within the line.
    if (at + 2 + HexDigits > line.size() || line[at + 1] != HexMark) return false;
    const int high = hexValue(line[at + 2]);
    const int low = hexValue(line[at + 3]);
    if (high < 0 || low < 0) return false;
    // \x4B gives 4 and 11, so 4 << 4 | 11 = 0x4B.
    byte = static_cast<std::uint8_t>(high << NibbleBits | low);
    at += 2 + HexDigits;
    return true;
}

// Reads bytes of line from at on, up to count of them or to the line's end.
bool takeBytes(std::string_view line, std::size_t& at, std::size_t count,
               std::vector<std::uint8_t>& bytes, std::string& error) {
    while (bytes.size() < count && at < line.size()) {
        std::uint8_t byte = 0;
        if (!takeByte(line, at, byte)) {
            error = "a backslash not followed by \\\\ or xHH";
            return false;
        }
        bytes.push_back(byte);
    }
    return true;
}

// One line as a tag; the reason in error when it is not one.
bool parseLine(std::string_view line, kt9::Tag& tag, std::string& error) {
    std::size_t at = 0;
    std::vector<std::uint8_t> name;
    if (!takeBytes(line, at, NameBytes, name, error)) return false;
    // The name is taken by length, not by searching for the separator, so it may itself contain
    // "=".
    if (name.size() < NameBytes || at == line.size() || line[at] != Separator) {
        error = "not NAME=text with a name of exactly 4 bytes";
        return false;
    }
    ++at;
    std::vector<std::uint8_t> data;
    // The line's length is a limit the data cannot exceed, so this reads to the end.
    if (!takeBytes(line, at, line.size(), data, error)) return false;
    tag.Name.assign(name.begin(), name.end());
    tag.Data = std::move(data);
    return true;
}

}  // namespace

std::string formatTags(const std::vector<kt9::Tag>& tags) {
    std::string text;
    for (const kt9::Tag& tag : tags) {
        for (const char c : tag.Name) appendByte(static_cast<std::uint8_t>(c), text);
        text += Separator;
        for (const std::uint8_t byte : tag.Data) appendByte(byte, text);
        text += '\n';
    }
    return text;
}

bool parseTags(std::string_view text, std::vector<kt9::Tag>& tags, std::string& error) {
    tags.clear();
    std::size_t number = 0;
    while (!text.empty()) {
        // Blank lines are counted too, so the number in an error matches the line the user sees.
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Without a newline this was the last line, and empty text ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        kt9::Tag tag;
        std::string why;
        if (!parseLine(line, tag, why)) {
            error = "tag line " + std::to_string(number) + " (" + std::string(line) + "): " + why;
            return false;
        }
        tags.push_back(std::move(tag));
    }
    return true;
}

}  // namespace kt9gimp
