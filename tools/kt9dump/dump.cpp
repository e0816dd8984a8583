/*
 * Prints a labelled report of an image header through a print service whose texts end at '$',
 * while error texts end at zero. dumpImageHeader handles the options, has takeFileName store the
 * name behind the title, and passes control to dumpNamedFile, which reads the header into
 * m.headerRecord and prints it section by section from there. The title, number and name buffers
 * are shared by the whole program and rewritten as it goes, so a text must be printed before its
 * buffer is used again. Both ways out, finishReport and failWith, end the program.
 */
#include "kt9dump/dump.hpp"

#include <array>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/showsave/module_state.hpp>
#include <string_view>

namespace kt9 {
namespace {

constexpr std::string_view TitleText = "Kt9 Header dump of ";
constexpr std::size_t TitleLength = TitleText.size();
constexpr std::uint8_t FailureExitCode = 1;
constexpr std::string_view HelpOption = "--help";
constexpr std::string_view VersionOption = "--version";
// The usage line: '$'-ended for the print service on standard output after
// --help, zero-ended for standard error when no file is named.
constexpr const char* UsageLine = "usage: kt9dump FILE\n$";
constexpr const char* UsageError = "usage: kt9dump FILE\n";
// The '$' ends the text, so KT9_VERSION must not contain one.
constexpr const char* VersionLine = "kt9dump " KT9_VERSION "\n$";

// The title runs straight into the name field, so printing it prints the name.
std::array<char, TitleLength + MaxNameLength + 1> titleAndName{};
// Rewritten by printNumber for values below 1000; the last place holds the end mark.
std::array<char, 4> numberField{' ', ' ', '0', '$'};
std::array<char, 5> nameField{' ', ' ', ' ', ' ', '$'};
BlockSubHeader subHeader{};

// Room for MaxNameLength characters and one end mark: zero while the name is used to open the
// file, '$' once it is printed.
char* nameText() {
    return titleAndName.data() + TitleLength;
}

void printLineEnd(Module& m) {
    printText(m, "\r\n$");
}

void printLine(Module& m, const char* text) {
    printText(m, text);
    printLineEnd(m);
}

void printNumberLine(Module& m, const char* label, std::uint16_t value) {
    printText(m, label);
    printNumber(m, value);
    printLineEnd(m);
}

// Prints up to four bytes as characters through the name field.
void printBytes(Module& m, const std::uint8_t* bytes, std::size_t count) {
    // With count at its limit of 4 the end mark lands in the last place of nameField. A '$' among
    // the bytes ends the printed text early.
    std::size_t at = 0;
    for (; at < count; ++at) nameField[at] = static_cast<char>(bytes[at]);
    nameField[at] = '$';
    printText(m, nameField.data());
}

// The parts must be zero-ended, not '$'-ended, and unused ones are passed as "". A name, ": " and
// a reason give one line after the program's name.
[[noreturn]] void failWith(Module& m, const char* first, const char* second, const char* third) {
    dos::printErrorText(m, "kt9dump: ");
    dos::printErrorText(m, first);
    dos::printErrorText(m, second);
    dos::printErrorText(m, third);
    dos::printErrorText(m, "\n");
    dos::terminateProgram(m, FailureExitCode);
}

// Ends the program with exit status 0 once all that was printed is written;
// a report that could not be written is a failure.
[[noreturn]] void finishReport(Module& m) {
    // Output may still be waiting to be written, so the exit status is chosen after the flush; a
    // result of 0 means that it went through.
    if (const std::uint16_t failed = dos::flushOutput(m))
        failWith(m, "standard output", ": ", describeError(failed));
    dos::terminateProgram(m, 0);
}

void printMajorHeader(Module& m) {
    const ImageHeader& header = m.headerRecord.Header;
    printLine(m, "Major Header Info$");
    printText(m, "    KT9 ID      : $");
    printBytes(m, header.Id.data(), header.Id.size());
    printLineEnd(m);
    printNumberLine(m, "    Version     : $", header.Version);
    printNumberLine(m, "    Head Size   : $", header.HeadSize.get());
    printNumberLine(m, "    Pixel Bits  : $", header.PixelBits);
    printNumberLine(m, "    Line Pixels : $", header.LinePixels.get());
    printNumberLine(m, "    File Lines  : $", header.FileLines.get());
    printNumberLine(m, "    Hor Size    : $", header.HorSize.get());
    printNumberLine(m, "    Ver Size    : $", header.VerSize.get());
    printNumberLine(m, "    Size Units  : $", header.SizeUnits);
}

// One tag: its length and name, and its data bytes as far as the held tag area
// reaches (a damaged TagLength can claim more).
void printTag(Module& m, std::size_t position, std::uint16_t length, std::size_t held) {
    const auto& area = m.headerRecord.TagArea;
    printNumberLine(m, "    Tag Length  : $", length);
    printText(m, "    Tag Name    : $");
    // A tag starts with its two length bytes, followed by the four of its name.
    printBytes(m, &area[position + 2], 4);
    printLineEnd(m);
    // The length counts the tag's own record, so a tag this short has no data and gets no data
    // line.
    if (length <= TagRecordSize) return;
    // With position 10, length 50 and 40 bytes held, the data stops at 40 and not at 60.
    const std::size_t dataEnd = std::min(position + length, held);
    printText(m, "    Tag Data    : $");
    for (std::size_t at = position + TagRecordSize; at < dataEnd; ++at) {
        if (at > position + TagRecordSize) printText(m, ",$");
        printNumber(m, area[at]);
    }
    printLineEnd(m);
}

// Every tag from the first byte of the held tag area on (none when HeadSize
// is 16 or less); a tag whose TagLength reaches past it is listed as far as
// it is held, and is the last.
void printTagListing(Module& m) {
    printLine(m, "Application Tag Area$");
    const std::size_t held = heldTagAreaLength(m.headerRecord);
    // Set by the first tag. It puts the separator between tags rather than before the first, and
    // tells afterwards whether there was one at all.
    bool listed = false;
    walkTags(m.headerRecord, held, CutTag::IsVisitedLast,
             [&](std::size_t position, std::uint16_t length) {
                 if (listed) printLine(m, "    ========================$");
                 printTag(m, position, length, held);
                 listed = true;
                 // True asks walkTags to go on to the next tag.
                 return true;
             });
    if (!listed) printLine(m, "    ** NONE **$");
}

void printPaletteInfo(Module& m) {
    const PaletteInfo& info = m.headerRecord.PaletteInfo;
    printLine(m, "Palette/Bitmap Info$");
    printNumberLine(m, "    Palette Type: $",
                    info.PaletteType & static_cast<std::uint8_t>(~PlanarFlag));
    printText(m, "    Bitmap  Type: $");
    printLine(m, (info.PaletteType & PlanarFlag) != 0 ? "PLANAR$" : "NON-PLANAR$");
    printNumberLine(m, "    Bitmap  Blks: $", info.BitmapBlks);
}

void printSubHeader(Module& m) {
    dos::readFile(m, m.codecState.FileHandle, &subHeader, sizeof subHeader);
    printLine(m, "Blocked Bitmap SubHeader$");
    printNumberLine(m, "    Hor Size   : $", subHeader.HorSize.get());
    printNumberLine(m, "    Ver Size   : $", subHeader.VerSize.get());
    printNumberLine(m, "    Hor Pos    : $", subHeader.HorPos.get());
    printNumberLine(m, "    Ver Pos    : $", subHeader.VerPos.get());
    printLineEnd(m);
}

}  // namespace

void printText(Module& m, const char* message) {
    dos::printString(m, message);
}

void printNumber(Module& m, std::uint16_t value) {
    if (value >= 1000) {
        // Digits are filled in from the back, lowest first, and at ends on the highest: 1234
        // occupies places 1 to 4, with '$' in place 5.
        std::array<char, 6> digits{};  // up to 65535 and the end mark
        std::size_t at = digits.size() - 1;
        digits[at] = '$';
        for (; value != 0; value /= 10) digits[--at] = static_cast<char>('0' + value % 10);
        printText(m, &digits[at]);
        return;
    }
    // The field still holds the previous number's digits, so it is reset first; the '0' in the
    // third place makes 0 print as "  0".
    numberField = {' ', ' ', '0', '$'};
    // Counts the hundreds by subtraction. The tens place becomes '0' here too, so 205, which
    // leaves 5 and skips the tens step, prints as "205" and not "2 5".
    if (value >= 100) {
        numberField[0] = '0';
        numberField[1] = '0';
        for (; value >= 100; value -= 100) ++numberField[0];
    }
    if (value >= 10) {
        numberField[1] = '0';
        for (; value >= 10; value -= 10) ++numberField[1];
    }
    numberField[2] = static_cast<char>(numberField[2] + value);
    printText(m, numberField.data());
}

NameCopy takeFileName(const char* text) {
    std::memcpy(titleAndName.data(), TitleText.data(), TitleLength);
    std::size_t length = 0;
    while (text[length] != 0) {
        // Tested before the store: a name of exactly 4095 characters reaches its ending zero and
        // is taken, one more character is refused without writing past the buffer.
        if (length == MaxNameLength) return NameCopy::TooLong;
        nameText()[length] = text[length];
        ++length;
    }
    nameText()[length] = 0;
    return length == 0 ? NameCopy::Empty : NameCopy::Taken;
}

Result dumpNamedFile(Module& m) {
    // The header is read before the first print, so a failure leaves standard output empty.
    const Result read = readImageHeader(m, nameText());
    if (!read.Ok) {
        closeImageFile(m);
        return read;
    }
    // Swaps the ending zero for '$' so that the title prints together with the name. From here on
    // nameText() is no longer a zero-ended string, which is why this comes after the file is
    // opened and after the failure return.
    nameText()[std::strlen(nameText())] = '$';
    printLine(m, titleAndName.data());
    printLineEnd(m);
    printMajorHeader(m);
    printLineEnd(m);
    printTagListing(m);
    printLineEnd(m);
    printPaletteInfo(m);
    printLineEnd(m);
    // The sub-header comes from the file itself and not from headerRecord, so the file has to stay
    // open until this is done.
    if (m.headerRecord.PaletteInfo.BitmapBlks != 0) printSubHeader(m);
    closeImageFile(m);
    return success();
}

void dumpImageHeader(Module& m, const char* argument) {
    // A missing argument becomes an empty name and ends in the usage error. Both sources are
    // zero-ended, which takeFileName relies on when it gets option.data().
    const std::string_view option = argument != nullptr ? argument : "";
    if (option == HelpOption) {
        printText(m, UsageLine);
        finishReport(m);
    }
    if (option == VersionOption) {
        printText(m, VersionLine);
        finishReport(m);
    }
    // The first two cases need no break, since both end the program.
    switch (takeFileName(option.data())) {
        case NameCopy::Empty:
            dos::printErrorText(m, UsageError);
            dos::terminateProgram(m, FailureExitCode);
        case NameCopy::TooLong:
            failWith(m, "file name longer than 4095 characters", "", "");
        case NameCopy::Taken:
            break;
    }
    const Result dumped = dumpNamedFile(m);
    // The name is still zero-ended here, because dumpNamedFile returns a failure before it places
    // the '$'.
    if (!dumped.Ok) failWith(m, nameText(), ": ", describeError(dumped.Code));
    finishReport(m);
}

}  // namespace kt9
