/*
 * Checks how a pixel or character position becomes a byte offset in display memory, and how one
 * line's offset leads to the next. Two tables give worked offsets for displayOffset and
 * nextLineOffset, and a sweep over the graphics modes then shows that the two agree. Both
 * functions take the mode and stride from the module's display settings, so useMode has to come
 * before each group of calls. A separate test covers the reset of those settings.
 */
#include <gtest/gtest.h>

#include <kt9/display/geometry.hpp>
#include <kt9/platform/memory.hpp>
#include <vector>

#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using Geometry = test::ModuleTest;

// Whatever a test or a host left in the settings, the reset gives back those
// of program start: mode 4 at segment 0xB800, no stride, hooks that do nothing.
TEST_F(Geometry, TheResetPutsBackTheSettingsOfProgramStart) {
    // Being static, the counter can be reached by the lambda without a capture.
    static int hookCalls = 0;
    const PlaneHook counting = [](void*, std::uint8_t) { ++hookCalls; };
    mod.displaySettings = {13, 0xA000, 40, counting, counting, &hookCalls};
    const mem::MemoryArea before = mem::targetArea(mod);
    resetModuleState(mod);
    EXPECT_EQ(mod.displaySettings.DisplayMode, 4);
    EXPECT_EQ(mod.displaySettings.DisplaySegment, 0xB800);
    EXPECT_EQ(mod.displaySettings.LineStride, 0);
    EXPECT_EQ(mod.displaySettings.PlaneHookUser, nullptr);
    // The hooks are called directly, so the reset has to leave callable functions in place, not
    // null ones. A count still at 0 shows that the counting hooks are gone.
    mod.displaySettings.displayPlaneHook(nullptr, 1);
    mod.displaySettings.memoryPlaneHook(nullptr, 3);
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(mem::targetArea(mod).Bytes.data(),
              before.Bytes.data());  // the hooks left the target alone
}

TEST_F(Geometry, OffsetsOfPositions) {
    struct Case {
        std::uint8_t mode;
        std::uint16_t stride, x, y, offset;
    };
    const Case cases[] = {
        {1, 0, 5, 3, 250},         {0, 0, 5, 3, 250},         {3, 0, 5, 3, 490},
        {2, 0, 5, 3, 490},         {3, 0, 5, 256, 10},        {3, 0, 0, 300, 7040},
        {1, 999, 39, 24, 1998},    {4, 80, 0, 1, 0x2000},     {4, 80, 8, 2, 82},
        {4, 80, 7, 0, 1},          {6, 80, 16, 0, 0x0002},    {6, 80, 16, 1, 0x4002},
        {6, 80, 16, 2, 0x2002},    {6, 80, 16, 3, 0x6002},    {6, 80, 16, 4, 0x0052},
        {7, 90, 0, 0, 0},          {7, 90, 0, 1, 0x2000},     {7, 90, 0, 2, 0x4000},
        {8, 90, 0, 3, 0x6000},     {8, 90, 0, 4, 0x005A},     {5, 80, 16, 3, 242},
        {13, 80, 15, 2, 161},      {15, 320, 5, 2, 645},      {15, 320, 0, 205, 64},
        {9, 80, 15, 2, 161},       {12, 40, 64, 1, 48},       {10, 80, 7, 0, 0},
        {14, 80, 8, 1, 81},        {5, 0xFFFF, 0, 2, 0xFFFE}, {15, 1, 0xFFFF, 1, 0},
        {2, 0, 0xFFFF, 0, 0xFFFE},
    };
    for (const Case& c : cases) {
        test::useMode(c.mode, c.stride);
        EXPECT_EQ(displayOffset(mod.displaySettings, c.x, c.y), c.offset)
            << "mode " << int(c.mode) << " (" << c.x << ", " << c.y << ")";
    }
}

// In banked modes a step goes to another 8,192-byte bank, and the stride is added only after the
// last bank. Mode 6 visits its banks in the order 0, 0x4000, 0x2000, 0x6000, so its second step
// goes backwards, while modes 7 and 8 take them in rising order.
TEST_F(Geometry, NextLineOffsetsFollowEachModesLineOrder) {
    struct Case {
        std::uint8_t mode;
        std::uint16_t stride;
        std::vector<std::uint16_t> lines;  // from 0 on
    };
    const Case cases[] = {
        {4, 80, {0x2000, 0x0050, 0x2050, 0x00A0}},
        {6, 80, {0x4000, 0x2000, 0x6000, 0x0050}},
        {7, 90, {0x2000, 0x4000, 0x6000, 0x005A}},
        {8, 90, {0x2000, 0x4000, 0x6000, 0x005A}},
        {5, 80, {0x0050, 0x00A0}},
        {15, 320, {320, 640}},
        {11, 40, {40, 80}},
        {1, 0, {80, 160}},
        {3, 0, {160, 320}},
    };
    for (const Case& c : cases) {
        test::useMode(c.mode, c.stride);
        std::uint16_t line = 0;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            line = nextLineOffset(mod.displaySettings, line);
            EXPECT_EQ(line, c.lines[i]) << "mode " << int(c.mode) << " step " << i;
        }
    }
}

TEST_F(Geometry, StepsOfNextLineOffsetReachDisplayOffsetInEveryGraphicsMode) {
    for (std::uint8_t mode = 4; mode < 16; ++mode) {
        for (std::uint16_t stride : {40, 80, 90}) {
            test::useMode(mode, stride);
            for (std::uint16_t x : {0, 8, 17, 300}) {
                // The walk starts at column x, not at the line's start, so each step must also
                // keep the byte position within the line.
                std::uint16_t line = displayOffset(mod.displaySettings, x, 0);
                // Every line starts within the first 8,192 bytes of its bank.
                const std::uint16_t lines = mode == 4 ? 180 : 360;
                for (std::uint16_t y = 1; y < lines; ++y) {
                    line = nextLineOffset(mod.displaySettings, line);
                    // Each step builds on the one before, so the test stops at the first mismatch;
                    // every later line would start from a wrong offset.
                    ASSERT_EQ(line, displayOffset(mod.displaySettings, x, y))
                        << "mode " << int(mode) << " stride " << stride << " x " << x << " y " << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kt9
