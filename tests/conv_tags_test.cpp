// kt9conv tag and info, and the basics of a command-line tool: --version, a
// misspelt command, shell completion, man pages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Runs kt9conv as a real process and checks what a user would meet: standard output, standard
// error, exit status and the bytes of the files it leaves. The fixture gives a test its temporary
// directory, expectOk accepts a silent success, and expectFailure accepts one line of error with
// nothing on standard output. A test that edits a file first copies a sample into that directory,
// so the samples themselves are only read. The concurrency test starts its processes with
// startConv, waits for both and then reads the tags through the library; the completion test
// sources the script in bash instead of running the program.
const std::string Samples = KT9_SAMPLES_DIR;

class ConvTags : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir.path(name).string(); }
    // Success includes silence: a warning on standard error fails the check even when the exit
    // status is 0. The text of Err goes into the first message because it usually holds the reason
    // for a bad status.
    void expectOk(const test::ConvRun& run, const std::string& what) {
        EXPECT_EQ(run.ExitStatus, 0) << what << ": " << run.Err;
        EXPECT_EQ(run.Err, "") << what;
    }
    // A failure must leave standard output empty, so that a script reading it gets no half result.
    // The last check wants the first newline to be the last character, which means exactly one
    // complete line. With an empty Err both sides of it are npos, so it is the search for message
    // that catches that case; message must therefore not be empty.
    void expectFailure(const test::ConvRun& run, const std::string& message) {
        EXPECT_EQ(run.ExitStatus, 1) << message;
        EXPECT_EQ(run.Out, "") << message;
        EXPECT_NE(run.Err.find(message), std::string::npos) << message << " / " << run.Err;
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
    }
    // Gives the path of the copy, which a test may then edit freely.
    std::string copySample(const std::string& name) {
        return dir.write(name, test::readFileBytes(Samples + "/" + name));
    }
    test::TempDir dir;
};

// HeadSize is a 16-bit field at offsets 4 and 5, low byte first: bytes 30 00 give 48. The file
// must hold at least 6 bytes, since nothing is checked here.
std::size_t headSize(const Bytes& file) {
    return file[4] | (std::size_t{file[5]} << 8);
}

TEST_F(ConvTags, TagListsEveryTagWithItsLengthAndData) {
    // Printable data is listed as quoted text and other data as hex bytes, as VERS shows; a tag of
    // no data is an empty pair of quotes. The columns are compared to the exact space.
    const test::ConvRun run = test::runConv({"tag", Samples + "/tags.kt9"});
    expectOk(run, "tag");
    EXPECT_EQ(run.Out,
              "AUTH    11  \"kt9 samples\"\n"
              "VERS     3  01 17 ff\n"
              "NOTE     0  \"\"\n");
    // A file without tags is no error: the listing is empty and the run succeeds.
    const test::ConvRun none = test::runConv({"tag", Samples + "/plain.kt9"});
    expectOk(none, "no tags");
    EXPECT_EQ(none.Out, "");
}

TEST_F(ConvTags, TagsAreSetAndDeletedInPlaceWithTheRestCopied) {
    const std::string file = copySample("tags.kt9");
    const Bytes before = test::readFileBytes(file);
    // A zero byte and one above 0x7F make sure that data read from a file is taken by length and
    // not as text.
    dir.write("data.bin", {0x00, 0x9C, 'x'});
    // One run mixes a deletion, a replaced value, a value read from a file (after the @) and a new
    // tag. NEW1 holds nine characters, with a quote at each end and a backslash before the last
    // one.
    expectOk(test::runConv({"tag", file, "--delete", "VERS", "--set", "NOTE=now set", "--set",
                            "BLOB=@" + path("data.bin"), "--set", "NEW1=\"quoted\\\""}),
             "edit");
    // NOTE keeps its place although its data changed, and the new tags follow in the order given.
    // The length counts the stored bytes, so NEW1 has 9 although its listing is longer from the
    // added backslashes.
    const test::ConvRun listed = test::runConv({"tag", file});
    EXPECT_EQ(listed.Out,
              "AUTH    11  \"kt9 samples\"\n"
              "NOTE     7  \"now set\"\n"
              "BLOB     3  00 9c 78\n"
              "NEW1     9  \"\\\"quoted\\\\\\\"\"\n");
    // In the sum below, 16 is the header without tags, and each tag takes 6 bytes besides its
    // data: AUTH 6 + 11, NOTE 6 + 7, BLOB 6 + 3 and NEW1 6 + 9, which makes 70.
    const Bytes after = test::readFileBytes(file);
    // The header fields but HeadSize, and everything from the palette on, as they were.
    EXPECT_EQ(headSize(after), 16u + 17 + 13 + 9 + 15);
    // Offsets 6 to 15 are the fixed fields after HeadSize; the tags begin at 16.
    EXPECT_EQ(Bytes(after.begin() + 6, after.begin() + 16),
              Bytes(before.begin() + 6, before.begin() + 16));
    // The two ranges start at different offsets, because the tag area grew from 48 to 70 and moved
    // the palette and the bitmap along with it.
    EXPECT_EQ(Bytes(after.begin() + static_cast<std::ptrdiff_t>(headSize(after)), after.end()),
              Bytes(before.begin() + static_cast<std::ptrdiff_t>(headSize(before)), before.end()));
    // With a tag name the command writes the bare data, with no quotes or newline. The expected
    // string needs its explicit length of 3, since its first byte is zero and would otherwise end
    // it.
    const test::ConvRun data = test::runConv({"tag", file, "BLOB"});
    EXPECT_EQ(data.Out, std::string("\x00\x9C"
                                    "x",
                                    3));
    // Deleting every tag leaves a file of no tag area that shows as before.
    expectOk(test::runConv({"show", file, "--png", path("with.png")}), "show before");
    expectOk(test::runConv({"tag", file, "--delete", "AUTH", "--delete", "NOTE", "--delete", "BLOB",
                            "--delete", "NEW1"}),
             "delete all");
    // With the last tag gone the head shrinks back to the fixed 16 bytes.
    EXPECT_EQ(headSize(test::readFileBytes(file)), 16u);
    expectOk(test::runConv({"show", file, "--png", path("without.png")}), "show after");
    EXPECT_EQ(test::readFileBytes(path("with.png")), test::readFileBytes(path("without.png")));
}

// The names of a file's tags, sorted, as the library reads them.
std::vector<std::string> tagNames(const std::string& file) {
    HeaderInfo info;
    // readInfo gives something true on failure. The name returned then is in no list of outcomes,
    // so a file left half written counts as a lost change.
    if (readInfo(file, info)) return {"(unreadable)"};
    std::vector<std::string> names;
    for (const Tag& tag : info.Tags) names.push_back(tag.Name);
    // The order of tags in the file depends on which process came first; sorting lets one expected
    // list serve both orders.
    std::sort(names.begin(), names.end());
    return names;
}

// The exit status of a process started by startConv, once it ends.
int exitStatusOf(pid_t pid) {
    int status = 0;
    // A process ended by a signal gives -1, which no caller takes for success. Waiting also reaps
    // the child, so a hundred rounds leave no zombies.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Two programs at once on one file: each tag edit reads, changes and replaces
// the file under a lock, and so does a save over it, so neither undoes the
// other's change whichever goes first.
TEST_F(ConvTags, ConcurrentTagEditsAndSavesOfOneFileAllLand) {
    // Whether two processes meet at the critical moment is chance, so one round proves little.
    constexpr unsigned Rounds = 100;
    const std::string file = path("shared.kt9");
    // One line of 80 pixels at 4 bits is 40 bytes, just what the save below declares.
    const std::string raw = dir.write("raw.bin", Bytes(40, 0x11));
    const std::vector<std::string> save{
        "save",         file, "--raw",         raw,  "--mode",  "13", "--stride", "40",
        "--pixel-bits", "4",  "--line-pixels", "80", "--lines", "1",  "--tag",    "SAVE=x"};
    struct Case {
        std::vector<std::string> second;
        std::vector<std::vector<std::string>> outcomes;  // the tags either order leaves
        // The edit starts up to this much later, a little more each round, so
        // that its read and replacement meet a save's replacement, which
        // comes later in a run.
        std::chrono::microseconds spread;
    };
    // Two edits must both survive in either order. A save writes a whole new file, so an edit that
    // came before it may vanish, but SAVE must be there: AAAA alone would mean that the edit put
    // back what it had read before the save.
    const std::vector<Case> cases{
        {{"tag", file, "--set", "BBBB=b"}, {{"AAAA", "BBBB"}}, {}},
        {save, {{"SAVE"}, {"AAAA", "SAVE"}}, std::chrono::milliseconds(6)},
    };
    for (const Case& c : cases) {
        unsigned lost = 0;
        for (unsigned round = 0; round < Rounds; ++round) {
            // A fresh file without tags each round, so that a tag from the round before can't hide
            // a loss.
            dir.write("shared.kt9", test::readFileBytes(Samples + "/plain.kt9"));
            const pid_t second = test::startConv(c.second);
            // For the save the delay grows by 60 microseconds a round, from 0 to 5,940; for the
            // two edits it stays 0.
            std::this_thread::sleep_for(c.spread * round / Rounds);
            const pid_t first = test::startConv({"tag", file, "--set", "AAAA=a"});
            ASSERT_EQ(exitStatusOf(first), 0) << c.second[0] << " round " << round;
            ASSERT_EQ(exitStatusOf(second), 0) << c.second[0] << " round " << round;
            const std::vector<std::string> names = tagNames(file);
            // Losses are counted and not reported one by one, so the final message tells how often
            // the race was lost.
            if (std::find(c.outcomes.begin(), c.outcomes.end(), names) == c.outcomes.end()) ++lost;
        }
        EXPECT_EQ(lost, 0u) << "with " << c.second[0];
    }
}

TEST_F(ConvTags, TagsAReaderCouldNotFindAreRefused) {
    const std::string file = copySample("tags.kt9");
    const Bytes before = test::readFileBytes(file);
    const std::string big(3000, 'n');
    dir.write("big.txt", Bytes(big.begin(), big.end()));
    // A valid picture, so that the saves below can fail only for their tags.
    test::writeRgbaPng(path("in.png"), {2, 1, {0, 0, 0, 255, 255, 255, 255, 255}});
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // NONE is a well-formed name that the file lacks, while NOTES has five characters and is
    // refused as a name; the two get different messages. The reason for a missing file comes from
    // strerror, so the test doesn't depend on the C library's wording.
    const Case cases[] = {
        {{"save", path("out.kt9"), "--picture", path("in.png"), "--tag", "NOTE=" + big, "--tag",
          "AUTH=me"},
         "2048 bytes"},
        {{"save", path("out.kt9"), "--picture", path("in.png"), "--tag", "AUTH=a", "--tag",
          "AUTH=b"},
         "two tags of one name"},
        {{"save", path("out.kt9"), "--picture", path("in.png"), "--tag", "LONGER=a"}, "bad tag"},
        {{"tag", file, "--set", "NOTE=" + big}, "2048 bytes"},
        {{"tag", file, "--set", "NOTE=@" + path("big.txt")}, "larger than 2,048 bytes"},
        {{"tag", file, "--set", "NOTE=@" + path("absent.txt")}, "absent.txt"},
        {{"tag", file, "--delete", "NONE"}, "no tag named NONE"},
        {{"tag", file, "--delete", "NOTES"}, "bad tag name"},
        {{"tag", file, "NOTE", "--set", "AUTH=x"}, "not both"},
        {{"tag", file, "NONE"}, "no tag named NONE"},
        {{"tag", Samples + "/absent.kt9"}, std::strerror(ENOENT)},
    };
    for (const Case& c : cases) expectFailure(test::runConv(c.arguments), c.message);
    // Checked once after all the cases: a refused edit that wrote anything would show here, as
    // would a refused save that left a file.
    EXPECT_EQ(test::readFileBytes(file), before);
    EXPECT_FALSE(fs::exists(dir.path("out.kt9")));
}

TEST_F(ConvTags, InfoDescribesEachFileAndFailsOnADamagedOne) {
    const test::ConvRun run =
        test::runConv({"info", Samples + "/tags.kt9", Samples + "/planar.kt9"});
    expectOk(run, "info");
    EXPECT_EQ(run.Out, Samples +
                           "/tags.kt9\n"
                           "  version      1\n"
                           "  head size    48\n"
                           "  pixel bits   8\n"
                           "  line pixels  16\n"
                           "  lines        4\n"
                           "  size         0 x 0, units 0\n"
                           "  palette      type 1, kind 1, 16 entries\n"
                           "  bitmap       packed, one bitmap\n"
                           "  picture      16 x 4\n"
                           "  display mode 15\n"
                           "  tags         3: AUTH (11 bytes), VERS (3 bytes), NOTE (0 bytes)\n"
                           "  decodes      yes\n" +
                           Samples +
                           "/planar.kt9\n"
                           "  version      1\n"
                           "  head size    16\n"
                           "  pixel bits   4\n"
                           "  line pixels  64\n"
                           "  lines        4\n"
                           "  size         0 x 0, units 0\n"
                           "  palette      type 130, kind 2, 16 entries\n"
                           "  bitmap       planar, one bitmap\n"
                           "  picture      64 x 4\n"
                           "  display mode 13\n"
                           "  tags         0\n"
                           "  decodes      yes\n");

    // Only the end is cut off, so the header still reads and the failure comes from decoding the
    // bitmap.
    const Bytes whole = test::readFileBytes(Samples + "/picture.kt9");
    dir.write("cut.kt9", Bytes(whole.begin(), whole.end() - 40));
    // The good file comes first and the bad ones after it: each still gets its object in the array
    // and each bad one its line of error, while the exit status is 1 for the whole run.
    const test::ConvRun json = test::runConv(
        {"info", "--json", Samples + "/plain.kt9", path("cut.kt9"), path("absent.kt9")});
    EXPECT_EQ(json.ExitStatus, 1);
    EXPECT_EQ(json.Err, "kt9conv: " + path("cut.kt9") + ": file ends early\nkt9conv: " +
                            path("absent.kt9") + ": " + std::strerror(ENOENT) + "\n");
    const std::string plain = "{\"file\": \"" + Samples +
                              "/plain.kt9\", \"version\": 1, \"headSize\": 16, \"pixelBits\": 2, "
                              "\"linePixels\": 32, \"fileLines\": 8, \"size\": {\"horizontal\": 4, "
                              "\"vertical\": 3, \"units\": 1}, "
                              "\"paletteType\": 2, \"paletteKind\": 2, \"palette\": [";
    // One character more than plain, for the bracket that opens the array.
    EXPECT_EQ(json.Out.substr(0, plain.size() + 1), "[" + plain) << json.Out;
    EXPECT_NE(json.Out.find("\"planar\": false, \"bitmapBlocks\": 0, \"width\": 32, \"height\": 8, "
                            "\"defaultMode\": 4, \"tags\": [], "
                            "\"tagAreaTruncated\": false, \"decodes\": true}"),
              std::string::npos)
        << json.Out;
    EXPECT_NE(json.Out.find("\"decodes\": false, \"error\": \"file ends early\"}"),
              std::string::npos)
        << json.Out;
    EXPECT_NE(
        json.Out.find("{\"file\": \"" + path("absent.kt9") +
                      "\", \"decodes\": false, \"error\": \"" + std::strerror(ENOENT) + "\"}]\n"),
        std::string::npos)
        << json.Out;
}

TEST_F(ConvTags, VersionHelpAndAMisspeltCommand) {
    const test::ConvRun version = test::runConv({"--version"});
    expectOk(version, "--version");
    EXPECT_EQ(version.Out, std::string("kt9conv ") + KT9_VERSION + "\n");
    // Two swapped letters are near enough to a command for a suggestion.
    expectFailure(
        test::runConv({"shwo", "x.kt9"}),
        "unknown command \"shwo\"; the commands are show, save, tag and info (did you mean show?)");
    expectFailure(test::runConv({"convert"}),
                  "unknown command \"convert\"; the commands are show, save, tag and info");
    for (const char* command : {"show", "save", "tag", "info"}) {
        const test::ConvRun help = test::runConv({command, "--help"});
        EXPECT_EQ(help.ExitStatus, 0) << command;
        EXPECT_NE(help.Out.find("Usage"), std::string::npos) << command;
    }
}

// The completion script, sourced by a real bash, offers the commands and each one's options.
TEST_F(ConvTags, BashCompletionOffersCommandsAndOptions) {
    const std::string script = std::string(KT9_SOURCE_DIR) + "/tools/kt9conv/kt9conv.bash";
    struct Case {
        std::string words;  // the command line so far, the last word being completed
        std::string expected;
    };
    // The expected words are in sorted order, as the pipeline below puts them, whatever order the
    // script offers them in.
    const Case cases[] = {
        {"kt9conv s", "save show"},
        {"kt9conv i", "info"},
        {"kt9conv save out.kt9 --pi", "--picture --pixel-aspect --pixel-bits"},
        {"kt9conv save out.kt9 --dither ", "floyd-steinberg none"},
        {"kt9conv show x.kt9 --te", "--text"},
        {"kt9conv tag x.kt9 --de", "--delete"},
    };
    for (const Case& c : cases) {
        const std::string line = c.words;
        // Sets up by hand the variables bash gives a completion function. read drops the blank at
        // the end of a line, so an empty word is added for it: the --dither line becomes five
        // words and COMP_CWORD is 4, the empty one.
        const std::string program = "source " + script + "; COMP_LINE='" + line +
                                    "'; read -ra COMP_WORDS <<< \"$COMP_LINE\"; " +
                                    (line.back() == ' ' ? "COMP_WORDS+=(''); " : "") +
                                    "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kt9conv; printf "
                                    "'%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd' '";
        const test::RunOutput out = test::runProgram("/bin/bash", {"-c", program});
        // The status is that of paste, the last command of the pipeline, so a fault in the script
        // shows in the output compared next.
        EXPECT_EQ(out.ExitStatus, 0) << out.Err;
        EXPECT_EQ(out.Out, c.expected + "\n") << c.words;
    }
}

}  // namespace
}  // namespace kt9
