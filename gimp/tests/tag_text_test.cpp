// The tags' text form: what each byte is written as, what reads back, and
// the lines refused with the reason.
#include "tag_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kt9::Tag;
using kt9gimp::formatTags;
using kt9gimp::parseTags;

TEST(GimpTagText, WritesPlainBytesAsThemselvesAndEveryOtherByteEscaped) {
    const std::vector<Tag> tags = {{"AUTH", {'m', 'e', ' ', '~'}},
                                   {"VERS", {0x01, 0x17, 0xFF}},
                                   {"NOTE", {}},
                                   {"A\\=\n", {'\\', '=', '\n', 0x00, 0x7F}}};
    // An equals sign stays plain even inside a name: the last line is the name A\\=\x0A, the
    // separating sign, then the value. Only the name's fixed length of four decoded bytes tells
    // which sign separates.
    EXPECT_EQ(formatTags(tags),
              "AUTH=me ~\n"
              "VERS=\\x01\\x17\\xFF\n"
              "NOTE=\n"
              "A\\\\=\\x0A=\\\\=\\x0A\\x00\\x7F\n");
}

TEST(GimpTagText, ReadsBackEveryByteItWrites) {
    std::vector<std::uint8_t> every;
    // The counter is wider than a byte, since a std::uint8_t would wrap from 255 to 0 and never
    // end the loop.
    for (unsigned byte = 0; byte < 256; ++byte) every.push_back(static_cast<std::uint8_t>(byte));
    // The explicit length 4 keeps the leading zero byte, where a plain C string would end.
    const std::vector<Tag> tags = {{std::string("\x00=\\\xFF", 4), every}, {"NOTE", {}}};
    std::vector<Tag> read;
    std::string error;
    ASSERT_TRUE(parseTags(formatTags(tags), read, error)) << error;
    EXPECT_EQ(read, tags);
}

TEST(GimpTagText, ReadsLowerCaseHexAndPassesOverBlankLines) {
    std::vector<Tag> read;
    std::string error;
    // The last line lacks a newline and still counts, and its second equals sign belongs to the
    // value.
    ASSERT_TRUE(parseTags("\nAUTH=a\\xfe\n\nNOTE=\nLAST=x=y", read, error)) << error;
    EXPECT_EQ(read,
              (std::vector<Tag>{{"AUTH", {'a', 0xFE}}, {"NOTE", {}}, {"LAST", {'x', '=', 'y'}}}));
}

TEST(GimpTagText, RefusesALineThatIsNotATagNamingTheLine) {
    struct Case {
        const char* Text;
        const char* Reason;
    };
    const Case cases[] = {
        {"AUTHOR=me", "tag line 1 (AUTHOR=me): not NAME=text with a name of exactly 4 bytes"},
        {"AUT=me", "tag line 1 (AUT=me): not NAME=text with a name of exactly 4 bytes"},
        {"AUTH", "tag line 1 (AUTH): not NAME=text with a name of exactly 4 bytes"},
        {"NOTE=\nAUTH=\\x4", "tag line 2 (AUTH=\\x4): a backslash not followed by \\\\ or xHH"},
        {"AUTH=\\q", "tag line 1 (AUTH=\\q): a backslash not followed by \\\\ or xHH"},
        {"AUTH=\\xG0", "tag line 1 (AUTH=\\xG0): a backslash not followed by \\\\ or xHH"},
        {"AUTH=ends\\", "tag line 1 (AUTH=ends\\): a backslash not followed by \\\\ or xHH"},
    };
    for (const Case& c : cases) {
        std::vector<Tag> read;
        std::string error;
        EXPECT_FALSE(parseTags(c.Text, read, error)) << c.Text;
        // Just the start is compared, so more text may follow the reason; a shorter error is taken
        // whole and fails the comparison without throwing.
        EXPECT_EQ(error.substr(0, std::string(c.Reason).size()), c.Reason) << c.Text;
    }
}

}  // namespace
