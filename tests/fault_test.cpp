// The loader, the saver, the report and the host API driven through failing
// and short system reads and writes, at every call each makes (the platform's
// fault seam, in test builds). Whatever the fault, each ends with the result
// it gives without one, or with an error: never a wrong result reported as
// success, never a target file changed by a failed save, never a descriptor
// left open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <kt9/codec/codec_state.hpp>
#include <kt9/display.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/faults.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/module_state.hpp>
#include <kt9/showsave/saver.hpp>
#include <string>
#include <vector>

#include "kt9dump/dump.hpp"
#include "samples/file_builder.hpp"
#include "tests/support/planes.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using faults::Call;
using faults::Fault;
using samples::Bytes;

// What an operation gave: whether it succeeded, and what it produced.
struct Outcome {
    bool Ok = false;
    Bytes Output;
};

// The open descriptors of this process.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A 320 x 200 picture of a byte a pixel with no runs and no two lines alike:
// its file (about 72 KiB) takes more than one system read and write.
Bytes pixelsOfLine(std::size_t y) {
    Bytes line(320);
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(y) * 2654435761u;
    for (auto& pixel : line) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixel = static_cast<std::uint8_t>(state >> 24);
    }
    return line;
}

Bytes bigPicture() {
    std::vector<Bytes> lines;
    for (std::size_t y = 0; y < 200; ++y) lines.push_back(pixelsOfLine(y));
    samples::FileSpec described;
    described.PixelBits = 8;
    described.LinePixels = 320;
    described.FileLines = 200;
    described.PaletteType = 0x00;
    described.TagArea = samples::tagRecord("AUTH", samples::textBytes("faults"));
    described.Bitmap = samples::literalPackets(samples::codeGraphicsLines(lines));
    return samples::buildFile(described);
}

// The faults tried at each call: a failure (the call's data lost), and a
// call that comes back short or interrupted (which a reader or writer must
// simply go on from).
struct FaultKind {
    const char* Name;
    int Errno;
    std::size_t Limit;
    bool Recoverable;
};
constexpr std::array<FaultKind, 4> FaultKinds{{
    {"EIO", EIO, 0, false},
    {"ENOSPC", ENOSPC, 0, false},
    {"EINTR", EINTR, 0, true},
    {"short", 0, 7, true},
}};

class Faults : public test::ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        faults::disarm();
        source = dir.write("big.kt9", bigPicture());
    }
    void TearDown() override {
        faults::disarm();
        ModuleTest::TearDown();
    }

    // Saves over the file name of the test folder, which holds before and the
    // big source: a failed save leaves it as it was and no file of its own.
    Outcome saveOver(const std::string& name, const Bytes& before,
                     const std::function<bool()>& saved) {
        const std::string target = dir.path(name).string();
        dir.write(name, before);
        Outcome outcome;
        outcome.Ok = saved();
        outcome.Output = test::readFileBytes(target);
        if (!outcome.Ok) {
            EXPECT_EQ(outcome.Output, before) << "a failed save changed the target";
        }
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path("")))
            ++files;
        EXPECT_EQ(files, 2u) << "a temporary file was left behind";
        return outcome;
    }

    // Runs operation without a fault, then with each kind of fault at each
    // system call of kind `call` that it makes; check sees each faulted outcome.
    void everyFault(Call call, const std::function<Outcome()>& operation,
                    const std::function<void(const Outcome& clean, const Outcome& faulted,
                                             const FaultKind& kind)>& check) {
        faults::disarm();
        const Outcome clean = operation();
        ASSERT_TRUE(clean.Ok);
        const std::size_t calls = faults::calls(call);
        ASSERT_GT(calls, 0u);
        for (const FaultKind& kind : FaultKinds) {
            for (std::size_t at = 0; at < calls; ++at) {
                SCOPED_TRACE(std::string(kind.Name) + " at call " + std::to_string(at));
                const std::size_t descriptors = openDescriptors();
                faults::arm({Fault{call, at, kind.Errno, kind.Limit}});
                const Outcome faulted = operation();
                faults::disarm();
                EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
                check(clean, faulted, kind);
            }
        }
    }

    // A read fault may be one the reader never needed; what it must not do is
    // give another result as a success. One it can go on from gives the clean result.
    static void readCheck(const Outcome& clean, const Outcome& faulted, const FaultKind& kind) {
        if (kind.Recoverable) {
            EXPECT_TRUE(faulted.Ok);
            EXPECT_EQ(faulted.Output, clean.Output);
        } else if (faulted.Ok) {
            EXPECT_EQ(faulted.Output, clean.Output)
                << "a failed read gave another result, reported as success";
        }
    }

    // Every write carries data: a failed one must fail the save.
    static void writeCheck(const Outcome& clean, const Outcome& faulted, const FaultKind& kind) {
        if (kind.Recoverable) {
            EXPECT_TRUE(faulted.Ok);
            EXPECT_EQ(faulted.Output, clean.Output);
        } else {
            EXPECT_FALSE(faulted.Ok) << "a failed write reported as success";
        }
    }

    test::TempDir dir;
    std::string source;
};

TEST_F(Faults, ShowingGivesTheImageOrAnError) {
    test::Planes planes;
    everyFault(
        Call::Read,
        [&] {
            resetModuleState(mod);
            planes.plane(0).fill(0);
            test::useMode(15, 320);
            Outcome outcome;
            outcome.Ok = readImageHeader(mod, source.c_str()).Ok;
            if (outcome.Ok) {
                planes.target();
                outcome.Ok = showImage(mod).Ok;
            }
            closeImageFile(mod);
            outcome.Output.assign(planes.plane(0).begin(), planes.plane(0).end());
            return outcome;
        },
        readCheck);
}

TEST_F(Faults, LoadingGivesThePictureOrAnError) {
    everyFault(
        Call::Read,
        [&] {
            Picture picture;
            Outcome outcome;
            outcome.Ok = !kt9::load(source, picture);
            outcome.Output = picture.Pixels;
            for (const Tag& tag : picture.Tags)
                outcome.Output.insert(outcome.Output.end(), tag.Data.begin(), tag.Data.end());
            return outcome;
        },
        readCheck);
}

TEST_F(Faults, TheReportIsWholeOrAnError) {
    const std::string report = dir.path("report.txt").string();
    everyFault(
        Call::Read,
        [&] {
            resetModuleState(mod);
            const int saved = ::dup(STDOUT_FILENO);
            const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::close(out);
            Outcome outcome;
            outcome.Ok = takeFileName(source.c_str()) == NameCopy::Taken && dumpNamedFile(mod).Ok;
            (void)dos::flushOutput(mod);
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
            outcome.Output = test::readFileBytes(report);
            return outcome;
        },
        readCheck);
}

TEST_F(Faults, TheSaverReportsEveryLostWrite) {
    const std::string target = dir.path("saved.kt9").string();
    test::Planes planes;
    for (std::size_t y = 0; y < 200; ++y) {
        const Bytes line = pixelsOfLine(y);
        std::copy(line.begin(), line.end(),
                  planes.plane(0).begin() + static_cast<std::ptrdiff_t>(y * 320));
    }
    everyFault(
        Call::Write,
        [&] {
            resetModuleState(mod);
            test::useMode(15, 320);
            ImageHeader& header = mod.headerRecord.Header;
            header.PixelBits = 8;
            header.LinePixels.set(320);
            header.FileLines.set(200);
            mod.headerRecord.PaletteInfo.PaletteType = 0x00;
            planes.target();
            Outcome outcome;
            outcome.Ok = saveImage(mod, target.c_str(), {}, planes.area(0)).Ok;
            outcome.Output = test::readFileBytes(target);
            return outcome;
        },
        writeCheck);
}

// The host API's display save goes through the module's saver: a failed one
// leaves the target as it was and no file of its own behind.
TEST_F(Faults, AFailedDisplaySaveLeavesTheTargetAlone) {
    const std::string target = dir.path("display.kt9").string();
    const Bytes before = samples::textBytes("the file that was there");
    EmulatedDisplay display;
    for (std::size_t y = 0; y < 200; ++y) {
        const Bytes line = pixelsOfLine(y);
        std::copy(line.begin(), line.end(),
                  display.plane(0).begin() + static_cast<std::ptrdiff_t>(y * 320));
    }
    DisplayImage image;
    image.Mode = 15;
    image.Stride = 320;
    image.PixelBits = 8;
    image.LinePixels = 320;
    image.FileLines = 200;
    everyFault(
        Call::Write,
        [&] {
            return saveOver("display.kt9", before,
                            [&] { return !saveDisplay(target, display, image); });
        },
        writeCheck);
}

// The host API's save writes through a file of its own in the same folder: a
// failed one leaves the target as it was and nothing else behind.
TEST_F(Faults, AFailedSaveLeavesTheTargetAlone) {
    const std::string target = dir.path("picture.kt9").string();
    const Bytes before = samples::textBytes("the file that was there");
    Picture picture;
    picture.Width = 320;
    picture.Height = 200;
    for (std::size_t y = 0; y < 200; ++y) {
        const Bytes line = pixelsOfLine(y);
        picture.Pixels.insert(picture.Pixels.end(), line.begin(), line.end());
    }
    everyFault(
        Call::Write,
        [&] { return saveOver("picture.kt9", before, [&] { return !save(target, picture); }); },
        writeCheck);
}

// A rename of the whole temporary file over the target that fails (as over
// an immutable file) fails the save with the system's code: the target is as
// it was and the temporary file gone, for a picture and a display alike.
TEST_F(Faults, AFailedRenameFailsTheSaveAndLeavesNoTemporary) {
    const Bytes before = samples::textBytes("the file that was there");
    Picture picture;
    picture.Width = 16;
    picture.Height = 2;
    picture.Pixels.assign(32, 3);
    EmulatedDisplay display;
    DisplayImage image;
    image.Mode = 15;
    image.Stride = 16;
    image.PixelBits = 8;
    image.LinePixels = 16;
    image.FileLines = 2;
    const std::string target = dir.path("renamed.kt9").string();
    const std::vector<std::function<std::error_code()>> saves = {
        [&] { return save(target, picture); },
        [&] { return saveDisplay(target, display, image); },
    };
    for (const auto& saved : saves) {
        faults::arm({Fault{Call::Rename, 0, EPERM}});
        std::error_code failed;
        const Outcome outcome = saveOver("renamed.kt9", before, [&] {
            failed = saved();
            return !failed;
        });
        EXPECT_EQ(faults::calls(Call::Rename), 1u);
        faults::disarm();
        EXPECT_FALSE(outcome.Ok) << "a failed rename reported as success";
        EXPECT_EQ(failed, std::error_code(EPERM, std::system_category()));
    }
}

// A file system that keeps no permission bits refuses the mode change in one
// of its ways; the save goes on without it. Any other failure of the mode
// change fails the save and leaves the target as it was.
TEST_F(Faults, AModeChangeTheFileSystemCannotMakeIsLeftOut) {
    const Bytes before = samples::textBytes("the file that was there");
    Picture picture;
    picture.Width = 16;
    picture.Height = 2;
    picture.Pixels.assign(32, 5);
    const std::string target = dir.path("moded.kt9").string();
    const Outcome clean = saveOver("moded.kt9", before, [&] { return !save(target, picture); });
    ASSERT_TRUE(clean.Ok);
    struct Case {
        int error;
        bool saves;
    };
    for (const Case& c : {Case{ENOSYS, true}, Case{EPERM, true}, Case{EOPNOTSUPP, true},
                          Case{EIO, false}, Case{EROFS, false}}) {
        faults::arm({Fault{Call::Chmod, 0, c.error}});
        std::error_code failed;
        const Outcome outcome = saveOver("moded.kt9", before, [&] {
            failed = save(target, picture);
            return !failed;
        });
        EXPECT_EQ(faults::calls(Call::Chmod), 1u) << std::strerror(c.error);
        faults::disarm();
        EXPECT_EQ(outcome.Ok, c.saves) << std::strerror(c.error);
        if (c.saves) {
            EXPECT_EQ(outcome.Output, clean.Output) << std::strerror(c.error);
        } else {
            EXPECT_EQ(failed, std::error_code(c.error, std::system_category()));
        }
    }
}

// The programs of a build with the seam take a fault from their environment
// (the plain build's fault tests have a library of their own with the seam;
// its programs have none).
#ifdef KT9_PROGRAM_FAULTS
class ProgramFaults : public Faults {
  protected:
    test::RunOutput runWithFault(const std::string& fault, const std::string& program,
                                 const std::vector<std::string>& arguments) {
        ::setenv(faults::EnvironmentName, fault.c_str(), 1);
        test::RunOutput out = test::runProgram(program, arguments);
        ::unsetenv(faults::EnvironmentName);
        return out;
    }
};

TEST_F(ProgramFaults, Kt9dumpPrintsTheWholeReportOrFails) {
    const test::RunOutput clean = test::runProgram(KT9DUMP_PATH, {source});
    ASSERT_EQ(clean.ExitStatus, 0);
    for (const FaultKind& kind : FaultKinds) {
        for (std::size_t at = 0; at < 3; ++at) {
            SCOPED_TRACE(std::string(kind.Name) + " at read " + std::to_string(at));
            const std::string fault = "read:" + std::to_string(at) + ":" +
                                      std::to_string(kind.Errno) + ":" + std::to_string(kind.Limit);
            const test::RunOutput out = runWithFault(fault, KT9DUMP_PATH, {source});
            if (out.ExitStatus == 0) {
                EXPECT_EQ(out.Out, clean.Out);
            } else {
                EXPECT_EQ(out.ExitStatus, 1);
                EXPECT_TRUE(out.Out.empty());
                EXPECT_FALSE(out.Err.empty());
            }
        }
    }
}

// Tag editing in place reads the whole file, then replaces it: whatever read
// or write fails, the file ends as the whole edit or as it was.
TEST_F(ProgramFaults, Kt9convTagEditsTheWholeFileOrNone) {
    const Bytes original = test::readFileBytes(source);
    const std::string edited = dir.write("edited.kt9", original);
    ASSERT_EQ(test::runProgram(KT9CONV_PATH, {"tag", edited, "--set", "NOTE=edited"}).ExitStatus,
              0);
    const Bytes whole = test::readFileBytes(edited);
    ASSERT_NE(whole, original);
    for (const char* call : {"read", "write"}) {
        for (const FaultKind& kind : FaultKinds) {
            for (std::size_t at = 0; at < 3; ++at) {
                SCOPED_TRACE(std::string(kind.Name) + " at " + call + " " + std::to_string(at));
                const std::string file = dir.write("tagged.kt9", original);
                const std::string fault = std::string(call) + ":" + std::to_string(at) + ":" +
                                          std::to_string(kind.Errno) + ":" +
                                          std::to_string(kind.Limit);
                const test::RunOutput out =
                    runWithFault(fault, KT9CONV_PATH, {"tag", file, "--set", "NOTE=edited"});
                const Bytes after = test::readFileBytes(file);
                if (out.ExitStatus == 0) {
                    EXPECT_EQ(after, whole);
                } else {
                    EXPECT_EQ(out.ExitStatus, 1);
                    EXPECT_FALSE(out.Err.empty());
                    EXPECT_EQ(after, original) << "a failed edit changed the file";
                }
                if (!kind.Recoverable && std::string(call) == "write" && at == 0) {
                    EXPECT_NE(out.ExitStatus, 0) << "a lost write reported as success";
                }
                std::size_t files = 0;
                for ([[maybe_unused]] const auto& entry :
                     std::filesystem::directory_iterator(dir.path("")))
                    ++files;
                EXPECT_EQ(files, 3u) << "a temporary file was left behind";
            }
        }
    }
}

TEST_F(ProgramFaults, Kt9convTagEditWhoseRenameFailsFailsAndKeepsTheFile) {
    const Bytes original = test::readFileBytes(source);
    const std::string file = dir.write("tagged.kt9", original);
    const test::RunOutput out = runWithFault("rename:0:" + std::to_string(EPERM) + ":0",
                                             KT9CONV_PATH, {"tag", file, "--set", "NOTE=edited"});
    EXPECT_EQ(out.ExitStatus, 1);
    EXPECT_NE(out.Err.find(std::strerror(EPERM)), std::string::npos) << out.Err;
    EXPECT_EQ(test::readFileBytes(file), original);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path("")))
        ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

TEST_F(ProgramFaults, Kt9convSaveFailsOnAFullDiskAndKeepsTheTarget) {
    const std::string raw = dir.write("memory.bin", Bytes(64000, 0x5A));
    const std::string target = dir.write("target.kt9", samples::textBytes("old"));
    const std::vector<std::string> arguments = {
        "save",         target, "--raw",         raw,   "--mode",  "15",  "--stride",       "320",
        "--pixel-bits", "8",    "--line-pixels", "320", "--lines", "200", "--palette-type", "0"};
    const test::RunOutput out =
        runWithFault("write:0:" + std::to_string(ENOSPC) + ":0:lasting", KT9CONV_PATH, arguments);
    EXPECT_EQ(out.ExitStatus, 1);
    // The display is saved in memory: the first write that fails is the file's own.
    EXPECT_NE(out.Err.find(std::generic_category().message(ENOSPC)), std::string::npos) << out.Err;
    EXPECT_EQ(test::readFileBytes(target), samples::textBytes("old"));
    const test::RunOutput clean = test::runProgram(KT9CONV_PATH, arguments);
    EXPECT_EQ(clean.ExitStatus, 0) << clean.Err;
}

#endif

}  // namespace
}  // namespace kt9
