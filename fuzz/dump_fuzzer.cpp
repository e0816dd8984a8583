// The header reader and the whole header report on arbitrary file bytes. The
// report must have its line structure (every line ended by CR LF, the
// sections in order, each field a label and a number), the fixed header's
// fields and the palette information as the file's bytes give them, and a
// second dump of the same bytes, with the state the first left behind, must
// print the same report.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <kt9/platform/dos.hpp>
#include <string>
#include <string_view>

#include "fuzz/harness.hpp"
#include "kt9dump/dump.hpp"

namespace {

constexpr std::size_t HeadSizeAt = 4;
constexpr std::size_t FirstFieldAt = 6;
// Work per input: a report is at most about 8 KiB (2,048 tag bytes of four
// characters each) and costs about 0.1 us a character here; the second dump,
// which only checks that the first left nothing behind that matters, is run
// for reports of up to 1 KiB, where every section and field still appears.
constexpr std::size_t SecondDumpLimit = 1024;

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("dump", what);
}

// Standard output goes to a memory file, read back after each dump.
class CapturedOutput {
  public:
    CapturedOutput() : fd(::memfd_create("kt9dump-report", 0)) {
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::abort();
    }
    // What the dump printed since the last take.
    std::string take() {
        (void)kt9::dos::flushOutput(mod);
        const off_t length = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        std::string text(static_cast<std::size_t>(length), '\0');
        if (length > 0 && ::pread(fd, text.data(), text.size(), 0) != length) std::abort();
        if (::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
            std::abort();  // the next report is written over this one
        return text;
    }

  private:
    int fd;
};

// Reads the report line by line against what it must say.
class Report {
  public:
    explicit Report(std::string_view text) : rest(text) {}

    // The next line, without its CR LF; a line not ended so is a finding.
    KT9_FUZZ_HARNESS std::string_view line() {
        std::size_t end = 0;
        for (; end < rest.size() && rest[end] != '\r' && rest[end] != '\n'; ++end) {
        }
        if (end + 1 >= rest.size() || rest[end] != '\r' || rest[end + 1] != '\n')
            finding("a line does not end in CR LF");
        const std::string_view got = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        return got;
    }
    KT9_FUZZ_HARNESS void expect(std::string_view wanted) {
        if (line() != wanted) finding("a line of the report is not the one due");
    }
    // "label" then a number: three characters, blanks in front, or all digits from 1000.
    KT9_FUZZ_HARNESS unsigned number(std::string_view label) {
        const std::string_view got = line();
        if (got.substr(0, label.size()) != label) finding("a field's label is not the one due");
        const std::string_view field = got.substr(label.size());
        std::size_t digits = 0;
        while (digits < field.size() && field[digits] == ' ') ++digits;
        if (digits == field.size()) finding("a number field holds no digits");
        for (std::size_t i = digits; i < field.size(); ++i) {
            if (field[i] < '0' || field[i] > '9') finding("a number field holds more than digits");
        }
        unsigned value = 0;
        for (const char c : field.substr(digits))
            value = value * 10 + static_cast<unsigned>(c - '0');
        const bool shortForm = value < 1000;
        if (shortForm ? field.size() != 3 : (digits != 0 || field[0] == '0'))
            finding("a number is not laid out as due");
        return value;
    }
    // A tag name: up to 4 bytes of anything but the end mark (CR, LF and
    // NUL included), then CR LF and what may follow a tag's name.
    KT9_FUZZ_HARNESS void tagName() {
        constexpr std::string_view Label = "    Tag Name    : ";
        if (rest.substr(0, Label.size()) != Label) finding("a tag name's label is not the one due");
        for (std::size_t k = 0; k <= 4; ++k) {
            const std::string_view name = rest.substr(Label.size(), k);
            if (name.size() < k || name.find('$') != std::string_view::npos) break;
            const std::string_view after = rest.substr(Label.size() + k);
            if (after.starts_with("\r\n    Tag Data    : ") || after.starts_with("\r\n    ====") ||
                after.starts_with("\r\n\r\nPalette/Bitmap Info")) {
                rest.remove_prefix(Label.size() + k + 2);
                return;
            }
        }
        finding("a tag name is not 0 to 4 bytes followed by its line end");
    }
    // "nnn,nnn,...": the data bytes of a tag.
    KT9_FUZZ_HARNESS void tagData() {
        constexpr std::string_view Label = "    Tag Data    : ";
        const std::string_view got = line();
        if (got.substr(0, Label.size()) != Label) finding("a tag data label is not the one due");
        const std::string_view bytes = got.substr(Label.size());
        // Empty where the held tag area ends inside the tag's name.
        if (!bytes.empty() && bytes.size() % 4 != 3)
            finding("tag data are not fields of three characters");
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            const bool ok = i % 4 == 3 ? c == ',' : (c == ' ' || (c >= '0' && c <= '9'));
            if (!ok) finding("a tag data byte is not laid out as due");
        }
    }
    bool next(std::string_view prefix) const { return rest.substr(0, prefix.size()) == prefix; }
    bool done() const { return rest.empty(); }

  private:
    std::string_view rest;
};

// The byte at k of the file, or what the record held when the file has none
// there: each field of the fixed header is read only when the head reaches it.
KT9_FUZZ_HARNESS unsigned fileByte(const std::uint8_t* data, std::size_t size, std::size_t k,
                                   std::size_t headSize, unsigned initial = 0) {
    return k < size && k < headSize ? data[k] : initial;
}

KT9_FUZZ_HARNESS void checkReport(const std::string& text, const std::string& name,
                                  const std::uint8_t* data, std::size_t size) {
    Report report(text);
    const std::size_t headSize = kt9::fuzz::le16(data + HeadSizeAt);
    const auto field16 = [&](std::size_t k) {
        return fileByte(data, size, k, headSize) | fileByte(data, size, k + 1, headSize) << 8;
    };
    report.expect("Kt9 Header dump of " + name);
    report.expect("");
    report.expect("Major Header Info");
    report.expect("    KT9 ID      : KT9");
    if (report.number("    Version     : ") != data[3]) finding("Version");
    if (report.number("    Head Size   : ") != headSize) finding("Head Size");
    if (report.number("    Pixel Bits  : ") != fileByte(data, size, FirstFieldAt, headSize))
        finding("Pixel Bits");
    if (report.number("    Line Pixels : ") != field16(7)) finding("Line Pixels");
    if (report.number("    File Lines  : ") != field16(9)) finding("File Lines");
    if (report.number("    Hor Size    : ") != field16(11)) finding("Hor Size");
    if (report.number("    Ver Size    : ") != field16(13)) finding("Ver Size");
    if (report.number("    Size Units  : ") != fileByte(data, size, 15, headSize))
        finding("Size Units");
    report.expect("");
    report.expect("Application Tag Area");
    if (report.next("    ** NONE **")) {
        report.expect("    ** NONE **");
    } else {
        for (bool first = true; first || report.next("    ===="); first = false) {
            if (!first) report.expect("    ========================");
            const unsigned length = report.number("    Tag Length  : ");
            if (length == 0) finding("a tag of length 0 is listed");
            report.tagName();
            if (report.next("    Tag Data    : ")) report.tagData();
        }
    }
    report.expect("");
    report.expect("Palette/Bitmap Info");
    // Palette information follows the head; a file that ends before keeps the record's PaletteType
    // 0x02, BitmapBlks 0.
    const unsigned type = headSize < size ? data[headSize] : 0x02;
    const unsigned blocks = headSize + 1 < size ? data[headSize + 1] : 0;
    if (report.number("    Palette Type: ") != (type & 0x7F)) finding("Palette Type");
    report.expect((type & 0x80) != 0 ? "    Bitmap  Type: PLANAR" : "    Bitmap  Type: NON-PLANAR");
    if (report.number("    Bitmap  Blks: ") != blocks) finding("Bitmap Blks");
    report.expect("");
    if (blocks != 0) {
        report.expect("Blocked Bitmap SubHeader");
        (void)report.number("    Hor Size   : ");
        (void)report.number("    Ver Size   : ");
        (void)report.number("    Hor Pos    : ");
        (void)report.number("    Ver Pos    : ");
        report.expect("");
    }
    if (!report.done()) finding("the report goes on after its last section");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    static CapturedOutput output;
    kt9::resetModuleState(mod);
    file.write(data, size);
    if (kt9::takeFileName(file.path()) != kt9::NameCopy::Taken) std::abort();
    const kt9::Result first = kt9::dumpNamedFile(mod);
    const std::string report = output.take();
    if (report.size() <= SecondDumpLimit) {
        (void)kt9::takeFileName(file.path());
        const kt9::Result second = kt9::dumpNamedFile(mod);
        if (second.Ok != first.Ok || second.Code != first.Code || output.take() != report)
            finding("a second dump of the same bytes differs");
    }
    if (!first.Ok) {
        if (!report.empty()) finding("a failed dump printed something");
        return 0;
    }
    checkReport(report, file.path(), data, size);
    return 0;
}
