// A palette longer than the record holds is passed over by seeking where the
// file can seek, not read to its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <kt9/codec/codec_state.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/file_trace.hpp>
#include <kt9/showsave/module_state.hpp>
#include <string>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

// A header of 28 bits a pixel with a palette of kind 2: 3 x 2^28 bytes (768
// MiB) of palette claimed, in a sparse file that holds them, then one byte.
std::string writeHugePaletteFile(const test::TempDir& dir) {
    samples::FileSpec described;
    described.PixelBits = 28;
    described.LinePixels = 1;
    described.FileLines = 1;
    described.PaletteType = 0x02;
    const std::string path = dir.write("huge.kt9", samples::buildFile(described));
    constexpr off_t PaletteBytes = off_t{3} << 28;
    const int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    const char last = 0x5A;
    EXPECT_EQ(::pwrite(fd, &last, 1, 16 + 2 + PaletteBytes), 1);
    ::close(fd);
    return path;
}

TEST(PaletteSkip, AHugePaletteIsPassedOverToTheBitmap) {
    resetModuleState(mod);
    const test::TempDir dir;
    const std::string path = writeHugePaletteFile(dir);
#ifdef KT9_FILE_TRACE
    dos::resetFileTrace();  // this header read's calls alone
#endif
    ASSERT_TRUE(readImageHeader(mod, path.c_str()).Ok);
    std::uint8_t first = 0;
    ASSERT_EQ(::read(mod.codecState.FileHandle, &first, 1), 1);
    EXPECT_EQ(first, 0x5A) << "the file stands at the bitmap's first byte";
#ifdef KT9_FILE_TRACE
    const dos::FileTrace& trace = dos::fileTrace();
    ASSERT_LE(trace.Count, dos::TraceCapacity) << "every call is kept";
    std::size_t reads = 0;
    for (std::size_t i = 0; i < trace.Count; ++i)
        reads += trace.Calls[i].Call == dos::FileCall::Read;
    EXPECT_LT(reads, 8u) << "768 MiB are not read";
#endif
    resetModuleState(mod);
}

}  // namespace
}  // namespace kt9
