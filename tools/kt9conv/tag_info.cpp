// The tag and info commands: what a file's header holds, for people and scripts.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "kt9conv/command_parts.hpp"
#include "kt9conv/commands.hpp"
#include "kt9conv/paths.hpp"

namespace kt9::conv {
namespace {

// snprintf's text, of fewer than Size characters.
template <std::size_t Size, typename... Values>
std::string printed(const char* format, Values... values) {
    std::array<char, Size> text{};
    const int length = std::snprintf(text.data(), text.size(), format, values...);
    // snprintf returns the length the whole text would have had, so a text that didn't fit is cut
    // to what the array holds: with Size 8, a length of 10 gives the first 7 characters. A
    // negative length, snprintf's error, gives an empty string.
    return length < 0 ? std::string()
                      : std::string(text.data(), std::min<std::size_t>(
                                                     static_cast<std::size_t>(length), Size - 1));
}

// Blank to tilde, the printable ASCII range; 0x7F, a control character, falls outside it.
constexpr std::uint8_t FirstPrintable = 0x20;
constexpr std::uint8_t LastPrintable = 0x7E;

// True for empty data too, so a tag without data is listed as "" and goes into the JSON as an
// empty text, not as hex.
bool isPrintable(const std::vector<std::uint8_t>& data) {
    return std::all_of(data.begin(), data.end(),
                       [](std::uint8_t c) { return c >= FirstPrintable && c <= LastPrintable; });
}

// Two lower-case digits a byte, high half first, with a blank between bytes: 0x0A 0xFF gives "0a
// ff". Empty data gives an empty string.
std::string hexOf(const std::vector<std::uint8_t>& data) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : data) {
        if (!text.empty()) text += ' ';
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

// Text between double quotes, a quote or backslash escaped by a backslash.
std::string quoted(const std::vector<std::uint8_t>& data) {
    std::string text = "\"";
    for (const std::uint8_t c : data) {
        if (c == '"' || c == '\\') text += '\\';
        text += static_cast<char>(c);
    }
    return text + "\"";
}

// A tag's data as people read it: quoted text where every byte is printable, else hex.
std::string dataText(const std::vector<std::uint8_t>& data) {
    return isPrintable(data) ? quoted(data) : hexOf(data);
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed; without the cast a byte of 0x80 or more could turn negative and
        // print as more than four hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < FirstPrintable || byte > LastPrintable) {
            // The escape has six characters, which fit the room of eight with the closing zero.
            out += printed<8>("\\u%04x", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The flush belongs to the check: stdout is buffered, so a full disk or a closed pipe may show
// only when the buffer is written out. Empty text succeeds.
bool writeStandardOutput(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

// Reads errno as the failed write left it, so call it straight after the failure, with no other
// library call between.
int failOnStandardOutput() {
    return fail(std::string("standard output: ") + std::strerror(errno));
}

std::string nameOf(const Tag& tag) {
    return tag.Name;
}

// Counts bytes, not characters, so a name with an accented letter in UTF-8 is longer than it
// looks. A name of the wrong length is refused before it is looked up or set.
bool checkName(const std::string& name, std::string& error) {
    if (name.size() == TagNameSize) return true;
    error = "bad tag name \"" + name + "\": a name has exactly 4 bytes";
    return false;
}

// ---- the tag command

int listTags(const HeaderInfo& info) {
    std::string text;
    for (const Tag& tag : info.Tags) {
        // Each line holds the name, the data's length right-aligned in five columns, and the data
        // as text or hex.
        text += nameOf(tag) + " " + printed<16>("%5zu", tag.Data.size());
        text += "  " + dataText(tag.Data) + "\n";
    }
    return writeStandardOutput(text) ? 0 : failOnStandardOutput();
}

// Writes the tag's data raw, without quotes, hex or a closing newline, so that a script gets the
// exact bytes. Where several tags share the name, the first is printed.
int printTag(const std::string& file, const HeaderInfo& info, const std::string& name) {
    std::string error;
    if (!checkName(name, error)) return fail(error);
    const auto found = std::find_if(info.Tags.begin(), info.Tags.end(),
                                    [&](const Tag& tag) { return tag.Name == name; });
    if (found == info.Tags.end()) return failOn(file, "no tag named " + name);
    // A tag that exists but has no data is a success that prints nothing, unlike a name not found.
    if (found->Data.empty()) return 0;
    if (std::fwrite(found->Data.data(), 1, found->Data.size(), stdout) != found->Data.size() ||
        std::fflush(stdout) != 0) {
        return failOnStandardOutput();
    }
    return 0;
}

// The file's tags with the deletions and settings made; false with a reason.
bool editedTags(std::span<const std::uint8_t> file, const std::vector<std::string>& deleted,
                std::vector<Tag> set, std::vector<std::uint8_t>& edited, std::string& error) {
    HeaderInfo info;
    if (const std::error_code read = readInfo(file, info)) {
        error = read.message();
        return false;
    }
    if (info.TagAreaTruncated) {
        error =
            "its tags take more than the 2048 bytes a reader holds; an edit would lose those past "
            "them";
        return false;
    }
    // Works on a copy of the tags, and edited is filled only by retag at the end, so a name that
    // can't be deleted stops the edit before any new file is built.
    std::vector<Tag> tags = info.Tags;
    for (const std::string& name : deleted) {
        // Removes each tag of that name, not just the first. A name given twice to delete
        // therefore fails the second time, as none is left.
        const auto gone = std::remove_if(tags.begin(), tags.end(),
                                         [&](const Tag& tag) { return tag.Name == name; });
        if (gone == tags.end()) {
            error = "no tag named " + name;
            return false;
        }
        tags.erase(gone, tags.end());
    }
    // Settings come after deletions, so a tag both deleted and set ends up last in the list with
    // its new data. A name set twice keeps the later data, since the second finds the tag the
    // first one left.
    for (Tag& tag : set) {
        const auto at = std::find_if(tags.begin(), tags.end(),
                                     [&](const Tag& kept) { return kept.Name == tag.Name; });
        if (at != tags.end()) {
            // Replaced in place: the tag keeps its position among the others. The data can be
            // moved out because set is this function's own copy.
            at->Data = std::move(tag.Data);
        } else {
            tags.push_back(std::move(tag));
        }
    }
    if (const std::error_code failed = retag(file, tags, edited)) {
        error = failed.message();
        return false;
    }
    return true;
}

// The names and data first, so that the file is read, changed and replaced
// in one go (locked against other edits meanwhile).
int editTags(const TagOptions& options) {
    std::string error;
    for (const std::string& name : options.Delete) {
        if (!checkName(name, error)) return fail(error);
    }
    std::vector<Tag> set;
    if (!parseTags(options.Set, set, error)) return fail(error);
    // A standard stream can't be replaced in place, so the file is read whole, edited in memory
    // and written out; nothing is written when the read or the edit fails.
    if (isStandardStream(options.File)) {
        std::vector<std::uint8_t> file;
        std::vector<std::uint8_t> edited;
        if (!readInput(options.File, MaxKt9Bytes, file, error) ||
            !editedTags(file, options.Delete, set, edited, error)) {
            return failOn(options.File, error);
        }
        return writeOutput(options.File, edited, Output::Kept, error)
                   ? 0
                   : failOnOutput(options.File, error);
    }
    if (isStream(options.File)) {
        return failOn(options.File,
                      "a FIFO or device, which cannot be replaced: tags are set in files, or "
                      "in a file given as - on standard input and written to standard output");
    }
    const bool edited = editFile(
        options.File, MaxKt9Bytes,
        [&](std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out, std::string& why) {
            // set is copied for the call, so the caller's list stays whole after editedTags has
            // moved the data out of its copy.
            return editedTags(file, options.Delete, set, out, why);
        },
        error);
    return edited ? 0 : failOn(options.File, error);
}

// ---- the info command

struct FileReport {
    std::string File;
    HeaderInfo Info;
    std::string Failure;  // why the header or the bitmap cannot be read; empty when whole
    // Tells the two kinds of failure apart: false with a Failure means Info holds nothing to
    // report, true with a Failure means that the header is good but the bitmap doesn't load.
    bool HeaderRead = false;
};

// Goes in three steps, open, header, bitmap; a failure in either of the first two returns with
// HeaderRead still false.
FileReport inspect(const std::string& file) {
    FileReport report{file, {}, {}, false};
    Kt9Input input;
    if (!input.open(file, report.Failure)) return report;
    if (const std::error_code read = input.describe(report.Info)) {
        report.Failure = read.message();
        return report;
    }
    report.HeaderRead = true;
    // The picture is decoded only to learn whether it can be; its pixels are dropped and just the
    // error's message is kept.
    Picture picture;
    if (const std::error_code loaded = input.load(picture)) report.Failure = loaded.message();
    return report;
}

std::string layoutText(const HeaderInfo& info) {
    const std::string stored = info.isPlanar() ? "planar" : "packed";
    return stored + ", " +
           (info.BitmapBlocks == 0
                ? std::string("one bitmap")
                : "a list of blocks (BitmapBlks " + std::to_string(info.BitmapBlocks) + ")");
}

std::string reportText(const FileReport& report) {
    const HeaderInfo& info = report.Info;
    // Labels are padded to 13 characters so that the values line up; the longest, "display mode",
    // has 12 and keeps one blank before its value.
    const auto line = [](const char* label, const std::string& value) {
        return printed<32>("  %-13s", label) + value + "\n";
    };
    // The count, then each name with its length: two tags give "2: ABCD (5 bytes), EFGH (0
    // bytes)", none gives just "0".
    std::string tags = std::to_string(info.Tags.size());
    for (std::size_t i = 0; i < info.Tags.size(); ++i) {
        tags += (i == 0 ? ": " : ", ") + info.Tags[i].Name + " (" +
                std::to_string(info.Tags[i].Data.size()) + " bytes)";
    }
    if (info.TagAreaTruncated) tags += "; more than a reader holds";
    std::string text = quotedName(report.File) + "\n";
    text += line("version", std::to_string(info.Version));
    text += line("head size", std::to_string(info.HeadSize));
    text += line("pixel bits", std::to_string(info.PixelBits));
    text += line("line pixels", std::to_string(info.LinePixels));
    text += line("lines", std::to_string(info.FileLines));
    text += line("size", std::to_string(info.Size.Horizontal) + " x " +
                             std::to_string(info.Size.Vertical) + ", units " +
                             std::to_string(info.Size.Units));
    text += line("palette", "type " + std::to_string(info.PaletteType) + ", kind " +
                                std::to_string(info.paletteKind()) + ", " +
                                std::to_string(info.Palette.size()) + " entries");
    text += line("bitmap", layoutText(info));
    text += line("picture", std::to_string(info.Width) + " x " + std::to_string(info.FileLines));
    text += line("display mode", std::to_string(info.DefaultMode));
    text += line("tags", tags);
    text += line("decodes", report.Failure.empty() ? "yes" : "no: " + report.Failure);
    return text;
}

std::string colourText(const Rgb& colour) {
    return printed<8>("#%02x%02x%02x", colour.R, colour.G, colour.B);
}

// One object a file, even for one that can't be opened: it then has just "file", "decodes" and
// "error", so a script must check before it reads the header's fields.
std::string reportJson(const FileReport& report) {
    std::string json = "{\"file\": " + jsonString(report.File);
    if (report.HeaderRead) {
        const HeaderInfo& info = report.Info;
        // Puts the comma in front, which works because "file" is already written as the first
        // member.
        const auto field = [&](const char* name, unsigned value) {
            json += std::string(", \"") + name + "\": " + std::to_string(value);
        };
        field("version", info.Version);
        field("headSize", info.HeadSize);
        field("pixelBits", info.PixelBits);
        field("linePixels", info.LinePixels);
        field("fileLines", info.FileLines);
        json += ", \"size\": {\"horizontal\": " + std::to_string(info.Size.Horizontal) +
                ", \"vertical\": " + std::to_string(info.Size.Vertical) +
                ", \"units\": " + std::to_string(info.Size.Units) + "}";
        field("paletteType", info.PaletteType);
        field("paletteKind", info.paletteKind());
        json += ", \"palette\": [";
        for (std::size_t i = 0; i < info.Palette.size(); ++i)
            json += (i == 0 ? "" : ", ") + jsonString(colourText(info.Palette[i]));
        json += "], \"planar\": " + std::string(info.isPlanar() ? "true" : "false");
        field("bitmapBlocks", info.BitmapBlocks);
        field("width", info.Width);
        field("height", info.FileLines);
        field("defaultMode", info.DefaultMode);
        json += ", \"tags\": [";
        for (std::size_t i = 0; i < info.Tags.size(); ++i) {
            const Tag& tag = info.Tags[i];
            json += std::string(i == 0 ? "" : ", ") + "{\"name\": " + jsonString(tag.Name) +
                    ", \"length\": " + std::to_string(tag.Data.size());
            // A tag has either "text" or "hex", never both; the key tells a script how to read the
            // value.
            json += isPrintable(tag.Data)
                        ? ", \"text\": " + jsonString(std::string(tag.Data.begin(), tag.Data.end()))
                        : ", \"hex\": " + jsonString(hexOf(tag.Data));
            json += "}";
        }
        json += "], \"tagAreaTruncated\": " + std::string(info.TagAreaTruncated ? "true" : "false");
    }
    json += ", \"decodes\": " + std::string(report.Failure.empty() ? "true" : "false");
    if (!report.Failure.empty()) json += ", \"error\": " + jsonString(report.Failure);
    return json + "}";
}

}  // namespace

int tagCommand(const TagOptions& options) {
    const bool editing = !options.Set.empty() || !options.Delete.empty();
    if (editing && !options.Name.empty())
        return fail("give a tag NAME to print, or --set and --delete to edit; not both");
    // An edit leaves here, before the file is opened for reading, since editTags does its own
    // reading and writing.
    if (editing) return editTags(options);
    Kt9Input input;
    std::string error;
    if (!input.open(options.File, error)) return failOn(options.File, error);
    HeaderInfo info;
    if (const std::error_code read = input.describe(info))
        return failOn(options.File, read.message());
    return options.Name.empty() ? listTags(info) : printTag(options.File, info, options.Name);
}

// Goes on past a file that fails, so one bad file doesn't hide the reports of the others. The
// status returned is that of the last failure, or 0 when there was none.
int infoCommand(const InfoOptions& options) {
    std::string out = options.Json ? "[" : "";
    int status = 0;
    for (std::size_t i = 0; i < options.Files.size(); ++i) {
        const FileReport report = inspect(options.Files[i]);
        if (!report.Failure.empty()) status = failOn(options.Files[i], report.Failure);
        if (options.Json) {
            // The index alone can decide the comma because each file adds an object, failed or
            // not.
            out += (i == 0 ? "" : ",\n ") + reportJson(report);
        } else if (report.HeaderRead) {
            out += reportText(report);
        }
    }
    // The array is closed whatever failed, so the output stays valid JSON; with no files it is
    // "[]".
    if (options.Json) out += "]\n";
    if (!writeStandardOutput(out)) return failOnStandardOutput();
    return status;
}

}  // namespace kt9::conv
