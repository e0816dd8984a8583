// Many files in one kt9conv run: outputs the same as one file a call whatever
// -j, folders taken with -r, failures that stop nothing, --no-clobber, the
// progress a person sees, and Ctrl-C or SIGTERM in the middle of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string Samples = KT9_SAMPLES_DIR;

// "kt9conv: 3 converted, 1 skipped, 2 failed in 0.4 s", its counts taken apart.
struct Summary {
    // A count of -1 means that no summary line was found, so a comparison with an expected count
    // fails. NotStarted begins at 0 instead, because the line leaves that part out when nothing
    // was held back.
    int Converted = -1, Skipped = -1, Failed = -1, NotStarted = 0;
    std::string Stop;  // what stopped the run early, or empty
};

// The pattern is tied to the end of the text, so the summary must be the last line, while failures
// may come before it. From "stopped at the first failure: 1 converted, 0 skipped, 1 failed, 1 not
// started" it gives that Stop text and the counts 1, 0, 1 and 1. Without a reason for stopping,
// the first group is unmatched and Stop becomes empty.
Summary summaryIn(const std::string& err) {
    static const std::regex Line(
        R"(kt9conv: (?:(interrupted by SIG[A-Z]+|stopped at the first failure): )?(\d+) converted, )"
        R"((\d+) skipped, (\d+) failed(?:, (\d+) not started)? in [0-9.]+ s\n$)");
    std::smatch match;
    Summary summary;
    if (!std::regex_search(err, match, Line)) return summary;
    summary.Stop = match[1];
    summary.Converted = std::stoi(match[2]);
    summary.Skipped = std::stoi(match[3]);
    summary.Failed = std::stoi(match[4]);
    if (match[5].matched) summary.NotStarted = std::stoi(match[5]);
    return summary;
}

// Every file under root, as paths relative to it.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> names;
    // The iterator does not go into links to folders by default, and is_directory follows a link,
    // so such links are neither entered nor listed. Anything else is listed, which lets exact
    // comparisons catch stray temporary files.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory order is unspecified. Byte order puts capitals before small letters, so "Shot.kt9"
    // comes before "deeper/clear.kt9" in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Noise, so that colours are reduced and dithered, and no two pictures alike.
test::RgbaPicture noise(unsigned width, unsigned height, unsigned seed, bool transparent) {
    // The same seed gives the same picture on each run. Red is random, green and blue follow the
    // position modulo 256, and alpha is either random or a solid 255.
    std::minstd_rand random(seed);
    test::RgbaPicture picture{width, height, {}};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        picture.Samples.insert(picture.Samples.end(),
                               {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(i),
                                static_cast<std::uint8_t>(i / width),
                                static_cast<std::uint8_t>(transparent ? random() : 255)});
    }
    return picture;
}

// Each test gets its own fixture and so its own folder; inputs, outputs and error files of a test
// live under it and cannot meet those of another.
class ConvBatch : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir.path(name).string(); }

    // A mixed set of pictures under folder: indexed and true colour, with and
    // without transparency, one larger than any display, a JPEG, a GIF and a
    // BMP; gives their names relative to folder.
    std::vector<std::string> makePictures(const std::string& folder) {
        // Makes folder itself as well, so that the pictures can be written at both levels.
        fs::create_directories(dir.path(folder) / "deeper");
        std::vector<std::uint8_t> indices(64 * 40);
        // As 64 is a multiple of 16, each row repeats the 16 colours four times and the picture
        // shows upright stripes.
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i % 16;
        std::vector<Rgb> palette;
        for (std::uint8_t c = 0; c < 16; ++c)
            palette.push_back(
                {static_cast<std::uint8_t>(c * 16), 0, static_cast<std::uint8_t>(255 - c)});
        test::writeIndexedPng(path(folder + "/sixteen.png"), 64, 40, indices, palette);
        test::writeRgbaPng(path(folder + "/screen.png"), noise(320, 200, 1, false));
        test::writeRgbaPng(path(folder + "/deeper/clear.png"), noise(200, 120, 2, true));
        test::writeRgbaPng(path(folder + "/deeper/large.png"), noise(1500, 900, 3, false));
        // These are made from screen.png, so it has to be written first. At 90% they measure 288
        // by 180.
        for (const char* name : {"photo.jpg", "drawn.gif", "old.bmp"}) {
            const test::RunOutput made = test::runProgram(
                "/usr/bin/convert",
                {path(folder + "/screen.png"), "-resize", "90%", path(folder + "/deeper/" + name)});
            EXPECT_EQ(made.ExitStatus, 0) << made.Err;
        }
        // The names stay distinct without their extensions. Two alike would share one .kt9 output,
        // and the counts that tests take from this list would be wrong.
        return {"deeper/clear.png", "deeper/drawn.gif", "deeper/large.png", "deeper/old.bmp",
                "deeper/photo.jpg", "screen.png",       "sixteen.png"};
    }

    // What the one-file form makes of input with the options.
    Bytes oneFile(const std::string& command, const std::string& input,
                  const std::vector<std::string>& options) {
        // Serves as the reference for the batch runs: the same program on one input, with the
        // output named on the command line. The output is at the top of the test's folder, clear
        // of the input and output folders being compared.
        const std::string out = path("one-file.out");
        std::vector<std::string> arguments =
            command == "save" ? std::vector<std::string>{"save", out, "--picture", input}
                              : std::vector<std::string>{"show", input, "--png", out};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const test::ConvRun run = test::runConv(arguments);
        EXPECT_EQ(run.ExitStatus, 0) << input << ": " << run.Err;
        Bytes bytes = test::readFileBytes(out);
        // Removed so that a later call that writes nothing cannot pass off this result as its own,
        // and so that listings of the test's folder do not include it.
        fs::remove(out);
        return bytes;
    }

    test::TempDir dir;
};

// Only the last extension changes and the folder part stays: "deeper/photo.jpg" with ".kt9" gives
// "deeper/photo.kt9".
std::string withExtension(std::string name, const std::string& extension) {
    return fs::path(name).replace_extension(extension).string();
}

TEST_F(ConvBatch, OutputsAreThoseOfOneFileACallWhateverTheThreads) {
    const std::vector<std::string> pictures = makePictures("in");
    struct Case {
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {{}},
        {{"--colours", "16", "--dither", "none"}},
        {{"--mode", "13", "--palette", "standard", "--pixel-aspect", "display", "--tag",
          "AUTH=many"}},
        {{"--fit", "160x100", "--background", "black", "--planar", "--mode", "13"}},
        // Where the reduction's plan would follow the threads it runs on.
        {{"--speed", "7"}},
    };
    for (const Case& c : cases) {
        std::map<std::string, Bytes> expected;
        for (const std::string& picture : pictures)
            expected[withExtension(picture, ".kt9")] =
                oneFile("save", path("in/" + picture), c.options);
        for (const char* jobs : {"1", "3", "8"}) {
            fs::remove_all(dir.path("out"));
            std::vector<std::string> arguments = {"save",      "-r",        "--picture", path("in"),
                                                  "--out-dir", path("out"), "-j",        jobs};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const test::ConvRun run = test::runConv(arguments);
            EXPECT_EQ(run.ExitStatus, 0) << run.Err;
            const Summary summary = summaryIn(run.Err);
            EXPECT_EQ(summary.Converted, static_cast<int>(pictures.size())) << run.Err;
            EXPECT_EQ(summary.Failed, 0);
            std::vector<std::string> names;
            for (const auto& [name, bytes] : expected) {
                names.push_back(name);
                EXPECT_EQ(test::readFileBytes(dir.path("out") / name), bytes)
                    << name << " -j " << jobs << " " << c.options.size();
            }
            EXPECT_EQ(filesUnder(dir.path("out")), names);
        }
    }

    // And back to PNG, the shows of the many KT9 files made above.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--mode", "13"}}) {
        std::map<std::string, Bytes> expected;
        for (const std::string& name : filesUnder(dir.path("out")))
            expected[withExtension(name, ".png")] = oneFile("show", path("out/" + name), options);
        for (const char* jobs : {"1", "8"}) {
            fs::remove_all(dir.path("png"));
            std::vector<std::string> arguments = {"show",      "-r",        path("out"), "--png",
                                                  "--out-dir", path("png"), "-j",        jobs};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const test::ConvRun run = test::runConv(arguments);
            EXPECT_EQ(run.ExitStatus, 0) << run.Err;
            for (const auto& [name, bytes] : expected)
                EXPECT_EQ(test::readFileBytes(dir.path("png") / name), bytes)
                    << name << " -j " << jobs;
            EXPECT_EQ(filesUnder(dir.path("png")).size(), expected.size());
        }
    }
}

// Files given one by one go straight into the folder; folders keep their
// sub-folders; what is no picture by its name, links to folders and the
// output folder itself are not taken from a folder.
TEST_F(ConvBatch, FoldersAreMirroredAndFilesGoStraightIn) {
    makePictures("in");
    fs::create_directories(dir.path("other/sub"));
    // The capitals in the extension show that a picture is recognised by its name regardless of
    // case.
    fs::copy_file(dir.path("in/screen.png"), dir.path("other/sub/Shot.PNG"));
    dir.write("in/notes.txt", Bytes{'h', 'i'});
    // A KT9 file is no picture to save, so the first run must pass it over, but the show run
    // further down must take it.
    dir.write("in/deeper/picture.kt9", test::readFileBytes(Samples + "/picture.kt9"));
    // If the link were followed, other/sub/Shot.PNG would appear a second time in the outputs,
    // under linked/sub.
    fs::create_directory_symlink(dir.path("other"), dir.path("in/linked"));
    // An output folder inside an input folder, with a picture in it already.
    fs::create_directories(dir.path("in/kt9"));
    // Were the output folder searched too, this picture would give kt9/old.kt9 in the output. The
    // list below has only old.png itself, untouched.
    fs::copy_file(dir.path("in/sixteen.png"), dir.path("in/kt9/old.png"));

    // Shot.PNG is named directly, so its output is Shot.kt9 at the top, without other/sub. The
    // pictures found through the folder keep their place below it, as deeper/clear.kt9 does.
    const test::ConvRun run = test::runConv({"save", "--picture", path("other/sub/Shot.PNG"),
                                             path("in"), "-r", "--out-dir", path("in/kt9")});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(filesUnder(dir.path("in/kt9")),
              (std::vector<std::string>{"Shot.kt9", "deeper/clear.kt9", "deeper/drawn.kt9",
                                        "deeper/large.kt9", "deeper/old.kt9", "deeper/photo.kt9",
                                        "old.png", "screen.kt9", "sixteen.kt9"}))
        << run.Err;
    // Shot.PNG is a copy of screen.png, so equal bytes also show that the input's name and place
    // do not enter the output.
    EXPECT_EQ(test::readFileBytes(dir.path("in/kt9/Shot.kt9")),
              oneFile("save", path("in/screen.png"), {}));
    // Seven pictures from the folder and the one named directly.
    EXPECT_EQ(summaryIn(run.Err).Converted, 8) << run.Err;

    // This time in/kt9 is an ordinary sub-folder, since the output goes elsewhere. Its eight files
    // are shown along with deeper/picture.kt9, while the PNG files and the notes are passed over.
    const test::ConvRun shown =
        test::runConv({"show", "-r", path("in"), "--png", "--out-dir", path("png")});
    EXPECT_EQ(shown.ExitStatus, 0) << shown.Err;
    std::vector<std::string> expected = {"deeper/picture.png"};
    for (const char* name : {"Shot", "deeper/clear", "deeper/drawn", "deeper/large", "deeper/old",
                             "deeper/photo", "screen", "sixteen"})
        expected.push_back(std::string("kt9/") + name + ".png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesUnder(dir.path("png")), expected) << shown.Err;
}

// The extensions that the manual page says -r takes from a folder, read from its source.
std::vector<std::string> extensionsTheManualNames() {
    const Bytes page = test::readFileBytes(std::string(KT9_SOURCE_DIR) + "/docs/man/kt9conv.1.in");
    const std::string text(page.begin(), page.end());
    const std::string from = "these extensions are taken, in any case:";
    const std::size_t begin = text.find(from);
    const std::size_t end = text.find("\nfor\n.BR save", begin);
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    const std::string list = text.substr(begin + from.size(), end - begin - from.size());
    static const std::regex Extension(R"((^|\s)(\.[a-z]+))");
    std::vector<std::string> extensions;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), Extension);
         it != std::sregex_iterator(); ++it)
        extensions.push_back((*it)[2]);
    return extensions;
}

// From a folder of pictures named with every extension pictures go by, -r
// takes exactly those the manual page lists: the content, not the name, says
// what a picture is, so each is the same PNG.
TEST_F(ConvBatch, AFolderGivesExactlyTheExtensionsTheManualLists) {
    const std::vector<std::string> listed = extensionsTheManualNames();
    ASSERT_GE(listed.size(), 8u);
    const std::vector<std::string> candidates = {
        ".png", ".apng", ".jpg", ".jpeg", ".jpe",  ".jfif", ".gif",  ".bmp", ".dib", ".ico",
        ".cur", ".webp", ".tif", ".tiff", ".heic", ".heif", ".avif", ".jxl", ".pnm", ".pbm",
        ".pgm", ".ppm",  ".pam", ".pfm",  ".tga",  ".svg",  ".psd",  ".txt", ".kt9", ""};
    fs::create_directories(dir.path("in"));
    test::writeRgbaPng(path("picture.png"), noise(16, 8, 4, false));
    for (const std::string& extension : candidates) {
        std::string upper = extension;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        const std::string stem = extension.empty() ? "none" : extension.substr(1);
        fs::copy_file(dir.path("picture.png"), dir.path("in/" + stem + upper));
    }
    std::vector<std::string> expected;
    for (const std::string& extension : listed) {
        ASSERT_NE(std::find(candidates.begin(), candidates.end(), extension), candidates.end())
            << extension << " is listed: name it among the candidates";
        expected.push_back(extension.substr(1) + ".kt9");
    }
    std::sort(expected.begin(), expected.end());

    const test::ConvRun run =
        test::runConv({"save", "--picture", path("in"), "-r", "--out-dir", path("out")});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(filesUnder(dir.path("out")), expected) << run.Err;
}

// The threads kt9conv starts with arguments, OMP_NUM_THREADS set to threads
// (or left unset where empty), counted by strace.
std::size_t threadsStarted(const std::vector<std::string>& arguments, const std::string& threads,
                           const fs::path& trace) {
    std::vector<std::string> traced = {
        "-f", "-qq",          "-e", "trace=clone,clone3",         "-e", "signal=none",
        "-o", trace.string(), "-E", "ASAN_OPTIONS=detect_leaks=0"};
    if (!threads.empty())
        traced.insert(traced.end(), {"-E", "OMP_NUM_THREADS=" + threads});
    else
        traced.insert(traced.end(), {"-E", "OMP_NUM_THREADS"});
    traced.push_back(KT9CONV_PATH);
    traced.insert(traced.end(), arguments.begin(), arguments.end());
    const test::RunOutput out = test::runProgram("/usr/bin/strace", traced);
    EXPECT_EQ(out.ExitStatus, 0) << out.Err;
    const Bytes bytes = test::readFileBytes(trace);
    const std::string text(bytes.begin(), bytes.end());
    static const std::regex Start(R"(clone3?\()");
    return static_cast<std::size_t>(std::distance(
        std::sregex_iterator(text.begin(), text.end(), Start), std::sregex_iterator()));
}

// A picture's colours are reduced on as many threads as the user's
// OMP_NUM_THREADS says; unset, on a few for one picture and on the importing
// thread alone in a batch, whose own threads keep the cores busy.
TEST_F(ConvBatch, ColoursAreReducedOnTheThreadsTheUserOrTheBatchGives) {
    test::writeRgbaPng(path("a.png"), noise(320, 200, 5, false));
    test::writeRgbaPng(path("b.png"), noise(320, 200, 6, false));
    const fs::path trace = dir.path("trace.txt");
    const std::vector<std::string> one = {"save", path("a.kt9"), "--picture", path("a.png")};
    const std::size_t two = threadsStarted(one, "2", trace);
    EXPECT_EQ(threadsStarted(one, "5", trace), two + 3);
    EXPECT_GT(threadsStarted(one, "", trace), two);

    std::vector<std::string> batch = {"save",      "--picture", path("a.png"), path("b.png"),
                                      "--out-dir", path("out"), "-j",          "2"};
    const std::size_t alone = threadsStarted(batch, "1", trace);
    fs::remove_all(dir.path("out"));
    EXPECT_EQ(threadsStarted(batch, "", trace), alone);
    fs::remove_all(dir.path("out"));
    // Each of the two workers' reductions starts two threads more.
    EXPECT_EQ(threadsStarted(batch, "3", trace), alone + 4);
    EXPECT_EQ(test::readFileBytes(dir.path("out/a.kt9")), test::readFileBytes(dir.path("a.kt9")));
}

// Each failure is one line naming its file and the cause; the others are
// converted all the same, and the exit status is 1.
TEST_F(ConvBatch, FailuresAreReportedOneLineEachAndTheRestGoOn) {
    makePictures("in");
    // The eight-byte PNG signature is right but the data stops just after it, so the file is
    // recognised by its content and fails only when it is loaded.
    dir.write("in/broken.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    dir.write("in/text.gif", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F'});
    // Both screen.png and screen.gif would become screen.kt9. The one given first gets the name,
    // and the other must fail rather than overwrite it.
    fs::copy_file(dir.path("in/screen.png"), dir.path("in/screen.gif"));
    fs::create_directories(dir.path("folder"));
    const test::ConvRun run = test::runConv(
        {"save", "--picture", path("in/broken.png"), path("in/screen.png"), path("in/text.gif"),
         path("in/screen.gif"), path("folder"), path("missing.png"), path("in/sixteen.png"),
         "--out-dir", path("out"), "-j", "4"});
    EXPECT_EQ(run.ExitStatus, 1);
    // For the broken PNG only the start of the line is compared, because the rest is not wording
    // fixed by this test. The missing file's text is the system's own for a file that does not
    // exist.
    const std::vector<std::string> causes = {
        path("in/broken.png") + ": ",
        path("in/text.gif") + ": not a picture of a format kt9conv takes",
        path("in/screen.gif") + ": its output " + path("out/screen.kt9") + " is made from " +
            path("in/screen.png"),
        path("folder") + ": a folder: give -r",
        path("missing.png") + ": No such file or directory",
    };
    // The newline put in front lets one search demand the start of a line, for the first line of
    // the output as well.
    for (const std::string& cause : causes)
        EXPECT_NE(("\n" + run.Err).find("\nkt9conv: " + cause), std::string::npos) << cause << "\n"
                                                                                   << run.Err;
    // Five failures and the summary. A cause spread over several lines would raise the count.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 6) << run.Err;
    const Summary summary = summaryIn(run.Err);
    EXPECT_EQ(summary.Converted, 2) << run.Err;
    EXPECT_EQ(summary.Failed, 5);
    EXPECT_EQ(filesUnder(dir.path("out")), (std::vector<std::string>{"screen.kt9", "sixteen.kt9"}));
    EXPECT_EQ(test::readFileBytes(dir.path("out/sixteen.kt9")),
              oneFile("save", path("in/sixteen.png"), {}));

    // --fail-fast on one thread: nothing after the first failure is started.
    const test::ConvRun fast = test::runConv({"save", "--picture", path("in/screen.png"),
                                              path("in/text.gif"), path("in/sixteen.png"),
                                              "--out-dir", path("fast"), "-j", "1", "--fail-fast"});
    EXPECT_EQ(fast.ExitStatus, 1);
    const Summary stopped = summaryIn(fast.Err);
    EXPECT_EQ(stopped.Stop, "stopped at the first failure") << fast.Err;
    EXPECT_EQ(stopped.Converted, 1);
    EXPECT_EQ(stopped.Failed, 1);
    EXPECT_EQ(stopped.NotStarted, 1);
    EXPECT_EQ(filesUnder(dir.path("fast")), (std::vector<std::string>{"screen.kt9"}));
}

// Inputs whose outputs are one file: the first that converts makes it, and
// only the inputs after it are told that it is made from that one; an input
// that failed before it is never named as what the output is made from.
TEST_F(ConvBatch, AnOutputSharedByInputsIsMadeFromTheFirstThatConverts) {
    makePictures("in");
    dir.write("in/screen.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0});
    fs::copy_file(dir.path("in/screen.png"), dir.path("in/screen.tif"));
    const test::ConvRun run =
        test::runConv({"save", "--picture", path("in/screen.gif"), path("in/screen.png"),
                       path("in/screen.tif"), "--out-dir", path("out"), "-j", "4"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_NE(run.Err.find("kt9conv: " + path("in/screen.gif") + ": the GIF is cut short"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(
        run.Err.find("kt9conv: " + path("in/screen.tif") + ": its output " +
                     path("out/screen.kt9") + " is made from " + path("in/screen.png") + "\n"),
        std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("made from " + path("in/screen.gif")), std::string::npos) << run.Err;
    const Summary summary = summaryIn(run.Err);
    EXPECT_EQ(summary.Converted, 1) << run.Err;
    EXPECT_EQ(summary.Failed, 2);
    EXPECT_EQ(test::readFileBytes(dir.path("out/screen.kt9")),
              oneFile("save", path("in/screen.png"), {}));
}

// Pictures failing at once on many threads each get their own cause, though
// libvips keeps one error buffer for the process: cut GIFs, TIFFs and WebPs,
// each told by the loader of its own kind (a TIFF's names its file).
TEST_F(ConvBatch, FailuresOnManyThreadsAtOnceEachNameTheirOwnCause) {
    makePictures("made");
    const struct {
        const char* extension;
        std::size_t kept;  // bytes of the whole picture left
        const char* cause;
    } kinds[] = {{"gif", 600, "the GIF is cut short"},
                 {"tif", 3000, "the TIFF is cut short"},
                 {"webp", 500, "the WebP is cut short"}};
    constexpr int EachKind = 12;
    fs::create_directories(dir.path("in"));
    for (const auto& kind : kinds) {
        const std::string whole = path(std::string("whole.") + kind.extension);
        const test::RunOutput made =
            test::runProgram("/usr/bin/convert", {path("made/screen.png"), whole});
        ASSERT_EQ(made.ExitStatus, 0) << made.Err;
        Bytes cut = test::readFileBytes(whole);
        ASSERT_GT(cut.size(), kind.kept);
        cut.resize(kind.kept);
        for (int i = 0; i < EachKind; ++i)
            dir.write(
                "in/" + std::string(kind.extension) + std::to_string(i) + "." + kind.extension,
                cut);
    }
    const test::ConvRun run = test::runConv(
        {"save", "--picture", path("in"), "-r", "--out-dir", path("out"), "-j", "12"});
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(summaryIn(run.Err).Failed, 3 * EachKind) << run.Err;
    for (const auto& kind : kinds) {
        for (int i = 0; i < EachKind; ++i) {
            const std::string name = path("in/" + std::string(kind.extension) + std::to_string(i) +
                                          "." + kind.extension);
            const std::size_t at = run.Err.find("kt9conv: " + name + ": ");
            ASSERT_NE(at, std::string::npos) << name << "\n" << run.Err;
            const std::string line = run.Err.substr(at, run.Err.find('\n', at) - at);
            const std::string cause = ": " + std::string(kind.cause);
            EXPECT_NE(line.find(cause, name.size()), std::string::npos) << line;
        }
    }
}

// --no-clobber keeps what is there and skips its input; without it an
// output is replaced whole, its permissions kept, as by the one-file form.
TEST_F(ConvBatch, ExistingOutputsAreReplacedOrWithNoClobberKept) {
    makePictures("in");
    const Bytes old = {'o', 'l', 'd'};
    fs::create_directories(dir.path("out"));
    dir.write("out/screen.kt9", old);
    // Read and write for the owner only, which differs from the usual permissions of a new file,
    // so a replacement that did not carry them over would show.
    fs::permissions(dir.path("out/screen.kt9"), fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::string> arguments = {
        "save",      "--picture", path("in/screen.png"), path("in/sixteen.png"),
        "--out-dir", path("out")};
    std::vector<std::string> keeping = arguments;
    keeping.push_back("--no-clobber");
    const test::ConvRun kept = test::runConv(keeping);
    // A skipped input is not a failure, so the exit status stays 0.
    EXPECT_EQ(kept.ExitStatus, 0) << kept.Err;
    EXPECT_EQ(test::readFileBytes(dir.path("out/screen.kt9")), old);
    const Summary summary = summaryIn(kept.Err);
    EXPECT_EQ(summary.Converted, 1) << kept.Err;
    EXPECT_EQ(summary.Skipped, 1);

    // The same arguments without the option. Both outputs exist by now, one old and one made by
    // the run before, and both count as converted.
    const test::ConvRun replaced = test::runConv(arguments);
    EXPECT_EQ(replaced.ExitStatus, 0) << replaced.Err;
    EXPECT_EQ(summaryIn(replaced.Err).Converted, 2) << replaced.Err;
    EXPECT_EQ(test::readFileBytes(dir.path("out/screen.kt9")),
              oneFile("save", path("in/screen.png"), {}));
    EXPECT_EQ(fs::status(dir.path("out/screen.kt9")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // Replacing must leave neither a temporary file nor a backup beside the outputs.
    EXPECT_EQ(filesUnder(dir.path("out")), (std::vector<std::string>{"screen.kt9", "sixteen.kt9"}));
}

// --no-clobber keeps a file that appears at the output's name while its
// picture is being converted. The output's folder is made only once the name
// was found free, so a file made as soon as the folder appears lands between
// that check and the output's placing.
TEST_F(ConvBatch, NoClobberKeepsAFileThatAppearsWhileItsPictureIsConverted) {
    test::writeRgbaPng(path("in.png"), noise(640, 400, 7, false));  // a fifth of a second
    const std::string theirs = "another program's file";
    constexpr int Rounds = 8;
    int raced = 0;
    for (int round = 0; round < Rounds; ++round) {
        const fs::path out = dir.path("out" + std::to_string(round));
        auto running = std::async(std::launch::async, [&] {
            return test::runConv(
                {"save", "--picture", path("in.png"), "--out-dir", out.string(), "--no-clobber"});
        });
        while (!fs::exists(out) &&
               running.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const int fd = ::open((out / "in.kt9").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, theirs.data(), theirs.size()), ssize_t(theirs.size()));
            ::close(fd);
        }
        const test::ConvRun run = running.get();
        if (fd < 0) continue;  // the picture was placed first: no race this round
        ++raced;
        EXPECT_EQ(run.ExitStatus, 0) << run.Err;
        const Summary summary = summaryIn(run.Err);
        EXPECT_EQ(summary.Converted, 0) << run.Err;
        EXPECT_EQ(summary.Skipped, 1) << run.Err;
        const Bytes now = test::readFileBytes(out / "in.kt9");
        EXPECT_EQ(std::string(now.begin(), now.end()), theirs) << "replaced in round " << round;
        EXPECT_EQ(filesUnder(out), (std::vector<std::string>{"in.kt9"}));
    }
    EXPECT_GT(raced, 0) << "every conversion was over before its folder was seen";
}

// A batch flushes each output before it takes its name, and each folder
// once, when its outputs are done, before it reports them converted, and
// with them each folder it made a folder in; what show makes is flushed not
// at all.
TEST_F(ConvBatch, EachSavedOutputAndEachOfItsFoldersIsFlushedOnce) {
    std::vector<std::uint8_t> indices(16 * 8);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i % 4;
    const std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (const char* name : {"in/a/1.png", "in/a/2.png", "in/a/3.png", "in/b/4.png", "in/5.png"}) {
        fs::create_directories(dir.path(name).parent_path());
        test::writeIndexedPng(path(name), 16, 8, indices, palette);
    }
    fs::create_directories(dir.path("kept"));
    for (const char* name : {"1.kt9", "2.kt9", "3.kt9"})
        dir.write(std::string("kept/") + name, {1});
    struct Case {
        std::vector<std::string> arguments;
        std::size_t files;                 // flushes of outputs
        std::vector<std::string> folders;  // each flushed once
    };
    const Case cases[] = {
        {{"save", "--picture", path("in"), "-r", "--out-dir", path("out"), "-j", "3"},
         5,
         {dir.path("").parent_path().string(), path("out"), path("out/a"), path("out/b")}},
        {{"save", "--picture", path("in/a"), "-r", "--out-dir", path("kept"), "--no-clobber"},
         0,
         {}},
        {{"show", "-r", path("out"), "--png", "--out-dir", path("shown")}, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> traced = {"-f",
                                           "-qq",
                                           "-y",
                                           "-E",
                                           "ASAN_OPTIONS=detect_leaks=0",
                                           "-e",
                                           "trace=fsync,fdatasync",
                                           "-o",
                                           path("trace.txt"),
                                           KT9CONV_PATH};
        traced.insert(traced.end(), c.arguments.begin(), c.arguments.end());
        const test::RunOutput run = test::runProgram("/usr/bin/strace", traced);
        ASSERT_EQ(run.ExitStatus, 0) << run.Err;
        std::map<std::string, std::size_t> folders;
        std::size_t files = 0;
        std::ifstream trace(path("trace.txt"));
        // A call, or its end after another thread's ("<... fsync resumed>").
        static const std::regex Flush(R"(f(?:data)?sync\(\d+<([^>]*)>)");
        for (std::string line; std::getline(trace, line);) {
            if (line.find(" resumed>") != std::string::npos) continue;
            std::smatch match;
            ASSERT_TRUE(std::regex_search(line, match, Flush)) << line;
            if (fs::is_directory(match[1].str())) {
                ++folders[match[1].str()];
            } else {
                ++files;
            }
        }
        std::map<std::string, std::size_t> expected;
        for (const std::string& folder : c.folders) expected[folder] = 1;
        EXPECT_EQ(files, c.files) << c.arguments[2];
        EXPECT_EQ(folders, expected) << c.arguments[2];
    }
}

// The forms that cannot be meant, refused before anything is written.
TEST_F(ConvBatch, ManyInputsNeedAnOutputFolder) {
    makePictures("in");
    const std::string kt9 = Samples + "/picture.kt9";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each row pairs a command line with the start of the one message it must give. A refusal has
    // to come while the arguments are being read, before any input is converted.
    const Case cases[] = {
        {{"save", "--picture", path("in/screen.png"), path("in/sixteen.png"), path("o.kt9")},
         "several pictures need --out-dir DIR"},
        {{"save", "--picture", path("in/screen.png"), path("in/sixteen.png")},
         path("in/sixteen.png") +
             ": a picture, kept as it is: to save many pictures give --out-dir DIR"},
        {{"save", "--picture", path("in/screen.png")}, "save needs OUT.kt9, or --out-dir DIR"},
        {{"save", path("o.kt9"), "--picture", path("in/screen.png"), "-r"},
         "--recursive goes with --out-dir"},
        {{"save", "--picture", path("in"), "--out-dir", path("o"), "-j", "0"}, "-j takes 1 to 256"},
        {{"save", "--picture", path("in"), "--out-dir", path("o"), "-j", "many"},
         "-j takes a number"},
        {{"save", "--raw", path("in/screen.png"), "--out-dir", path("o")},
         "--out-dir goes with --picture, not --raw"},
        {{"show", kt9, kt9, "--png", path("o.png")}, "several KT9 files need --out-dir DIR"},
        {{"show", kt9, "--png"}, "--png needs a file, or --out-dir DIR"},
        {{"show", kt9, "--out-dir", path("o")}, "--out-dir takes PNG pictures: give --png"},
        {{"show", kt9, "--png", "--text", "--out-dir", path("o")},
         "--out-dir takes PNG pictures: give --png, not --raw or --text"},
        {{"show", kt9, "--png", "--out-dir", path("o"), "--mode", "3"},
         "--png needs a graphics mode (4 to 15)"},
        {{"show", kt9, "--png", path("o.png"), "--no-clobber"}, "--no-clobber goes with --out-dir"},
        {{"save", "--picture", path("in"), "--out-dir", path("o"), "--fail-fast", "--keep-going"},
         "--fail-fast excludes --keep-going"},
    };
    for (const Case& c : cases) {
        const test::ConvRun run = test::runConv(c.arguments);
        EXPECT_EQ(run.ExitStatus, 1) << c.message;
        // Searching backwards from position 0 can match only at the very start, so this tests how
        // the output begins.
        EXPECT_EQ(run.Err.rfind("kt9conv: " + c.message, 0), 0u) << run.Err;
        // Only the message is printed: a refused command has no summary line.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    }
    // Lists the whole folder of the test, so a file made under any of the refused output names
    // would raise the count above the seven inputs.
    EXPECT_EQ(filesUnder(dir.path("")).size(), 7u) << "only the pictures made";
    // With several pictures and no output folder, the last name stands where an output file could
    // be meant. Bytes 1 to 3 of a PNG file spell its name, so this shows that the input was not
    // overwritten.
    const Bytes sixteen = test::readFileBytes(dir.path("in/sixteen.png"));
    EXPECT_EQ(Bytes(sixteen.begin() + 1, sixteen.begin() + 4), (Bytes{'P', 'N', 'G'}));
}

// Replaces the (forked) process with kt9conv on the arguments.
[[noreturn]] void execConv(const std::vector<std::string>& arguments) {
    // execv wants pointers to writable characters, so they are taken from copies. The copies must
    // live until the call, as argv only points into them.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv = {const_cast<char*>(KT9CONV_PATH)};
    for (std::string& argument : copies) argv.push_back(argument.data());
    // The list must end in a null pointer. execv returns only if it fails; _exit then ends the
    // child at once, without running the exit handlers it shares with the test program.
    argv.push_back(nullptr);
    ::execv(KT9CONV_PATH, argv.data());
    ::_exit(127);
}

// Starts kt9conv with standard error going to the file; gives its pid.
pid_t startConvInto(const std::vector<std::string>& arguments, const std::string& errors) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        // Truncated at each start, so that a repeated run does not leave its summary behind the
        // one before.
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        execConv(arguments);
    }
    return pid;
}

// Ctrl-C or SIGTERM in the middle: the pictures under way are finished, no
// other is started, no temporary file is left, the summary so far is
// printed, and the process ends by the signal, as the shell expects.
TEST_F(ConvBatch, AStopBySignalLeavesWholeOutputsAndTheSummary) {
    constexpr int Pictures = 40;
    fs::create_directories(dir.path("in"));
    test::writeRgbaPng(path("in/p0.png"), noise(1600, 1200, 7, false));
    // All inputs are copies of one picture, so a single reference output, made just below, is
    // enough to judge whichever of them were finished.
    for (int i = 1; i < Pictures; ++i)
        fs::copy_file(dir.path("in/p0.png"), dir.path("in/p" + std::to_string(i) + ".png"));
    const Bytes whole = oneFile("save", path("in/p0.png"), {});
    std::minstd_rand random(21);
    // The wait has to be long enough for the program to start and short enough that pictures are
    // still waiting. Varying it lets the signal arrive at different stages of the work.
    std::uniform_int_distribution<int> delay(150, 700);
    for (const int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        fs::remove_all(dir.path("out"));
        // Made here because the old output has to be in place before the run starts.
        fs::create_directories(dir.path("out"));
        // An output there already, to be replaced.
        dir.write("out/p3.kt9", Bytes{'o', 'l', 'd'});
        const pid_t pid = startConvInto(
            {"save", "-r", "--picture", path("in"), "--out-dir", path("out"), "-j", "3"},
            path("errors.txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The process must be ended by the signal itself. An ordinary exit, even with a status
        // such as 130, would not satisfy this.
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        const Bytes errors = test::readFileBytes(path("errors.txt"));
        const Summary summary = summaryIn({errors.begin(), errors.end()});
        EXPECT_EQ(summary.Stop,
                  signal == SIGINT ? "interrupted by SIGINT" : "interrupted by SIGTERM")
            << std::string(errors.begin(), errors.end());
        EXPECT_EQ(summary.Failed, 0);
        // Guards the test's own premise: if the pictures were all done before the signal came, the
        // run would prove nothing about stopping.
        EXPECT_GT(summary.NotStarted, 0) << "the run ended before the signal";
        // Pictures under way at the signal are finished and count as converted, so with no
        // failures the two numbers must make up all 40.
        EXPECT_EQ(summary.Converted + summary.NotStarted, Pictures);
        // Every file there is a whole output, or the old one; nothing else.
        int made = 0;
        for (const std::string& name : filesUnder(dir.path("out"))) {
            // The whole name has to match, so a temporary name with anything before or after the
            // usual form is caught here.
            EXPECT_TRUE(std::regex_match(name, std::regex(R"(p\d+\.kt9)"))) << name;
            const Bytes bytes = test::readFileBytes(dir.path("out") / name);
            if (bytes == whole) {
                ++made;
            } else {
                // A file that is not a whole new output can only be the old p3.kt9, still complete
                // because its replacement had not been put in place. A half-written file fails
                // both checks.
                EXPECT_EQ(name, "p3.kt9");
                EXPECT_EQ(bytes, (Bytes{'o', 'l', 'd'}));
            }
        }
        // The summary must agree with the disk: an old p3.kt9 is not counted as made, a replaced
        // one is.
        EXPECT_EQ(made, summary.Converted);
    }
}

// On a pipe nothing but failures and the last line, unless -v; on a
// terminal the progress line is redrawn in place and cleared at the end.
TEST_F(ConvBatch, TheProgressLineIsForATerminalOrForVerbose) {
    // The patterns below contain 200 as plain text, so they have to change along with this number.
    // There must be enough pictures for the run to last long enough to show progress.
    constexpr int Pictures = 200;
    fs::create_directories(dir.path("in"));
    std::vector<std::uint8_t> indices(320 * 200);
    // As 320 is not a multiple of 7, each row starts at a different colour and the stripes lean.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i % 7;
    test::writeIndexedPng(
        path("in/p0.png"), 320, 200, indices,
        {{0, 0, 0}, {9, 9, 9}, {90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {1, 2, 3}, {255, 255, 255}});
    for (int i = 1; i < Pictures; ++i)
        fs::copy_file(dir.path("in/p0.png"), dir.path("in/p" + std::to_string(i) + ".png"));
    const std::vector<std::string> arguments = {"save",      "-r",        "--picture", path("in"),
                                                "--out-dir", path("out"), "-j",        "1"};
    const test::ConvRun piped = test::runConv(arguments);
    EXPECT_EQ(piped.ExitStatus, 0);
    // The only line is the summary, since nothing fails and the output is not a terminal.
    EXPECT_EQ(std::count(piped.Err.begin(), piped.Err.end(), '\n'), 1) << piped.Err;
    EXPECT_EQ(summaryIn(piped.Err).Converted, Pictures) << piped.Err;

    // This run and the one on the terminal find the outputs already there and replace them, so
    // each still reports 200 converted.
    std::vector<std::string> verbose = arguments;
    verbose.push_back("-v");
    const test::ConvRun told = test::runConv(verbose);
    EXPECT_EQ(summaryIn(told.Err).Converted, Pictures) << told.Err;
    // A line at the start, then one a second.
    EXPECT_EQ(told.Err.rfind("kt9conv: 0/200 done\n", 0), 0u) << told.Err;
    const std::regex Progress(R"(kt9conv: (\d+)/200 done, [0-9.]+ a second, \d+ s left\n)");
    const auto lines = std::distance(
        std::sregex_iterator(told.Err.begin(), told.Err.end(), Progress), std::sregex_iterator());
    // The count follows the time taken, whatever the machine's speed: a run of 3.4 seconds must
    // have at least 2 such lines. One is allowed for, as starting and finishing take part of the
    // measured time.
    EXPECT_GE(lines, static_cast<long>(told.Seconds) - 1) << told.Seconds << " s:\n" << told.Err;
    // The two others are the opening "0/200 done" and the summary, so no line of another form may
    // appear.
    EXPECT_EQ(std::count(told.Err.begin(), told.Err.end(), '\n'), lines + 2) << told.Err;

    // The same on a terminal.
    int terminal = -1;
    // The child gets a new terminal as its standard input, output and error, and the parent holds
    // the other end, from which it reads what would be on the screen.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execConv(arguments);
    }
    std::string screen;
    char buffer[4096];
    // Reading must come before waiting, or the child could block once the terminal's buffer is
    // full. On Linux the read fails when the child has closed its end, so any result that is not
    // positive ends the loop.
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(got));
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    // The carriage return goes back to the start of the line, and the sequence ESC [K clears what
    // a longer text before it left to the right.
    EXPECT_EQ(screen.rfind("\rkt9conv: 0/200 done\x1b[K", 0), 0u) << screen;
    EXPECT_TRUE(
        std::regex_search(screen, std::regex(R"(\rkt9conv: \d+/200 done, [0-9.]+ a second, )"
                                             R"(\d+ s left\x1b\[K)")))
        << screen;
    // The first newline has to be the last character, so the progress was redrawn with carriage
    // returns alone. The terminal turns that newline into a carriage return and newline, which is
    // why the summary is matched by a pattern of its own below instead of by summaryIn.
    EXPECT_EQ(screen.find('\n'), screen.size() - 1) << "one line, redrawn in place: " << screen;
    // The last line: the progress line cleared, then the summary.
    EXPECT_TRUE(std::regex_search(
        screen,
        std::regex("\r\x1b\\[Kkt9conv: 200 converted, 0 skipped, 0 failed in [0-9.]+ s\r\n$")))
        << screen;
}

}  // namespace
}  // namespace kt9
