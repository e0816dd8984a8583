// What show --png loads as it starts: the C library's shared objects and, in
// a build of shared kt9 libraries, those; never a picture library, whose
// loading and relocation would come back into every small picture's time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "tests/conv_support.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

// The file names of the shared objects whose initializers the dynamic linker
// ran, from its LD_DEBUG=libs report ("calling init: /lib/.../libc.so.6").
std::set<std::string> initializedObjects(const std::string& report) {
    std::set<std::string> names;
    std::istringstream lines(report);
    const std::string marker = "calling init: ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::string path = line.substr(at + marker.size());
        names.insert(path.substr(path.rfind('/') + 1));
    }
    return names;
}

bool isOwnOrCLibrary(const std::string& name) {
    static const std::set<std::string> CLibrary{"ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6"};
    return CLibrary.count(name) > 0 || name.starts_with("libkt9");
}

TEST(ConvStart, ShowPngLoadsOnlyTheCLibrary) {
    if (KT9_SANITIZED) GTEST_SKIP() << "the sanitizers' runtimes load their own libraries";
    test::TempDir dir;
    const std::string out = dir.path("shown.png").string();
    ASSERT_EQ(::setenv("LD_DEBUG", "libs", 1), 0);
    const test::ConvRun shown =
        test::runConv({"show", std::string(KT9_SAMPLES_DIR) + "/picture.kt9", "--png", out});
    ASSERT_EQ(::unsetenv("LD_DEBUG"), 0);
    ASSERT_EQ(shown.ExitStatus, 0) << shown.Err;
    EXPECT_FALSE(test::readFileBytes(out).empty());

    const std::set<std::string> loaded = initializedObjects(shown.Err);
    // The report is read: the C library is in every run's.
    ASSERT_EQ(loaded.count("libc.so.6"), 1u) << shown.Err;
    for (const std::string& name : loaded) EXPECT_TRUE(isOwnOrCLibrary(name)) << name;
}

}  // namespace
}  // namespace kt9
