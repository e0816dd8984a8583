// Showing and saving allocate nothing, and a load allocates no more than its
// source can fill: every global operator new is counted while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>
#include <new>

#include "tests/support/planes.hpp"
#include "tests/support/test_support.hpp"

namespace {
bool counting = false;
std::size_t allocations = 0;
std::size_t allocatedBytes = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
        allocatedBytes += size;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kt9 {
namespace {

TEST(Allocation, TheCounterSeesAnAllocation) {
    counting = true;
    ::operator delete(::operator new(sizeof(int)));  // a call the compiler may not leave out
    counting = false;
    EXPECT_EQ(allocations, 1u);
    allocations = 0;
}

TEST(Allocation, ShowAndSaveAllocateNothing) {
    resetModuleState(mod);
    test::TempDir dir;
    const std::string saved = dir.path("saved.kt9").string();
    test::Planes planes;
    mod.displaySettings.DisplayMode = 13;
    mod.displaySettings.LineStride = 80;
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t i = 0; i < mem::AreaSize; ++i)
            planes.plane(p)[i] = static_cast<std::uint8_t>(i * (p + 3));
    }
    mod.headerRecord.Header.PixelBits = 4;
    mod.headerRecord.Header.LinePixels.set(640);
    mod.headerRecord.Header.FileLines.set(200);
    mod.headerRecord.PaletteInfo.PaletteType = 0x02;
    const std::uint8_t tag[8] = {8, 0, 'N', 'O', 'T', 'E', 1, 2};
    planes.selections.reserve(1 << 20);  // the test's own hooks record into a vector

    counting = true;
    const Result save = saveImage(mod, saved.c_str(), tag, planes.area(0));
    const Result read = readImageHeader(mod, saved.c_str());
    planes.target();
    const Result show = showImage(mod);
    closeImageFile(mod);
    counting = false;

    EXPECT_TRUE(save.Ok);
    EXPECT_TRUE(read.Ok);
    EXPECT_TRUE(show.Ok);
    EXPECT_EQ(allocations, 0u);
    resetModuleState(mod);
}

// What a load allocates, counted.
std::size_t bytesAllocatedBy(const std::vector<std::uint8_t>& file, bool text,
                             std::error_code& result) {
    allocatedBytes = 0;
    Picture picture;
    counting = true;
    result = load(file, picture, {.Text = text});
    counting = false;
    return allocatedBytes;
}

// A header that claims a large picture, with no bitmap behind it, ends early
// before the picture's pixels or cells are allocated; the same picture stored
// whole is allocated (the counter would see it).
TEST(Allocation, ALoadAllocatesNoMoreThanItsSourceCanFill) {
    samples::FileSpec described;
    described.PixelBits = 8;
    described.LinePixels = 1000;
    described.FileLines = 16000;  // 16 million pixels or cells, within the pixel limit
    described.PaletteType = NoPalette;
    const std::vector<std::uint8_t> claim = samples::buildFile(described);
    constexpr std::size_t Small = 1 << 20;
    for (const bool text : {false, true}) {
        std::error_code result;
        EXPECT_LT(bytesAllocatedBy(claim, text, result), Small) << text;
        EXPECT_EQ(result, Error::FileEndsEarly) << text;
    }
    described.FileLines = 2000;
    described.Bitmap =
        test::Bytes(2 * 1000 * 2000 / 255 + 1, 0x00);  // zero runs, enough for both passes
    for (const bool text : {false, true}) {
        std::error_code result;
        EXPECT_GE(bytesAllocatedBy(samples::buildFile(described), text, result), 2000u * 1000u)
            << text;
        EXPECT_FALSE(result) << result.message();
    }
}

}  // namespace
}  // namespace kt9
