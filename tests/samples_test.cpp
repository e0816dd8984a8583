/*
 * Holds the bundled sample files to the generator's output and runs the dump program on each one.
 */
#include <gtest/gtest.h>

#include "samples/sample_set.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

TEST(Samples, TheBundledFilesAreWhatTheGeneratorMakes) {
    for (const auto& [name, bytes] : samples::sampleFiles()) {
        // A change to the generator's output fails here until the files in KT9_SAMPLES_DIR are
        // made anew.
        EXPECT_EQ(test::readFileBytes(std::string(KT9_SAMPLES_DIR) + "/" + name), bytes) << name;
    }
}

TEST(Samples, EveryBundledFileDumpsCleanly) {
    for (const auto& [name, bytes] : samples::sampleFiles()) {
        const test::RunOutput run =
            test::runProgram(KT9DUMP_PATH, {std::string(KT9_SAMPLES_DIR) + "/" + name});
        EXPECT_EQ(run.ExitStatus, 0) << name;
        EXPECT_EQ(run.Err, "") << name;
        EXPECT_NE(run.Out.find("Palette/Bitmap Info"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace kt9
