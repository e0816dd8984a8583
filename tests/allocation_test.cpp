// Showing and saving allocate nothing: every global operator new is counted
// while they run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>
#include <new>

#include "tests/support/planes.hpp"
#include "tests/support/test_support.hpp"

namespace {
bool counting = false;
std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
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

}  // namespace
}  // namespace kt9
