// The kt9dump program, run for real, against reports worked out by hand.
#include "kt9dump/dump.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using samples::Bytes;
using samples::FileSpec;

// Joins report lines, each ended by carriage return and line feed.
std::string lines(std::initializer_list<std::string> text) {
    std::string out;
    for (const std::string& line : text) out += line + "\r\n";
    return out;
}

std::string majorHeader(const std::string& id, const std::string& version,
                        const std::string& headSize, const std::string& pixelBits,
                        const std::string& linePixels, const std::string& fileLines,
                        const std::string& horSize, const std::string& verSize,
                        const std::string& sizeUnits) {
    // Numbers arrive as text already padded to three places, such as "  1" or " 38", so the
    // expected widths stand in the tests. The empty last string gives the blank line before the
    // tag section.
    return lines({"Major Header Info", "    KT9 ID      : " + id, "    Version     : " + version,
                  "    Head Size   : " + headSize, "    Pixel Bits  : " + pixelBits,
                  "    Line Pixels : " + linePixels, "    File Lines  : " + fileLines,
                  "    Hor Size    : " + horSize, "    Ver Size    : " + verSize,
                  "    Size Units  : " + sizeUnits, ""});
}

// The report's palette and bitmap section of a file without blocks, with the
// blank line before it.
std::string paletteInfo(const std::string& type, const std::string& bitmap) {
    return lines({"", "Palette/Bitmap Info", "    Palette Type: " + type,
                  "    Bitmap  Type: " + bitmap, "    Bitmap  Blks:   0", ""});
}

// Fixture that turns a described file into the program's output: dump builds the bytes, dumpBytes
// writes them as f.kt9 and runs kt9dump on that path. title() uses the path kept by the last of
// these calls, so a test must dump before it builds the expected report. A test may dump
// repeatedly, since each file takes the place of the one before.
class Dump : public test::DescribedFiles {
  protected:
    test::RunOutput dump(const FileSpec& described) {
        return dumpBytes(samples::buildFile(described));
    }
    test::RunOutput dumpBytes(const Bytes& file) {
        dumped = dir.write("f.kt9", file);
        return test::runProgram(KT9DUMP_PATH, {dumped});
    }
    std::string title() const { return lines({"Kt9 Header dump of " + dumped, ""}); }

    std::string dumped;
};

TEST_F(Dump, ReportsAFileWithoutTags) {
    const test::RunOutput run = dump(test::describedImage());
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out,
              title() +
                  lines({"Major Header Info", "    KT9 ID      : KT9", "    Version     :   1",
                         "    Head Size   :  16", "    Pixel Bits  :   8", "    Line Pixels : 320",
                         "    File Lines  : 200", "    Hor Size    :   4", "    Ver Size    :   3",
                         "    Size Units  :   1", "", "Application Tag Area", "    ** NONE **"}) +
                  paletteInfo("  1", "NON-PLANAR"));
}

// A tag's length counts its own two bytes, the four of the name and the data: 9 for AUTH with
// three data bytes, 6 for NOTE with none. HeadSize is 16 + 9 + 6 + 7 = 38. The separator stands
// between tags and not after the last, a tag without data has no data line, and the '$' in A$CD
// ends the printed name after the A.
TEST_F(Dump, ListsEveryTagWithItsLengthNameAndData) {
    FileSpec described = test::describedImage();
    samples::append(described.TagArea, samples::tagRecord("AUTH", {1, 23, 255}));
    samples::append(described.TagArea, samples::tagRecord("NOTE", {}));
    samples::append(described.TagArea, samples::tagRecord("A$CD", {0}));
    const test::RunOutput run = dump(described);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out,
              title() + majorHeader("KT9", "  1", " 38", "  8", "320", "200", "  4", "  3", "  1") +
                  lines({"Application Tag Area", "    Tag Length  :   9", "    Tag Name    : AUTH",
                         "    Tag Data    :   1, 23,255", "    ========================",
                         "    Tag Length  :   6", "    Tag Name    : NOTE",
                         "    ========================", "    Tag Length  :   7",
                         "    Tag Name    : A", "    Tag Data    :   0"}) +
                  paletteInfo("  1", "NON-PLANAR"));
}

TEST_F(Dump, AZeroTagLengthEndsTheListingWithoutASeparator) {
    FileSpec described = test::describedImage();
    samples::append(described.TagArea, samples::tagRecord("ONLY", {}));
    // Two zero bytes are a length of 0. It ends the listing, so the tag after it, though well
    // formed and inside the tag area, is not shown.
    samples::append(described.TagArea, {0, 0});
    samples::append(described.TagArea, samples::tagRecord("LOST", {5}));
    const test::RunOutput run = dump(described);
    EXPECT_NE(run.Out.find(lines(
                  {"    Tag Length  :   6", "    Tag Name    : ONLY", "", "Palette/Bitmap Info"})),
              std::string::npos)
        << run.Out;
    EXPECT_EQ(run.Out.find("LOST"), std::string::npos);
}

TEST_F(Dump, PrintsPaletteTypeWithoutThePlanarFlag) {
    struct Case {
        std::uint8_t type;
        const char* typeField;
        const char* bitmapType;
    };
    // The top bit of the type byte is the planar flag and the lower seven are the number printed:
    // 0x82 gives 2 and PLANAR, 0xFF gives 127 and PLANAR, 0x7F gives 127 without the flag.
    for (const Case c : {Case{0x82, "  2", "PLANAR"}, Case{0x81, "  1", "PLANAR"},
                         Case{0x00, "  0", "NON-PLANAR"}, Case{0x03, "  3", "NON-PLANAR"},
                         Case{0xFF, "127", "PLANAR"}, Case{0x7F, "127", "NON-PLANAR"}}) {
        FileSpec described = test::describedImage();
        described.PaletteType = c.type;
        described.PixelBits = 1;
        described.Palette.clear();
        const test::RunOutput run = dump(described);
        EXPECT_NE(run.Out.find(lines({"    Palette Type: " + std::string(c.typeField),
                                      "    Bitmap  Type: " + std::string(c.bitmapType)})),
                  std::string::npos)
            << int(c.type) << run.Out;
    }
}

TEST_F(Dump, EveryPaletteKindIsReadToItsLengthBeforeTheSubHeader) {
    for (std::uint8_t kind = 0; kind < 16; ++kind) {
        for (std::uint8_t planar : {0x00, 0x80}) {
            FileSpec described = test::describedImage();
            described.PixelBits = 3;
            described.PaletteType = static_cast<std::uint8_t>(kind | planar);
            // Kind 1 has 48 bytes here, kind 2 has three for each of 2^3 = 8 colours, so 24, and
            // the other kinds have none. The filler makes a wrong length visible: a sub-header
            // read too early would show 0xEEEE, which is 61166, and one read too late would lose
            // its first numbers.
            described.Palette = Bytes(kind == 1 ? 48 : kind == 2 ? 24 : 0, 0xEE);
            described.BitmapBlks = 1;
            described.Bitmap = samples::subHeader(21, 22, 23, 24);
            const test::RunOutput run = dump(described);
            std::string kindField = std::to_string(kind);
            kindField.insert(0, 3 - kindField.size(), ' ');
            EXPECT_NE(run.Out.find(lines({"    Palette Type: " + kindField,
                                          std::string("    Bitmap  Type: ") +
                                              (planar != 0 ? "PLANAR" : "NON-PLANAR")})),
                      std::string::npos)
                << int(described.PaletteType);
            EXPECT_NE(run.Out.find(lines({"    Hor Size   :  21", "    Ver Size   :  22",
                                          "    Hor Pos    :  23", "    Ver Pos    :  24"})),
                      std::string::npos)
                << int(described.PaletteType);
        }
    }
}

// Three places are the least width, not the largest: 999 fills them, 1000 widens the line, and
// 65535 is the largest value two bytes can hold.
TEST_F(Dump, NumbersOfAThousandAndMoreShowAllTheirDigits) {
    FileSpec described = test::describedImage();
    described.LinePixels = 1024;
    described.FileLines = 65535;
    described.HorSize = 999;
    described.VerSize = 1000;
    described.SizeUnits = 100;
    const test::RunOutput run = dump(described);
    EXPECT_NE(run.Out.find(lines({"    Line Pixels : 1024", "    File Lines  : 65535",
                                  "    Hor Size    : 999", "    Ver Size    : 1000",
                                  "    Size Units  : 100"})),
              std::string::npos)
        << run.Out;
}

TEST_F(Dump, ShowsTheFirstBlockSubHeader) {
    FileSpec described = test::describedImage();
    described.BitmapBlks = 3;
    described.Bitmap = samples::subHeader(16, 2, 1234, 7);
    const test::RunOutput run = dump(described);
    EXPECT_EQ(run.ExitStatus, 0);
    const std::string tail =
        lines({"Palette/Bitmap Info", "    Palette Type:   1", "    Bitmap  Type: NON-PLANAR",
               "    Bitmap  Blks:   3", "", "Blocked Bitmap SubHeader", "    Hor Size   :  16",
               "    Ver Size   :   2", "    Hor Pos    : 1234", "    Ver Pos    :   7", ""});
    // Were the report shorter than tail, the subtraction below would wrap around and substr would
    // throw instead of giving a plain failure.
    ASSERT_GE(run.Out.size(), tail.size());
    EXPECT_EQ(run.Out.substr(run.Out.size() - tail.size()), tail);
}

TEST_F(Dump, ASubHeaderCutByTheEndOfTheFileShowsZerosForTheMissingBytes) {
    FileSpec described = test::describedImage();
    described.BitmapBlks = 1;
    // Numbers are stored low byte first: 5, 0 is 5, and 3 with its high byte missing reads as 3.
    // Both positions lie past the end and read as 0.
    described.Bitmap = {5, 0, 3};  // HorSize 5, then the low byte of VerSize
    const test::RunOutput run = dump(described);
    EXPECT_NE(run.Out.find(
                  lines({"Blocked Bitmap SubHeader", "    Hor Size   :   5", "    Ver Size   :   3",
                         "    Hor Pos    :   0", "    Ver Pos    :   0", ""})),
              std::string::npos)
        << run.Out;
}

TEST_F(Dump, ASubHeaderAfterAnOversizedPaletteIsReadFromTheBitmapSection) {
    // 3 x 2^PixelBits palette bytes, of which 768 are kept and the rest read past.
    for (const std::uint8_t bits : {9, 16, 18}) {
        FileSpec described = test::describedImage();
        described.PaletteType = 0x02;
        described.PixelBits = bits;
        // This makes 1536, 196608 and 786432 bytes; the last two are more than 16 bits can count,
        // and size_t{3} keeps the shift itself wide. If only the 768 kept bytes were passed over,
        // the sub-header would be read from the filler and show 61166.
        described.Palette = Bytes(std::size_t{3} << bits, 0xEE);
        described.BitmapBlks = 1;
        described.Bitmap = samples::subHeader(8, 9, 10, 11);
        const test::RunOutput run = dump(described);
        EXPECT_NE(run.Out.find(lines({"    Hor Size   :   8", "    Ver Size   :   9",
                                      "    Hor Pos    :  10", "    Ver Pos    :  11"})),
                  std::string::npos)
            << int(bits) << run.Out;
    }
}

// Nine bytes reach to the end of LinePixels, so the header fields after it print as 0. The palette
// section is read from offset 9, where the low byte of FileLines stands: 200 = 128 + 72, hence
// type 72 with the planar flag set. A HeadSize below 16 leaves no tag area to list.
TEST_F(Dump, HeadSizesBelowSixteenReadOnlyPartOfTheHeader) {
    FileSpec described = test::describedImage();
    described.HeadSize = 9;  // PixelBits and LinePixels; PaletteInfo is then FileLines' bytes
    const test::RunOutput run = dump(described);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out,
              title() + majorHeader("KT9", "  1", "  9", "  8", "320", "  0", "  0", "  0", "  0") +
                  lines({"Application Tag Area", "    ** NONE **"}) + paletteInfo(" 72", "PLANAR"));
}

TEST_F(Dump, LongTagAreasAreListedFromTheirHeldPart) {
    struct Case {
        std::size_t dataBytes;  // of a single tag
        const char* headSize;
    };
    // 2058 data bytes: HeadSize 2080, the tag runs 16 bytes past the held 2048.
    for (const Case c : {Case{2042, "2064"}, Case{2043, "2065"}, Case{2058, "2080"}}) {
        FileSpec described = test::describedImage();
        described.TagArea = samples::tagRecord("LONG", Bytes(c.dataBytes, 9));
        const test::RunOutput run = dump(described);
        EXPECT_EQ(run.ExitStatus, 0);
        EXPECT_NE(run.Out.find("    Head Size   : " + std::string(c.headSize) + "\r\n"),
                  std::string::npos);
        // The tag's length and name take 6 of the 2048 held bytes, which leaves 2042 for data.
        // 2042 data bytes fill the held part exactly, with HeadSize 16 + 2048 = 2064; with 2043
        // and 2058 the listing stops at the same place.
        const std::size_t shown = std::min<std::size_t>(c.dataBytes, 2042);
        std::string data = "    Tag Data    : ";
        for (std::size_t i = 0; i < shown; ++i) data += i == 0 ? "  9" : ",  9";
        // The palette section must follow the data line directly: one value more, or a separator
        // after the cut tag, would break the match.
        EXPECT_NE(run.Out.find(data + "\r\n\r\nPalette/Bitmap Info"), std::string::npos)
            << c.dataBytes;
    }
}

TEST_F(Dump, ATagLengthPastTheTagAreaIsListedAsFarAsTheAreaReaches) {
    FileSpec described = test::describedImage();
    described.TagArea = samples::tagRecord("LONG", {1, 2, 3, 4});
    // This is the low byte of the length, 10 before. The tag now claims 14 data bytes while four
    // follow its name; the report prints the length as stored, 20, but only the four values.
    described.TagArea[0] = 20;  // the file's tag area holds 10 of its bytes
    const test::RunOutput run = dump(described);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out,
              title() + majorHeader("KT9", "  1", " 26", "  8", "320", "200", "  4", "  3", "  1") +
                  lines({"Application Tag Area", "    Tag Length  :  20", "    Tag Name    : LONG",
                         "    Tag Data    :   1,  2,  3,  4"}) +
                  paletteInfo("  1", "NON-PLANAR"));
}

TEST_F(Dump, AFileShorterThanItsHeaderShowsZerosForWhatIsMissing) {
    FileSpec described = test::describedImage();
    described.TagArea = samples::tagRecord("TAGS", {1, 2, 3, 4});
    Bytes file = samples::buildFile(described);
    // HeadSize stays 26 in a file of 23 bytes, so the tag keeps its length of 10 and four values
    // are printed, the three beyond the end as 0.
    file.resize(16 + 7);  // the tag's length, name and one data byte
    const test::RunOutput run = dumpBytes(file);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out,
              title() + majorHeader("KT9", "  1", " 26", "  8", "320", "200", "  4", "  3", "  1") +
                  lines({"Application Tag Area", "    Tag Length  :  10", "    Tag Name    : TAGS",
                         "    Tag Data    :   1,  0,  0,  0"}) +
                  paletteInfo("  2", "NON-PLANAR"));
}

TEST_F(Dump, ADollarInTheFileNameEndsThePrintedName) {
    // Only the printed name is cut at the '$'. The program still opens the file by its full name,
    // or the run would not succeed.
    const std::string named = dir.write("a$b.kt9", samples::buildFile(test::describedImage()));
    const test::RunOutput run = test::runProgram(KT9DUMP_PATH, {named});
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(run.Out.substr(0, run.Out.find("\r\n")),
              "Kt9 Header dump of " + dir.path("a").string());
}

TEST_F(Dump, FailuresPrintOneLineOnStandardErrorAndNothingElse) {
    dir.write("text.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string absent = dir.path("absent.kt9").string();
    const std::string text = dir.path("text.txt").string();
    const std::string folder = dir.path("").string();
    const std::string tooLong(MaxNameLength + 1, 'x');
    // An empty first argument counts as no name, and the second is not taken in its place even
    // though it names a file. A folder exists but cannot be dumped, which is reported as access
    // denied and not as a missing file.
    const Case cases[] = {
        {{}, "usage: kt9dump FILE\n"},
        {{"", text}, "usage: kt9dump FILE\n"},  // two blanks: the name is empty
        {{absent}, "kt9dump: " + absent + ": file not found\n"},
        {{dir.path("none/x.kt9").string()},
         "kt9dump: " + dir.path("none/x.kt9").string() + ": path not found\n"},
        {{text}, "kt9dump: " + text + ": not a KT9 file\n"},
        {{folder}, "kt9dump: " + folder + ": access denied\n"},
        {{tooLong}, "kt9dump: file name longer than 4095 characters\n"},
    };
    for (const Case& c : cases) {
        const test::RunOutput run = test::runProgram(KT9DUMP_PATH, c.arguments);
        EXPECT_EQ(run.ExitStatus, 1) << c.message;
        EXPECT_EQ(run.Out, "") << c.message;
        // Compared whole, so a second line would show. Standard output must stay empty even for
        // text.txt, which exists and is refused only for its content, so that check has to come
        // before the title is printed.
        EXPECT_EQ(run.Err, c.message);
    }
}

TEST_F(Dump, TheNameIsTheFirstArgumentAsItStands) {
    const std::string named =
        dir.write("my picture.kt9", samples::buildFile(test::describedImage()));
    dir.write("my",
              {'n', 'o', 't', ' ', 'K', 'T', '9'});  // what a name cut at the blank would open
    const test::RunOutput run = test::runProgram(KT9DUMP_PATH, {named, "ignored"});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out.substr(0, run.Out.find("\r\n")), "Kt9 Header dump of " + named);
    EXPECT_NE(run.Out.find("    Line Pixels : 320\r\n"), std::string::npos);
}

// Makes a folder the working folder while it lives, so that a program can be
// given a name that starts with '-'.
class WorkingFolder {
  public:
    // saved is set in the initialiser, before the body changes the folder; the other order would
    // save the new one. The working folder belongs to the whole process and is inherited by the
    // programs it starts, which is how a relative name leads kt9dump to the file.
    explicit WorkingFolder(const std::filesystem::path& folder)
        : saved(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(saved); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::filesystem::path saved;
};

TEST_F(Dump, ANameOfTheLongestPathIsTakenWhole) {
    // Folders of 200 characters down to a name of exactly 4095 characters.
    std::filesystem::path folder = dir.path("");
    std::string name = folder.string();
    // Each turn adds a folder of 200 characters while more than 10 would remain for the file name.
    // After the last turn name has 3883 to 4083 characters, so the file name gets 11 to 211,
    // within the 255 that common file systems allow for one part of a path.
    while (name.size() + 1 + 200 + 1 + 10 < MaxNameLength) {
        folder /= std::string(200, 'd');
        std::filesystem::create_directory(folder);
        name = folder.string();
    }
    name.push_back('/');
    name.append(MaxNameLength - name.size(), 'f');
    ASSERT_EQ(name.size(), MaxNameLength);
    const Bytes file = samples::buildFile(test::describedImage());
    {
        // The stream closes with this block, so the bytes are in the file before the program runs.
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    const test::RunOutput run = test::runProgram(KT9DUMP_PATH, {name});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out.substr(0, run.Out.find("\r\n")), "Kt9 Header dump of " + name);
}

TEST_F(Dump, NamesStartingWithADashAreFileNames) {
    // "-" is a name here and not standard input. Options must match exactly, so "--helpme",
    // "--Help" and "--version2" are opened as files.
    for (const std::string name : {"-x.kt9", "-", "--helpme", "--Help", "--version2"}) {
        dir.write(name, samples::buildFile(test::describedImage()));
        const WorkingFolder here(dir.path(""));
        const test::RunOutput run = test::runProgram(KT9DUMP_PATH, {name});
        EXPECT_EQ(run.ExitStatus, 0) << name << run.Err;
        EXPECT_EQ(run.Out.substr(0, run.Out.find("\r\n")), "Kt9 Header dump of " + name);
    }
    const WorkingFolder here(dir.path(""));
    const test::RunOutput run = test::runProgram(KT9DUMP_PATH, {"-absent"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Err, "kt9dump: -absent: file not found\n");
}

TEST(DumpOptions, HelpAndVersionGoToStandardOutput) {
    // The text equals that of the usage error, but when asked for it goes to standard output with
    // status 0. A further argument is ignored. The line ends with a line feed alone, unlike those
    // of the report.
    const test::RunOutput help = test::runProgram(KT9DUMP_PATH, {"--help", "ignored"});
    EXPECT_EQ(help.ExitStatus, 0);
    EXPECT_EQ(help.Out, "usage: kt9dump FILE\n");
    EXPECT_EQ(help.Err, "");
    const test::RunOutput version = test::runProgram(KT9DUMP_PATH, {"--version"});
    EXPECT_EQ(version.ExitStatus, 0);
    EXPECT_EQ(version.Out, std::string("kt9dump ") + KT9_VERSION + "\n");
    EXPECT_EQ(version.Err, "");
}

TEST_F(Dump, ZeroBytesInTagNamesArePrintedAndADollarEndsTheName) {
    using namespace std::string_literals;
    FileSpec described = test::describedImage();
    // The s suffix keeps the zero bytes: a string built from a plain literal would end before the
    // first one and leave just the A.
    samples::append(described.TagArea, samples::tagRecord("A\0BC"s, {0}));
    samples::append(described.TagArea, samples::tagRecord("\0\0\0\0"s, {}));
    // A zero byte before the '$' is printed and the rest dropped, while a '$' in front leaves the
    // name empty. Each tag still counts four name bytes, so HeadSize is 16 + 7 + 4 x 6 = 47.
    samples::append(described.TagArea, samples::tagRecord("\0$BC"s, {}));
    samples::append(described.TagArea, samples::tagRecord("$\0BC"s, {}));
    samples::append(described.TagArea, samples::tagRecord("XY\0$"s, {}));
    const test::RunOutput run = dump(described);
    EXPECT_EQ(run.ExitStatus, 0);
    const std::string separator = "    ========================";
    EXPECT_EQ(run.Out,
              title() + majorHeader("KT9", "  1", " 47", "  8", "320", "200", "  4", "  3", "  1") +
                  lines({"Application Tag Area", "    Tag Length  :   7",
                         "    Tag Name    : A\0BC"s, "    Tag Data    :   0", separator,
                         "    Tag Length  :   6", "    Tag Name    : \0\0\0\0"s, separator,
                         "    Tag Length  :   6", "    Tag Name    : \0"s, separator,
                         "    Tag Length  :   6", "    Tag Name    : ", separator,
                         "    Tag Length  :   6", "    Tag Name    : XY\0"s}) +
                  paletteInfo("  1", "NON-PLANAR"));
}

TEST_F(Dump, AReportThatCannotBeWrittenFailsWithOneLine) {
    FileSpec small = test::describedImage();
    FileSpec large = test::describedImage();  // a report of about 8 KiB, written in several pieces
    large.TagArea = samples::tagRecord("LONG", Bytes(2042, 9));
    const std::string smallFile = dir.write("small.kt9", samples::buildFile(small));
    const std::string largeFile = dir.write("large.kt9", samples::buildFile(large));
    struct Case {
        test::StandardOutput out;
        const char* message;
    };
    // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. The line
    // expected on standard error shows that the program outlives it and treats the failed write as
    // an error of its own.
    for (const Case c :
         {Case{test::StandardOutput::FullDevice, "kt9dump: standard output: disk full\n"},
          Case{test::StandardOutput::ClosedPipe,
               "kt9dump: standard output: input/output failure\n"}}) {
        for (const std::string& argument :
             {smallFile, largeFile, std::string("--help"), std::string("--version")}) {
            const test::RunOutput run = test::runProgram(KT9DUMP_PATH, {argument}, c.out);
            EXPECT_EQ(run.ExitStatus, 1) << argument << " " << c.message;
            // Compared whole, so a large report that fails partway must not repeat the message for
            // its later pieces.
            EXPECT_EQ(run.Err, c.message) << argument;
        }
    }
}

}  // namespace
}  // namespace kt9
