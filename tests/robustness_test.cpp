// Damaged files: every prefix of every sample, and every single-byte change of
// each sample's header, tag area and palette, through the header report and
// through showing in the sample's mode. Each must end, and the sanitized build
// must see nothing wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/errors.hpp>
#include <kt9/showsave/loader.hpp>

#include "kt9dump/dump.hpp"
#include "samples/sample_set.hpp"
#include "tests/support/planes.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using samples::Bytes;

// Sends standard output to /dev/null while it lives.
class QuietOutput {
  public:
    QuietOutput() : saved(::dup(STDOUT_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietOutput() {
        dos::flushOutput(mod);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

  private:
    int saved;
};

std::uint8_t modeOf(const std::string& sample) {
    if (sample == "text.kt9") return 1;
    if (sample == "planar.kt9" || sample == "picture.kt9") return 13;
    return 15;
}

// The sample's bytes before its bitmap section.
std::size_t headerLength(const Bytes& file) {
    const std::size_t headSize = file[4] | (file[5] << 8);
    const std::uint8_t kind = file[headSize] & 0x0F;
    return headSize + 2 + (kind == 1 ? 48 : kind == 2 ? 3u << file[6] : 0);
}

class Robustness : public test::ModuleTest {
  protected:
    bool runDump(const Bytes& file) {
        const std::string name = dir.write("damaged.kt9", file);
        resetModuleState(mod);
        return takeFileName(name.c_str()) == NameCopy::Taken && dumpNamedFile(mod).Ok;
    }

    Result runShow(const Bytes& file, std::uint8_t mode) {
        const std::string name = dir.write("damaged.kt9", file);
        resetModuleState(mod);
        test::Planes planes;
        mod.displaySettings.DisplayMode = mode;
        mod.displaySettings.LineStride = mode == 13 ? 12 : 64;
        Result shown = readImageHeader(mod, name.c_str());
        if (shown.Ok) {
            planes.target();
            shown = showImage(mod);
        }
        closeImageFile(mod);
        return shown;
    }

    test::TempDir dir;
};

TEST_F(Robustness, EveryPrefixOfEverySampleEnds) {
    QuietOutput quiet;
    for (const auto& [name, bytes] : samples::sampleFiles()) {
        for (std::size_t length = 0; length <= bytes.size(); ++length) {
            const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
            // The report needs only a whole lead: a cut header is not noticed
            // (its missing bytes keep the record's earlier contents).
            EXPECT_EQ(runDump(prefix), length >= 6) << name << " cut at " << length;
            // A show needs the whole file; a cut bitmap is always noticed.
            const Result shown = runShow(prefix, modeOf(name));
            if (length == bytes.size()) {
                EXPECT_TRUE(shown.Ok) << name;
            } else if (length >= headerLength(bytes)) {
                EXPECT_EQ(shown.Code, error::FileEndsEarly) << name << " cut at " << length;
            } else if (length < 6) {
                EXPECT_EQ(shown.Code, error::NotKt9File) << name << " cut at " << length;
            }
        }
    }
}

TEST_F(Robustness, EverySingleByteChangeOfAHeaderEnds) {
    QuietOutput quiet;
    for (const auto& [name, bytes] : samples::sampleFiles()) {
        for (std::size_t at = 0; at < headerLength(bytes); ++at) {
            for (const int value : {0x00, 0x01, 0x7F, 0x80, 0xFF, bytes[at] + 1}) {
                Bytes damaged = bytes;
                damaged[at] = static_cast<std::uint8_t>(value);
                // The report needs only the signature and a HeadSize above 6.
                const bool kt9 = damaged[0] == 'K' && damaged[1] == 'T' && damaged[2] == '9' &&
                                 (damaged[4] | (damaged[5] << 8)) > 6;
                EXPECT_EQ(runDump(damaged), kt9) << name << " byte " << at << " = " << int(value);
                static_cast<void>(
                    runShow(damaged, modeOf(name)));  // any result, as long as it ends
            }
        }
    }
}

}  // namespace
}  // namespace kt9
