#include "kt9dump/dump.hpp"

#include <array>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <kt9/platform/dos.hpp>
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
constexpr const char* VersionLine = "kt9dump " KT9_VERSION "\n$";

// The title runs straight into the name field, so printing it prints the name.
std::array<char, TitleLength + MaxNameLength + 1> titleAndName{};
std::array<char, 4> numberField{' ', ' ', '0', '$'};
std::array<char, 5> nameField{' ', ' ', ' ', ' ', '$'};
BlockSubHeader subHeader{};

char* nameText() {
    return titleAndName.data() + TitleLength;
}

void printLineEnd() {
    printText("\r\n$");
}

void printLine(const char* text) {
    printText(text);
    printLineEnd();
}

void printNumberLine(const char* label, std::uint16_t value) {
    printText(label);
    printNumber(value);
    printLineEnd();
}

// Prints up to four bytes as characters through the name field.
void printBytes(const std::uint8_t* bytes, std::size_t count) {
    std::size_t at = 0;
    for (; at < count; ++at) nameField[at] = static_cast<char>(bytes[at]);
    nameField[at] = '$';
    printText(nameField.data());
}

[[noreturn]] void failWith(const char* first, const char* second, const char* third) {
    dos::printErrorText("kt9dump: ");
    dos::printErrorText(first);
    dos::printErrorText(second);
    dos::printErrorText(third);
    dos::printErrorText("\n");
    dos::terminateProgram(FailureExitCode);
}

// Ends the program with exit status 0 once all that was printed is written;
// a report that could not be written is a failure.
[[noreturn]] void finishReport() {
    if (const std::uint16_t failed = dos::flushOutput())
        failWith("standard output", ": ", describeError(failed));
    dos::terminateProgram(0);
}

void printMajorHeader() {
    const ImageHeader& header = headerRecord.Header;
    printLine("Major Header Info$");
    printText("    KT9 ID      : $");
    printBytes(header.Id.data(), header.Id.size());
    printLineEnd();
    printNumberLine("    Version     : $", header.Version);
    printNumberLine("    Head Size   : $", header.HeadSize.get());
    printNumberLine("    Pixel Bits  : $", header.PixelBits);
    printNumberLine("    Line Pixels : $", header.LinePixels.get());
    printNumberLine("    File Lines  : $", header.FileLines.get());
    printNumberLine("    Hor Size    : $", header.HorSize.get());
    printNumberLine("    Ver Size    : $", header.VerSize.get());
    printNumberLine("    Size Units  : $", header.SizeUnits);
}

// One tag: its length and name, and its data bytes as far as the held tag area
// reaches (a damaged TagLength can claim more).
void printTag(std::size_t position, std::uint16_t length, std::size_t held) {
    const auto& area = headerRecord.TagArea;
    printNumberLine("    Tag Length  : $", length);
    printText("    Tag Name    : $");
    printBytes(&area[position + 2], 4);
    printLineEnd();
    if (length <= TagRecordSize) return;
    const std::size_t dataEnd = std::min(position + length, held);
    printText("    Tag Data    : $");
    for (std::size_t at = position + TagRecordSize; at < dataEnd; ++at) {
        if (at > position + TagRecordSize) printText(",$");
        printNumber(area[at]);
    }
    printLineEnd();
}

// Every tag from the first byte of the held tag area on (none when HeadSize
// is 16 or less); a tag whose TagLength reaches past it is listed as far as
// it is held, and is the last.
void printTagListing() {
    printLine("Application Tag Area$");
    const std::size_t held = heldTagAreaLength();
    bool listed = false;
    walkTags(held, CutTag::IsVisitedLast, [&](std::size_t position, std::uint16_t length) {
        if (listed) printLine("    ========================$");
        printTag(position, length, held);
        listed = true;
        return true;
    });
    if (!listed) printLine("    ** NONE **$");
}

void printPaletteInfo() {
    const PaletteInfo& info = headerRecord.PaletteInfo;
    printLine("Palette/Bitmap Info$");
    printNumberLine("    Palette Type: $",
                    info.PaletteType & static_cast<std::uint8_t>(~PlanarFlag));
    printText("    Bitmap  Type: $");
    printLine((info.PaletteType & PlanarFlag) != 0 ? "PLANAR$" : "NON-PLANAR$");
    printNumberLine("    Bitmap  Blks: $", info.BitmapBlks);
}

void printSubHeader() {
    dos::readFile(codecState.FileHandle, &subHeader, sizeof subHeader);
    printLine("Blocked Bitmap SubHeader$");
    printNumberLine("    Hor Size   : $", subHeader.HorSize.get());
    printNumberLine("    Ver Size   : $", subHeader.VerSize.get());
    printNumberLine("    Hor Pos    : $", subHeader.HorPos.get());
    printNumberLine("    Ver Pos    : $", subHeader.VerPos.get());
    printLineEnd();
}

}  // namespace

void printText(const char* message) {
    dos::printString(message);
}

void printNumber(std::uint16_t value) {
    if (value >= 1000) {
        std::array<char, 6> digits{};  // up to 65535 and the end mark
        std::size_t at = digits.size() - 1;
        digits[at] = '$';
        for (; value != 0; value /= 10) digits[--at] = static_cast<char>('0' + value % 10);
        printText(&digits[at]);
        return;
    }
    numberField = {' ', ' ', '0', '$'};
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
    printText(numberField.data());
}

NameCopy takeFileName(const char* text) {
    std::memcpy(titleAndName.data(), TitleText.data(), TitleLength);
    std::size_t length = 0;
    while (text[length] != 0) {
        if (length == MaxNameLength) return NameCopy::TooLong;
        nameText()[length] = text[length];
        ++length;
    }
    nameText()[length] = 0;
    return length == 0 ? NameCopy::Empty : NameCopy::Taken;
}

Result dumpNamedFile() {
    const Result read = readImageHeader(nameText());
    if (!read.Ok) {
        closeImageFile();
        return read;
    }
    nameText()[std::strlen(nameText())] = '$';
    printLine(titleAndName.data());
    printLineEnd();
    printMajorHeader();
    printLineEnd();
    printTagListing();
    printLineEnd();
    printPaletteInfo();
    printLineEnd();
    if (headerRecord.PaletteInfo.BitmapBlks != 0) printSubHeader();
    closeImageFile();
    return success();
}

void dumpImageHeader(const char* argument) {
    const std::string_view option = argument != nullptr ? argument : "";
    if (option == HelpOption) {
        printText(UsageLine);
        finishReport();
    }
    if (option == VersionOption) {
        printText(VersionLine);
        finishReport();
    }
    switch (takeFileName(option.data())) {
        case NameCopy::Empty:
            dos::printErrorText(UsageError);
            dos::terminateProgram(FailureExitCode);
        case NameCopy::TooLong:
            failWith("file name longer than 4095 characters", "", "");
        case NameCopy::Taken:
            break;
    }
    const Result dumped = dumpNamedFile();
    if (!dumped.Ok) failWith(nameText(), ": ", describeError(dumped.Code));
    finishReport();
}

}  // namespace kt9
