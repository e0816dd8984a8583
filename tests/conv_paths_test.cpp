// kt9conv and the paths people give it: "-", devices, FIFOs, symlinks, modes,
// read-only files, long names, signals, and inputs that never end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Built before Picture, which is made from it: within one source file, globals are initialized in
// the order they are written. The samples are read and never written; a test that edits one works
// on a copy in its own folder.
const std::string Samples = KT9_SAMPLES_DIR;
const std::string Picture = Samples + "/picture.kt9";

// Copies by iterators, so zero bytes inside a PNG do not cut the text short. It lets file bytes be
// compared with what a run left in Out or Err, which are strings.
std::string textOf(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// GoogleTest makes a new fixture object for each test, so the files one test leaves in dir, such
// as reference.png, are not there for the next one to rely on.
class ConvPaths : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir.path(name).string(); }
    // Success here is exit status 0 and an empty standard error, so even a warning fails the
    // check. The EXPECT macros let the test go on afterwards; what tells its runs apart in the
    // report.
    void expectOk(const test::ConvRun& run, const std::string& what) {
        EXPECT_EQ(run.ExitStatus, 0) << what << ": " << run.Err;
        EXPECT_EQ(run.Err, "") << what;
    }
    // The PNG kt9conv writes of the sample to a regular file, to hold the others against.
    Bytes samplePng() {
        // Leaves reference.png in the folder as well as returning its bytes. Tests that save from
        // that file must call this first, even when they drop the result.
        expectOk(test::runConv({"show", Picture, "--png", path("reference.png")}), "reference");
        return test::readFileBytes(path("reference.png"));
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path("")))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order; sorting lets a caller compare the names
        // with a list written in alphabetical order.
        std::sort(names.begin(), names.end());
        return names;
    }
    test::TempDir dir;
};

TEST_F(ConvPaths, DashIsStandardInputAndStandardOutputForEveryFileArgument) {
    const Bytes png = samplePng();
    const Bytes kt9 = test::readFileBytes(Picture);
    test::ConvInput fromFile;
    fromFile.StandardInputFile = Picture;

    const test::ConvRun shown = test::runConv({"show", "-", "--png", "-"}, fromFile);
    expectOk(shown, "show - --png -");
    EXPECT_EQ(shown.Out, textOf(png));

    test::ConvInput pngIn;
    pngIn.StandardInputFile = path("reference.png");
    const test::ConvRun saved = test::runConv({"save", "-", "--picture", "-"}, pngIn);
    expectOk(saved, "save - --picture -");
    expectOk(test::runConv({"save", path("direct.kt9"), "--picture", path("reference.png")}),
             "save to a file");
    EXPECT_EQ(saved.Out, textOf(test::readFileBytes(path("direct.kt9"))));

    const test::ConvRun raw = test::runConv({"show", "-", "--mode", "15", "--raw", "-"}, fromFile);
    expectOk(raw, "show --raw -");
    // This is also the largest raw input the last test lets through: 262,144 bytes pass and one
    // more is refused. It is an ASSERT because these bytes are fed back in below.
    ASSERT_EQ(raw.Out.size(), 262144u);
    test::ConvInput rawIn;
    rawIn.StandardInputBytes = raw.Out;
    // 32 pixels of 8 bits are 32 bytes, equal to the stride, so lines follow one another without
    // gaps; 8 of them describe 256 bytes of the dump.
    const test::ConvRun fromRaw =
        test::runConv({"save", "-", "--raw", "-", "--mode", "15", "--stride", "32", "--pixel-bits",
                       "8", "--line-pixels", "32", "--lines", "8"},
                      rawIn);
    expectOk(fromRaw, "save --raw -");
    // There is no reference file for this cut of the dump, so just the opening bytes are checked.
    // On empty output substr gives an empty string, which fails the comparison without throwing.
    EXPECT_EQ(fromRaw.Out.substr(0, 3), "KT9");

    test::ConvInput tagsIn;
    tagsIn.StandardInputFile = Samples + "/tags.kt9";
    const test::ConvRun listed = test::runConv({"tag", "-"}, tagsIn);
    expectOk(listed, "tag -");
    EXPECT_EQ(listed.Out, test::runConv({"tag", Samples + "/tags.kt9"}).Out);

    // Taken as a plain name, "-" would make a file in the current folder; both that folder and the
    // test's own are searched for it.
    EXPECT_FALSE(fs::exists(dir.path("-")));
    EXPECT_FALSE(fs::exists(fs::current_path() / "-"));
}

TEST_F(ConvPaths, TwoOutputsOnStandardOutputAreRefused) {
    const test::ConvRun run =
        test::runConv({"show", Picture, "--mode", "15", "--png", "-", "--raw", "-"});
    EXPECT_EQ(run.ExitStatus, 1);
    // Empty output shows that the clash is found before a single byte of either result is written.
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("only one of"), std::string::npos) << run.Err;
}

TEST_F(ConvPaths, TargetsThatAreNotRegularFilesAreWrittenInPlace) {
    const Bytes png = samplePng();
    // A FIFO: its reader gets the bytes and it stays a FIFO.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // Opening a FIFO to read blocks until someone opens it to write, and the other way round, so
    // the reader has to run on a thread of its own while kt9conv writes.
    auto reader = std::async(std::launch::async, [&] { return test::readFileBytes(path("fifo")); });
    expectOk(test::runConv({"show", Picture, "--png", path("fifo")}), "to a FIFO");
    EXPECT_EQ(reader.get(), png);
    EXPECT_TRUE(fs::is_fifo(dir.path("fifo")));

    // /dev/stdout, whatever standard output is: here a file the shell would have opened.
    test::ConvInput toFile;
    toFile.StandardOutputFile = path("stdout.png");
    // On Linux the three names lead to the same place, the opening process's own descriptor 1,
    // through links in /dev and /proc.
    for (const char* device : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        expectOk(test::runConv({"show", Picture, "--png", device}, toFile), device);
        EXPECT_EQ(test::readFileBytes(path("stdout.png")), png) << device;
    }
    // Run as root, a rename onto the name would have put a regular file in place of the system's
    // link.
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
    // Written where standard output stands, after what others wrote there, as a shell's redirection
    // would.
    const test::RunOutput shell = test::runProgram(
        "/bin/sh", {"-c", "{ printf before; \"$0\" show \"$1\" --png /dev/stdout; } > \"$2\"",
                    KT9CONV_PATH, Picture, path("after.png")});
    EXPECT_EQ(shell.ExitStatus, 0) << shell.Err;
    // The braces give printf and kt9conv one open file and one offset, which stands at 6 after
    // "before". The PNG must start there; truncating the file or writing from offset 0 would lose
    // those six bytes.
    Bytes expected = {'b', 'e', 'f', 'o', 'r', 'e'};
    expected.insert(expected.end(), png.begin(), png.end());
    EXPECT_EQ(test::readFileBytes(path("after.png")), expected);

    // A device node of our own (the null device), where we may make one.
    if (::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        // mknod fails without the privilege to make devices, and the check is then passed over.
        // The node must still be a device afterwards, not a regular file renamed over it.
        expectOk(test::runConv({"save", path("null"), "--picture", path("reference.png")}),
                 "to a device");
        EXPECT_TRUE(fs::is_character_file(dir.path("null")));
    }
}

// Writes bytes into the FIFO at path once a reader opens it, giving up when
// none has in a few seconds; gives whether a reader took them.
bool feedFifo(const std::string& path, const Bytes& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::fcntl(fd, F_SETFL, 0);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    ::close(fd);
    return written == bytes.size() && !bytes.empty();
}

// A FIFO given as an input is read once, as a stream, as "-" is; where it
// cannot serve (an edit in place, a batch's worker) it is refused or
// skipped at once with the reason. No command waits on it.
TEST_F(ConvPaths, FifosAsInputsAreReadOnceAsStreams) {
    const Bytes png = samplePng();
    const Bytes kt9 = test::readFileBytes(Picture);
    expectOk(test::runConv({"save", path("reference.kt9"), "--picture", path("reference.png")}),
             "reference");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> arguments;
        Bytes fed;
        int status;
        std::string err;     // found in standard error
        std::string output;  // a file made, held to expected
        Bytes expected;
    };
    const std::string fifo = path("fifo");
    const Case cases[] = {
        {{"show", fifo, "--png", path("shown.png")}, kt9, 0, "", "shown.png", png},
        {{"info", fifo}, kt9, 0, "", "", {}},
        {{"tag", fifo}, kt9, 0, "", "", {}},
        {{"save", path("made.kt9"), "--picture", fifo},
         png,
         0,
         "",
         "made.kt9",
         test::readFileBytes(path("reference.kt9"))},
        {{"save", path("noted.kt9"), "--picture", path("reference.png"), "--tag", "NOTE=@" + fifo},
         Bytes{'h', 'i'},
         0,
         "",
         "",
         {}},
        {{"tag", fifo, "--set", "AUTH=me"},
         {},
         1,
         "fifo: a FIFO or device, which cannot be replaced",
         "",
         {}},
        {{"save", "--picture", fifo, path("reference.png"), "--out-dir", path("batch")},
         {},
         0,
         "fifo: a FIFO or device, skipped",
         "",
         {}},
    };
    for (const Case& c : cases) {
        std::string what;  // the command, however many words it has
        for (const std::string& word : c.arguments) what += (what.empty() ? "" : " ") + word;
        auto fed = std::async(std::launch::async, [&] { return feedFifo(fifo, c.fed); });
        std::vector<std::string> arguments = {"5", KT9CONV_PATH};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const test::RunOutput run = test::runProgram("/usr/bin/timeout", arguments);
        EXPECT_EQ(run.ExitStatus, c.status) << what << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.err), std::string::npos) << what << ": " << run.Err;
        EXPECT_EQ(fed.get(), !c.fed.empty()) << what;
        if (!c.output.empty()) {
            EXPECT_EQ(test::readFileBytes(path(c.output)), c.expected) << what;
        }
    }
    kt9::Picture noted;
    ASSERT_FALSE(load(path("noted.kt9"), noted));
    ASSERT_EQ(noted.Tags.size(), 1u);
    EXPECT_EQ(noted.Tags[0].Data, (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_TRUE(fs::exists(dir.path("batch/reference.kt9")));
}

// A name in a message is quoted as coreutils quote it (cat's own message is
// the reference), so that a newline or a blank in it never splits or blurs
// the line.
TEST_F(ConvPaths, NamesInMessagesAreQuotedAsCoreutilsQuoteThem) {
    const std::string names[] = {"plain.kt9", "a b.kt9",     "a\nb.kt9",   "it's.kt9",
                                 "it's\t$x",  "\x01odd.kt9", "semi;colon", "back\\slash"};
    for (const std::string& name : names) {
        const std::string file = path(name);
        const test::RunOutput cat = test::runProgram("/bin/cat", {file});
        const std::string catSuffix = ": No such file or directory\n";
        ASSERT_EQ(cat.Err.rfind("/bin/cat: ", 0), 0u) << cat.Err;
        const std::string quoted = cat.Err.substr(10, cat.Err.size() - 10 - catSuffix.size());
        for (const char* command : {"info", "show"}) {
            std::vector<std::string> arguments = {command, file};
            if (std::string(command) == "show") arguments.insert(arguments.end(), {"--png", "-"});
            const test::ConvRun run = test::runConv(arguments);
            EXPECT_EQ(run.Err, "kt9conv: " + quoted + catSuffix) << command;
        }
    }
}

// A file whose size the system does not tell (those of /proc show 0 bytes)
// is read, bounded, and judged by what it holds; a file truly empty is told so.
TEST_F(ConvPaths, FilesOfNoToldSizeAreReadNotJudgedByTheirSize) {
    dir.write("empty.png", Bytes{});
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"save", path("o.kt9"), "--picture", "/proc/self/maps"},
         "kt9conv: /proc/self/maps: not a picture of a format kt9conv takes"},
        {{"info", "/proc/self/maps"}, "kt9conv: /proc/self/maps: not a KT9 file\n"},
        {{"save", path("o.kt9"), "--picture", path("empty.png")},
         "kt9conv: " + path("empty.png") + ": empty file\n"},
    };
    for (const auto& c : cases) {
        const test::ConvRun run = test::runConv(c.arguments);
        EXPECT_EQ(run.ExitStatus, 1) << c.arguments[1];
        EXPECT_EQ(run.Err.rfind(c.err, 0), 0u) << run.Err;
    }
    EXPECT_FALSE(fs::exists(dir.path("o.kt9")));
}

TEST_F(ConvPaths, SymlinksAreFollowedToTheFileTheyNameButNotWrittenThroughToNothing) {
    const Bytes png = samplePng();
    fs::create_directory(dir.path("elsewhere"));
    dir.write("elsewhere/target.png", {'o', 'l', 'd'});
    // A relative target is resolved from the link's own folder, not from the current one. The
    // chain is second, first, elsewhere/target.png.
    fs::create_symlink("elsewhere/target.png",
                       dir.path("first"));  // relative, through a second link
    fs::create_symlink(dir.path("first"), dir.path("second"));
    // The folder elsewhere exists and new.png does not, so a plain open that may create files
    // would make it through this link. The last check of the test looks for that.
    fs::create_symlink("elsewhere/new.png", dir.path("dangling"));
    fs::create_symlink("dangling", dir.path("to-dangling"));
    expectOk(test::runConv({"show", Picture, "--png", path("second")}), "through two links");
    for (const std::string link : {"dangling", "to-dangling"}) {
        const test::ConvRun refused = test::runConv({"show", Picture, "--png", path(link)});
        EXPECT_EQ(refused.ExitStatus, 1) << link;
        // The message names the path as it was given, not the link further along the chain:
        // to-dangling is reported under its own name.
        EXPECT_EQ(refused.Err, "kt9conv: " + path(link) +
                                   ": a link that names nothing; nothing is written through it\n");
    }
    // is_symlink looks at the name itself without following it. A rename onto the link would have
    // turned it into a regular file and left the target old.
    EXPECT_TRUE(fs::is_symlink(dir.path("first")));
    EXPECT_TRUE(fs::is_symlink(dir.path("second")));
    EXPECT_TRUE(fs::is_symlink(dir.path("dangling")));
    EXPECT_EQ(test::readFileBytes(path("elsewhere/target.png")), png);
    EXPECT_FALSE(fs::exists(dir.path("elsewhere/new.png")));
}

// Every name in a folder with its bytes: what a test expects to stay as it was.
std::map<std::string, Bytes> folderContents(const fs::path& folder) {
    // Ordered by name, so two snapshots compare equal whatever order the folder was listed in.
    // Entries are read as files and subfolders are not entered, so the folder must hold files
    // alone.
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        contents[entry.path().filename().string()] = test::readFileBytes(entry.path());
    return contents;
}

// A link another user planted in a shared folder (sticky, writable by all)
// is not followed, whatever writes through it, unless it is ours or the
// folder owner's; the kernel's protection of such folders does the same for
// the links it follows.
TEST_F(ConvPaths, LinksPlantedInASharedFolderByAnotherUserAreNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
    constexpr uid_t Other = 65534;
    const Bytes png = samplePng();
    const fs::path shared = dir.path("shared");
    const fs::path guarded = dir.path("guarded");
    fs::create_directory(shared);
    fs::create_directory(guarded);
    // The mode is set by chmod because the one given at creation is cut by the umask, which could
    // take away the write permission for all.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(guarded.c_str(), 0700), 0);
    // A valid KT9 file, so that a followed link would lead to a successful run and changed bytes
    // instead of a failure on reading the content.
    const Bytes secret = test::readFileBytes(Picture);
    dir.write("guarded/photo.kt9", secret);
    const std::map<std::string, Bytes> guardedBefore = folderContents(guarded);

    struct Case {
        std::vector<std::string> arguments;  // the link's path goes last
        std::string link;
        std::string target;  // in the guarded folder
    };
    // The cases cover replacing a file by save and by show, creating one, and an edit that reads
    // before it writes. new.png does not exist in the guarded folder, yet the message expected is
    // the one about ownership, so that check comes before the one for dangling links.
    const std::vector<Case> cases{
        {{"save", "--picture", path("reference.png")}, "photo.kt9", "photo.kt9"},
        {{"show", Picture, "--png"}, "shown.png", "photo.kt9"},
        {{"show", Picture, "--png"}, "new.png", "new.png"},
        {{"tag", "--set", "AUTH=planted"}, "tagged.kt9", "photo.kt9"},
    };
    for (const Case& c : cases) {
        const fs::path link = shared / c.link;
        fs::create_symlink(guarded / c.target, link);
        // lchown changes the link itself; chown would follow it and give the guarded file away, or
        // fail where the target does not exist.
        ASSERT_EQ(::lchown(link.c_str(), Other, Other), 0);
        std::vector<std::string> arguments = c.arguments;
        // The tag command takes its file right after the command word, giving tag LINK --set
        // AUTH=planted; for save and show the path is the value of the last option.
        arguments.insert(c.arguments[0] == "tag" ? arguments.begin() + 1 : arguments.end(),
                         link.string());
        const test::ConvRun refused = test::runConv(arguments);
        EXPECT_EQ(refused.ExitStatus, 1) << c.link;
        EXPECT_EQ(refused.Err, "kt9conv: " + link.string() +
                                   ": a link in a folder shared by all (sticky and writable by "
                                   "all) that belongs to another user; it is not followed\n");
        EXPECT_TRUE(fs::is_symlink(link)) << c.link;
        EXPECT_EQ(folderContents(guarded), guardedBefore) << c.link;
    }

    // The same link is followed where it is ours, where it is the folder
    // owner's, and where the folder is not shared.
    const fs::path link = shared / "shown.png";
    // The link is left over from the loop, since a refused run does not touch it. Owner 0 matches
    // the effective user this test requires.
    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    expectOk(test::runConv({"show", Picture, "--png", link.string()}), "our own link");
    EXPECT_EQ(test::readFileBytes(guarded / "photo.kt9"), png);
    // The old bytes are put back before the next run; otherwise the PNG from this one would
    // satisfy the next comparison even if nothing were written.
    dir.write("guarded/photo.kt9", secret);
    ASSERT_EQ(::lchown(link.c_str(), Other, Other), 0);
    ASSERT_EQ(::chown(shared.c_str(), Other, Other), 0);
    expectOk(test::runConv({"show", Picture, "--png", link.string()}), "the folder owner's link");
    EXPECT_EQ(test::readFileBytes(guarded / "photo.kt9"), png);
    dir.write("guarded/photo.kt9", secret);
    // The folder goes back to root while the link stays the other user's, so the missing sticky
    // bit is the one thing left that allows the next run.
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    expectOk(test::runConv({"show", Picture, "--png", link.string()}), "a folder not sticky");
    EXPECT_EQ(test::readFileBytes(guarded / "photo.kt9"), png);
}

TEST_F(ConvPaths, AReplacedFileKeepsItsModeAndOwner) {
    const bool root = ::geteuid() == 0;
    constexpr uid_t Nobody = 65534;
    struct Case {
        mode_t mode;
        bool foreignOwner;
    };
    for (const Case& c :
         {Case{0600, false}, Case{0640, false}, Case{0755, false}, Case{0604, true}}) {
        if (c.foreignOwner && !root) continue;
        dir.write("kept.png", {'x'});
        // Set anew in each round, because the file of the round before is still there with its own
        // mode.
        ASSERT_EQ(::chmod(path("kept.png").c_str(), c.mode), 0);
        if (c.foreignOwner) {
            ASSERT_EQ(::chown(path("kept.png").c_str(), Nobody, Nobody), 0);
        }
        // The label shows the mode in decimal: 0600 appears as 384.
        expectOk(test::runConv({"show", Picture, "--png", path("kept.png")}),
                 "mode " + std::to_string(c.mode));
        struct stat st {};
        ASSERT_EQ(::stat(path("kept.png").c_str(), &st), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.foreignOwner) {
            EXPECT_EQ(st.st_uid, Nobody);
            EXPECT_EQ(st.st_gid, Nobody);
        }
        // The old file was one byte long, so a larger size proves that it was replaced and not
        // merely left with its mode intact.
        EXPECT_GT(st.st_size, 1);
    }
    // A new file gets the umask's mode, as any created file does.
    expectOk(test::runConv({"show", Picture, "--png", path("fresh.png")}), "new file");
    // The umask can be read only by setting it, so it is put to 0 and restored at once. With a
    // mask of 022 the new file must have 0666 & ~022, which is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(dir.path("fresh.png")).permissions(),
              static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(ConvPaths, AReadOnlyTargetIsRefusedAndLeftAlone) {
    dir.write("locked.kt9", {'o', 'l', 'd'});
    // Root may open such a file for writing regardless, and this test does not skip for root: the
    // refusal has to come from looking at the mode, not from a failed open.
    ASSERT_EQ(::chmod(path("locked.kt9").c_str(), 0444), 0);
    const test::ConvRun run =
        test::runConv({"save", path("locked.kt9"), "--picture", path("nothing-yet.png")});
    EXPECT_EQ(run.ExitStatus, 1);  // the picture is missing: refused before the target is looked at
    samplePng();
    const test::ConvRun refused =
        test::runConv({"save", path("locked.kt9"), "--picture", path("reference.png")});
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_NE(refused.Err.find("locked.kt9: the file is read-only"), std::string::npos)
        << refused.Err;
    // The first newline is the last character, so the message is a single, finished line.
    EXPECT_EQ(refused.Err.find('\n'), refused.Err.size() - 1) << refused.Err;
    // The tag edit fails on reading the file first; copy a real one in to reach the write.
    dir.write("locked2.kt9", test::readFileBytes(Samples + "/tags.kt9"));
    ASSERT_EQ(::chmod(path("locked2.kt9").c_str(), 0444), 0);
    const test::ConvRun edit = test::runConv({"tag", path("locked2.kt9"), "--set", "AUTH=me"});
    EXPECT_EQ(edit.ExitStatus, 1);
    EXPECT_NE(edit.Err.find("read-only"), std::string::npos) << edit.Err;
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(test::readFileBytes(path("locked.kt9")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(test::readFileBytes(path("locked2.kt9")), test::readFileBytes(Samples + "/tags.kt9"));
}

TEST_F(ConvPaths, NamesUpToTheFileSystemsLimitWork) {
    const long longest = ::pathconf(path("").c_str(), _PC_NAME_MAX);
    // pathconf returns -1 on an error or where there is no limit, and the test then stops here.
    ASSERT_GT(longest, 8);
    // With a limit of 255 the lengths are 249, 254 and 255. A temporary name made by adding six
    // characters to the target's would fit the first and fail for the other two.
    for (const long length : {longest - 6, longest - 1, longest}) {
        const std::string name(static_cast<std::size_t>(length - 4), 'n');
        const std::string target = path(name + ".kt9");
        dir.write(name + ".kt9", {'o', 'l', 'd'});  // replaced
        expectOk(test::runConv({"show", Picture, "--png", target}),
                 "name of " + std::to_string(length));
        EXPECT_GT(fs::file_size(target), 3u) << length;
    }
    // One entry for each of the three lengths: any temporary file left behind would raise the
    // count.
    EXPECT_EQ(entries().size(), 3u);
}

// Saves killed at random moments never leave a temporary file, nor a
// half-written target: what is there is the old file or the new one.
TEST_F(ConvPaths, NoSignalLeavesATemporaryFileOrAHalfWrittenTarget) {
    const Bytes old = test::readFileBytes(Samples + "/tags.kt9");
    dir.write("target.kt9", old);
    test::RgbaPicture picture{600, 400, {}};  // takes a while to import: some kills land inside it
    // A fixed seed gives the same picture on each run. The generator goes on to supply the delays
    // below.
    std::mt19937 random(12);
    for (std::size_t i = 0; i < std::size_t{600} * 400; ++i)
        picture.Samples.insert(picture.Samples.end(), {std::uint8_t(random()), std::uint8_t(i),
                                                       std::uint8_t(i >> 8), 255});
    test::writeRgbaPng(path("in.png"), picture);
    // An undisturbed save gives the bytes a finished one must have; the comparison below relies on
    // equal input giving equal output.
    expectOk(test::runConv({"save", path("expected.kt9"), "--picture", path("in.png")}),
             "the whole save");
    const Bytes whole = test::readFileBytes(path("expected.kt9"));
    // Removed so that the folder holds just the two names the loop expects after each kill.
    fs::remove(dir.path("expected.kt9"));
    std::uniform_int_distribution<int> delay(0, 150);
    // SIGKILL cannot be caught, so no handler gets to clean up after it; the other three can be.
    // Eight rounds of each make 32 runs.
    for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        for (int round = 0; round < 8; ++round) {
            const pid_t pid =
                test::startConv({"save", path("target.kt9"), "--picture", path("in.png")});
            // If kt9conv ends before the delay is over, its process id stays reserved until
            // waitpid, so the signal cannot reach an unrelated process.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
            ::kill(pid, signal);
            int status = 0;
            ::waitpid(pid, &status, 0);
            const Bytes now = test::readFileBytes(path("target.kt9"));
            EXPECT_TRUE(now == old || now == whole) << "signal " << signal << " round " << round;
            EXPECT_EQ(entries(), (std::vector<std::string>{"in.png", "target.kt9"}))
                << "signal " << signal;
            // Each round starts from the old file; after a save that finished, the next round
            // could not otherwise tell old from new.
            dir.write("target.kt9", old);
        }
    }
}

// What is saved is on the disk, data and folder, before kt9conv says so;
// what show makes can be made again and skips the cost.
TEST_F(ConvPaths, SavesAreFlushedToDiskBeforeSuccessAndShowsAreNot) {
    samplePng();
    struct Case {
        std::vector<std::string> arguments;
        // Calls of fsync and fdatasync together: one for the data and one for the folder make 2.
        std::size_t flushes;
    };
    // The order matters: the tag case edits the saved.kt9 that the first case makes.
    const Case cases[] = {
        {{"save", path("saved.kt9"), "--picture", path("reference.png")}, 2},
        {{"tag", path("saved.kt9"), "--set", "AUTH=me"}, 2},
        {{"show", Picture, "--png", path("shown.png")}, 0},
    };
    for (const Case& c : cases) {
        // LeakSanitizer cannot run under a tracer: the sanitized build leaves it out here.
        std::vector<std::string> traced = {"-f",        "-qq",
                                           "-E",        "ASAN_OPTIONS=detect_leaks=0",
                                           "-e",        "trace=fsync,fdatasync",
                                           "-o",        path("trace.txt"),
                                           KT9CONV_PATH};
        traced.insert(traced.end(), c.arguments.begin(), c.arguments.end());
        const test::RunOutput out = test::runProgram("/usr/bin/strace", traced);
        // strace ends with the exit status of the program it traced, so this also checks that
        // kt9conv succeeded.
        ASSERT_EQ(out.ExitStatus, 0) << out.Err;
        const std::string trace = textOf(test::readFileBytes(path("trace.txt")));
        // With the tracer's own notices silenced and the trace held to two calls, each line is one
        // flush and counting newlines counts them.
        EXPECT_EQ(static_cast<std::size_t>(std::count(trace.begin(), trace.end(), '\n')), c.flushes)
            << c.arguments[0] << ":\n"
            << trace;
    }
}

// A FAT file system through FUSE, made and mounted by the test in a folder
// of its own and unmounted when done: it keeps no permission bits (fchmod
// is not implemented), and has no unnamed temporary files nor hard links.
class FatMount {
  public:
    static constexpr const char* ImageKiB = "4096";  // small: a shared disk

    explicit FatMount(const fs::path& folder) : image(folder / "fat.img"), point(folder / "fat") {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why = "/dev/fuse is missing or closed to us";
            return;
        }
        for (const char* tool : {"/usr/bin/fusefat", "/usr/sbin/mkfs.fat", "/usr/bin/fusermount"}) {
            if (::access(tool, X_OK) != 0) {
                why = std::string(tool) + " is missing (scripts/deps.sh installs it)";
                return;
            }
        }
        fs::create_directories(point);
        const test::RunOutput made =
            test::runProgram("/usr/sbin/mkfs.fat", {"-C", image.string(), ImageKiB});
        if (made.ExitStatus != 0) {
            why = "mkfs.fat failed: " + made.Err;
            return;
        }
        // The daemon it leaves keeps every descriptor it is given: a log
        // then, not our pipes, which would never end.
        const fs::path log = folder / "fusefat.log";
        const pid_t pid = ::fork();
        if (pid < 0) {
            why = "fork failed";
            return;
        }
        if (pid == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::close_range(STDERR_FILENO + 1, ~0U, 0);
            ::execl("/usr/bin/fusefat", "fusefat", "-o", "rw+", image.c_str(), point.c_str(),
                    nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream said(log);
            why = "fusefat cannot mount here: " +
                  std::string(std::istreambuf_iterator<char>(said), {});
            return;
        }
        isMounted = true;
    }
    ~FatMount() {
        if (isMounted) (void)test::runProgram("/usr/bin/fusermount", {"-u", point.string()});
    }
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    bool ready() const { return isMounted; }
    const std::string& reason() const { return why; }
    std::string path(const std::string& name) const { return (point / name).string(); }

  private:
    fs::path image, point;
    std::string why;
    bool isMounted = false;
};

// Where the file system cannot set modes, every write is made without them,
// and nothing is said of it.
TEST_F(ConvPaths, EveryWriteSucceedsOnAFileSystemWithoutModes) {
    const FatMount fat(dir.path("mount"));
    if (!fat.ready()) GTEST_SKIP() << fat.reason();
    const Bytes png = samplePng();
    const Bytes tagged = test::readFileBytes(Samples + "/tags.kt9");
    // What each write makes on the local disk is what it must make there.
    expectOk(test::runConv({"save", path("saved.kt9"), "--picture", path("reference.png")}),
             "the save on the local disk");
    const Bytes saved = test::readFileBytes(path("saved.kt9"));
    dir.write("tags.kt9", tagged);
    expectOk(test::runConv({"tag", path("tags.kt9"), "--set", "AUTH=me"}), "the local edit");
    const Bytes edited = test::readFileBytes(path("tags.kt9"));
    ASSERT_NE(edited, tagged);

    expectOk(test::runConv({"save", fat.path("saved.kt9"), "--picture", path("reference.png")}),
             "save");
    EXPECT_EQ(test::readFileBytes(fat.path("saved.kt9")), saved);
    expectOk(test::runConv({"save", fat.path("saved.kt9"), "--picture", path("reference.png")}),
             "save over a file");
    EXPECT_EQ(test::readFileBytes(fat.path("saved.kt9")), saved);
    std::ofstream(fat.path("tags.kt9"), std::ios::binary)
        .write(reinterpret_cast<const char*>(tagged.data()),
               static_cast<std::streamsize>(tagged.size()));
    expectOk(test::runConv({"tag", fat.path("tags.kt9"), "--set", "AUTH=me"}), "tag --set");
    EXPECT_EQ(test::readFileBytes(fat.path("tags.kt9")), edited);
    expectOk(test::runConv({"show", Picture, "--png", fat.path("shown.png")}), "show --png");
    EXPECT_EQ(test::readFileBytes(fat.path("shown.png")), png);
    // A batch, kept files and all: a rename that never replaces is not to be had there.
    std::ofstream(fat.path("kept.kt9")) << "old";
    const test::ConvRun batch =
        test::runConv({"save", "--picture", path("reference.png"), path("saved.kt9"), "--out-dir",
                       fat.path(""), "--no-clobber"});
    EXPECT_EQ(batch.ExitStatus, 0) << batch.Err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fat.path("")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.kt9", "reference.kt9", "saved.kt9",
                                               "shown.png", "tags.kt9"}));
    EXPECT_EQ(test::readFileBytes(fat.path("reference.kt9")), saved);
}

// What a save killed between its temporary name and the rename left behind
// is removed by the next save or edit in that folder, once it is more than a
// minute old and no live save holds it; nothing else is touched.
TEST_F(ConvPaths, OldTemporaryFilesOfOursAreRemovedByTheNextWriteThere) {
    samplePng();
    const Bytes tagged = test::readFileBytes(Samples + "/tags.kt9");
    const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    const std::vector<std::string> commands[] = {
        {"save", "saved.kt9", "--picture", path("reference.png")},
        {"tag", "tags.kt9", "--set", "AUTH=me"},
    };
    for (const std::vector<std::string>& command : commands) {
        const test::TempDir folder;
        const auto at = [&](const std::string& name) { return folder.path(name).string(); };
        std::ofstream(at("tags.kt9"), std::ios::binary)
            .write(reinterpret_cast<const char*>(tagged.data()),
                   static_cast<std::streamsize>(tagged.size()));
        struct Planted {
            std::string name;
            bool aged;
            bool gone;  // what the write must have removed
        };
        const Planted planted[] = {
            {".kt9-Stale123", true, true},    {".kt9-Fresh123", false, false},
            {".kt9-Locked12", true, false},   {".kt9-Short12", true, false},
            {".kt9-Longer1234", true, false}, {"kt9-Noprefix", true, false},
            {".kt9-Odd_name", true, false},   {".kt9-Stale123.kt9", true, false},
            {"notes.txt", true, false},
        };
        for (const Planted& p : planted) {
            std::ofstream(at(p.name)) << "someone's";
            if (p.aged) {
                ASSERT_EQ(::utimensat(AT_FDCWD, at(p.name).c_str(), old, 0), 0);
            }
        }
        fs::create_directory(folder.path(".kt9-Folder12"));
        ASSERT_EQ(::utimensat(AT_FDCWD, at(".kt9-Folder12").c_str(), old, 0), 0);
        const int held = ::open(at(".kt9-Locked12").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a live save in another process holds it

        std::vector<std::string> arguments = command;
        arguments[1] = at(command[1]);
        expectOk(test::runConv(arguments), command[0]);
        ::close(held);
        for (const Planted& p : planted)
            EXPECT_EQ(fs::exists(folder.path(p.name)), !p.gone) << command[0] << ": " << p.name;
        EXPECT_TRUE(fs::is_directory(folder.path(".kt9-Folder12")));
    }
}

TEST_F(ConvPaths, RawInputsAreReadNoFurtherThanTheirLimit) {
    // A regular file on standard input shares its offset with us: it tells how far kt9conv read.
    dir.write("big.bin", Bytes(300000, 7));
    const int fd = ::open(path("big.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    test::ConvInput shared;
    shared.StandardInputDescriptor = fd;
    // The value after --raw is at index 3; the loop below puts another input there. The options
    // describe a mere 8 bytes, but the length of the input is still checked.
    const std::vector<std::string> save = {
        "save",         path("o.kt9"), "--raw",         "-", "--mode",  "15", "--stride", "8",
        "--pixel-bits", "8",           "--line-pixels", "8", "--lines", "1"};
    const test::ConvRun run = test::runConv(save, shared);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_NE(run.Err.find("standard input: larger than 262,144 bytes"), std::string::npos)
        << run.Err;
    // One byte past the limit of 262,144: it takes that byte to tell an input that is too long
    // from one that just fits. The rest of the 300,000 stays unread.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 262145);
    ::close(fd);

    // Endless inputs: a pipe of zeros, the zero device.
    test::ConvInput endless;
    endless.EndlessInput = true;
    for (const auto& [what, input, raw] :
         {std::tuple{"endless pipe", endless, std::string("-")},
          std::tuple{"/dev/zero", test::ConvInput{}, std::string("/dev/zero")}}) {
        std::vector<std::string> arguments = save;
        arguments[3] = raw;
        const test::ConvRun refused = test::runConv(arguments, input);
        EXPECT_EQ(refused.ExitStatus, 1) << what;
        // The input's name is left out of the text looked for, as it differs between the pipe and
        // the device.
        EXPECT_NE(refused.Err.find("larger than 262,144 bytes"), std::string::npos)
            << what << ": " << refused.Err;
    }
    EXPECT_FALSE(fs::exists(dir.path("o.kt9")));
}

}  // namespace
}  // namespace kt9
