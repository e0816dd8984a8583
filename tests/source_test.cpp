// The host API on bytes the host reads and takes: a Source read once, in
// pieces that grow, no further past the file than the file itself; a Sink
// given the saved bytes; a Context kept across calls; the system's own
// errors for files; and the pixel limit, which a picture of exactly that
// many pixels meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <kt9/kt9.hpp>
#include <stdexcept>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using test::Bytes;

// The pieces the library asks for: at least 4 KiB, each no more than all
// read before it, at most 64 KiB.
constexpr std::size_t FirstPiece = 4096;
constexpr std::size_t LargestPiece = 65536;

// A picture of w x h pixels of bits, of noise that packs little.
Picture noisePicture(unsigned width, unsigned height, unsigned bits) {
    Picture picture;
    picture.Width = width;
    picture.Height = height;
    picture.Bits = bits;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        state = state * 1103515245u + 12345u;
        picture.Pixels.push_back(static_cast<std::uint8_t>((state >> 16) % (1u << bits)));
    }
    picture.Tags.push_back({"NOTE", {'s', 'r', 'c'}});
    return picture;
}

// A file's bytes, then an endless tail of one byte, given at most piece bytes
// a read (as a pipe gives them); every read and every byte given counted.
class CountedSource : public Source {
  public:
    explicit CountedSource(Bytes data, std::size_t piece = LargestPiece)
        : data(std::move(data)), piece(piece) {}
    std::size_t read(std::span<std::byte> into, std::error_code& /*error*/) override {
        asked.push_back(into.size());
        const std::size_t count = std::min(into.size(), piece);
        for (std::size_t i = 0; i < count; ++i)
            into[i] = std::byte{given + i < data.size() ? data[given + i] : std::uint8_t{0x7F}};
        given += count;
        return count;
    }
    Bytes data;
    std::size_t piece;
    std::size_t given = 0;
    std::vector<std::size_t> asked;
};

// A header whose palette claims terabytes (3 x 2^40 bytes, a depth of 200
// bits), on an endless source: the header is told and the load refused, each
// having read no more than a megabyte and a few pieces past the header.
TEST(Sources, AClaimedPaletteOfTerabytesIsNotReadFromAStream) {
    samples::FileSpec described;
    described.PixelBits = 200;
    described.LinePixels = 8;
    described.FileLines = 1;
    described.PaletteType = 0x02;
    const Bytes file = samples::buildFile(described);
    constexpr std::size_t MostRead = (std::size_t{1} << 20) + 2 * LargestPiece;
    // Ends at 64 MiB, so that a reader that would read on fails instead of hanging.
    struct EndlessEnough : CountedSource {
        using CountedSource::CountedSource;
        std::size_t read(std::span<std::byte> into, std::error_code& error) override {
            return given >= (std::size_t{64} << 20) ? 0 : CountedSource::read(into, error);
        }
    };
    {
        EndlessEnough source(file);
        HeaderInfo info;
        ASSERT_FALSE(readInfo(source, info));
        EXPECT_EQ(info.PixelBits, 200u);
        EXPECT_LE(source.given, MostRead);
    }
    {
        EndlessEnough source(file);
        Picture picture;
        EXPECT_EQ(load(source, picture), Error::UnsupportedDepth);
        EXPECT_LE(source.given, MostRead);
    }
}

// A picture of about 220 KiB, read from a source as from its bytes: once,
// each read asked of it no larger than all before (from 4 KiB to 64 KiB),
// and no further past the file's end than one piece.
TEST(Sources, APictureIsReadOnceInPiecesThatGrow) {
    const Picture picture = noisePicture(640, 350, 8);
    Bytes file;
    ASSERT_FALSE(save(picture, file));
    CountedSource source(file);
    Picture loaded;
    ASSERT_FALSE(load(source, loaded)) << "from a source";
    EXPECT_EQ(loaded.Pixels, picture.Pixels);
    EXPECT_EQ(loaded.Tags, picture.Tags);
    std::size_t before = 0;
    for (const std::size_t asked : source.asked) {
        EXPECT_GE(asked, FirstPiece);
        EXPECT_LE(asked, std::max(FirstPiece, std::min(before, LargestPiece)));
        before += asked;
    }
    EXPECT_EQ(before, source.given) << "every read delivered in full";
    EXPECT_GE(source.given, file.size());
    EXPECT_LT(source.given, file.size() + LargestPiece);
    // 4 + 4 + 8 + 16 + 32 KiB, then pieces of 64 KiB to the end.
    const std::size_t reads = 5 + (file.size() - 64 * 1024 + LargestPiece - 1) / LargestPiece;
    EXPECT_EQ(source.asked.size(), reads);
}

// Pieces of any size give the same picture; a header is read no further than
// its first piece; a source that ends early ends early.
TEST(Sources, ShortReadsGiveTheWholePictureAndAShortSourceEndsEarly) {
    const Picture picture = noisePicture(100, 30, 4);
    Bytes file;
    ASSERT_FALSE(save(picture, file));
    for (const std::size_t piece : {1u, 7u, 128u, 5000u}) {
        CountedSource source(file, piece);
        Picture loaded;
        ASSERT_FALSE(load(source, loaded)) << piece;
        EXPECT_EQ(loaded.Pixels, picture.Pixels) << piece;
    }
    CountedSource header(file);
    HeaderInfo info;
    ASSERT_FALSE(readInfo(header, info));
    EXPECT_EQ(info.Tags, picture.Tags);
    EXPECT_EQ(header.asked, std::vector<std::size_t>{FirstPiece});
    // Cut in the header, and cut in the bitmap: no tail behind either.
    for (const std::size_t cut : {std::size_t{12}, file.size() - 10}) {
        class Cut : public Source {
          public:
            explicit Cut(Bytes bytes) : bytes(std::move(bytes)) {}
            std::size_t read(std::span<std::byte> into, std::error_code&) override {
                const std::size_t count = std::min(into.size(), bytes.size() - at);
                std::memcpy(into.data(), bytes.data() + at, count);
                at += count;
                return count;
            }
            Bytes bytes;
            std::size_t at = 0;
        } source(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        Picture loaded;
        EXPECT_EQ(load(source, loaded), Error::FileEndsEarly) << cut;
        EXPECT_TRUE(loaded.Pixels.empty());
    }
}

// What a source fails with, the call gives; what it throws, the call throws.
TEST(Sources, ASourcesFailureIsTheCallsAndItsExceptionIsThrownOn) {
    class Failing : public Source {
      public:
        explicit Failing(bool throwing) : throwing(throwing) {}
        std::size_t read(std::span<std::byte>, std::error_code& error) override {
            if (throwing) throw std::runtime_error("the host's own");
            error = std::make_error_code(std::errc::connection_reset);
            return 0;
        }
        bool throwing;
    };
    Failing failing(false);
    Picture picture;
    EXPECT_EQ(load(failing, picture), std::errc::connection_reset);
    HeaderInfo info;
    EXPECT_EQ(readInfo(failing, info), std::errc::connection_reset);
    Failing throwing(true);
    EXPECT_THROW((void)load(throwing, picture), std::runtime_error);
}

class CollectingSink : public Sink {
  public:
    std::error_code write(std::span<const std::byte> bytes) override {
        for (const std::byte b : bytes) taken.push_back(std::to_integer<std::uint8_t>(b));
        return failure;
    }
    Bytes taken;
    std::error_code failure;
};

TEST(Sources, ASinkTakesTheBytesASaveGivesAndItsFailureIsTheSaves) {
    const Picture picture = noisePicture(33, 9, 3);
    Bytes bytes;
    ASSERT_FALSE(save(picture, bytes));
    CollectingSink sink;
    ASSERT_FALSE(save(sink, picture));
    EXPECT_EQ(sink.taken, bytes);
    sink.failure = std::make_error_code(std::errc::broken_pipe);
    EXPECT_EQ(save(sink, picture), std::errc::broken_pipe);
    Picture bad = picture;
    bad.Pixels.pop_back();
    CollectingSink untouched;
    EXPECT_EQ(save(untouched, bad), Error::PixelsNotPicture);
    EXPECT_TRUE(untouched.taken.empty());
}

// One context for many calls of every kind gives what fresh calls give,
// whatever the call before it left (a failure, a larger file).
TEST(Sources, AContextKeptAcrossCallsGivesWhatFreshCallsGive) {
    test::TempDir dir;
    Context context;
    for (unsigned round = 0; round < 6; ++round) {
        const Picture picture = noisePicture(20 + 150 * (round % 3), 3 + round, 1 + round);
        const std::string path = dir.path("round.kt9").string();
        ASSERT_FALSE(context.save(path, picture));
        Bytes fresh;
        Bytes kept;
        ASSERT_FALSE(save(picture, fresh));
        ASSERT_FALSE(context.save(picture, kept));
        EXPECT_EQ(kept, fresh);
        EXPECT_EQ(test::readFileBytes(path), fresh);
        Picture fromPath;
        Picture fromSource;
        ASSERT_FALSE(context.load(path, fromPath));
        CountedSource source(fresh);
        ASSERT_FALSE(context.load(source, fromSource));
        EXPECT_EQ(fromPath.Pixels, picture.Pixels);
        EXPECT_EQ(fromSource.Pixels, picture.Pixels);
        HeaderInfo info;
        ASSERT_FALSE(context.readInfo(fresh, info));
        EXPECT_EQ(info.Width, picture.Width);
        Picture none;
        EXPECT_EQ(context.load(Bytes(fresh.begin(), fresh.begin() + 20), none),
                  Error::FileEndsEarly);
        EXPECT_EQ(context.load(dir.path("absent.kt9"), none),
                  std::error_code(ENOENT, std::system_category()));
    }
}

// The file system's refusals are its own codes, from a load and a save alike.
TEST(Sources, FileErrorsAreTheSystemsOwn) {
    test::TempDir dir;
    const std::string folder = dir.path("").string();
    const std::string underAFile = dir.write("file", Bytes{1}) + "/x.kt9";
    Picture picture;
    HeaderInfo info;
    const struct {
        std::error_code error;
        int number;
    } cases[] = {
        {load(folder, picture), EISDIR},
        {readInfo(folder, info), EISDIR},
        {load(underAFile, picture), ENOTDIR},
        {save(folder, noisePicture(8, 1, 1)), EISDIR},
        {save(underAFile, noisePicture(8, 1, 1)), ENOTDIR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, std::error_code(c.number, std::system_category())) << c.error.message();
        EXPECT_EQ(c.error.message(), std::strerror(c.number));
    }
}

// A picture of exactly the limit's pixels loads, one pixel more is refused:
// packed, planar, a text screen and a block list, each set to its own size.
TEST(Sources, APictureOfExactlyThePixelLimitLoads) {
    Picture packed = noisePicture(24, 10, 2);
    Picture planar = noisePicture(16, 6, 3);
    planar.Planar = true;
    Picture screen;
    screen.Text = true;
    screen.Width = 12;
    screen.Height = 5;
    screen.PaletteKind = NoPalette;
    screen.Cells.assign(60, {'A', 7});
    for (const Picture* picture : {&packed, &planar, &screen}) {
        Bytes file;
        ASSERT_FALSE(save(*picture, file));
        const std::size_t pixels = std::size_t{picture->Width} * picture->Height;
        Picture loaded;
        EXPECT_FALSE(load(file, loaded, {.Text = picture->Text, .MaxPixels = pixels}))
            << picture->Width << "x" << picture->Height;
        EXPECT_EQ(loaded.Pixels, picture->Pixels);
        EXPECT_EQ(loaded.Cells, picture->Cells);
        EXPECT_EQ(load(file, loaded, {.Text = picture->Text, .MaxPixels = pixels - 1}),
                  Error::PictureTooLarge);
    }
    EXPECT_EQ(DefaultMaxPixels, std::size_t{16} << 20);
}

// A target the file system will not let be replaced (immutable, where the
// test may make it so): the save fails with the system's code, the file
// stays and no temporary file is left beside it.
TEST(Saves, AnImmutableTargetIsRefusedAndNothingIsLeftBehind) {
    test::TempDir dir;
    const Bytes before{'o', 'l', 'd'};
    const std::string target = dir.write("immutable.kt9", before);
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool made = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!made) {
        ::close(fd);
        GTEST_SKIP() << "the file system or the user may not make a file immutable";
    }
    const std::error_code failed = save(target, noisePicture(8, 2, 1));
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(failed, std::error_code(EPERM, std::system_category())) << failed.message();
    EXPECT_EQ(test::readFileBytes(target), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path("")))
        ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace kt9
