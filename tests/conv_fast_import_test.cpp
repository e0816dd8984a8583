// The small import module against the libvips one: every picture it takes
// comes out as the libvips module makes it, byte for byte, and it declines
// what it must leave to libvips. Pictures are made at test time by
// ImageMagick's convert; both modules are loaded as kt9conv loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kt9conv/picture_import.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

conv::ImportFunction* loadModule(const char* path, const char* symbol) {
    ::setenv("OMP_NUM_THREADS", "1", 1);
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << ::dlerror();
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<conv::ImportFunction*>(::dlsym(handle, symbol));
}

struct MadePicture {
    const char* Name;
    std::vector<std::string> Made;  // convert's arguments after the plasma picture
    bool Fast;                      // the small module takes it at its own size
};

// What the picture is made into; Halved: a resample to half its size.
struct Options {
    const char* Name;
    unsigned Colours;
    bool Fixed;  // onto the 16 colours below
    bool Dither;
    unsigned Speed;
    bool Halved;
};

const std::vector<Rgb> FixedColours{{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                    {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                    {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// A colour profile of wider colours than sRGB, which libvips converts from.
constexpr const char* Profile = "/usr/share/color/icc/ghostscript/a98.icc";

// An Exif segment telling the picture is shown turned a quarter: one IFD
// entry, Orientation (0x0112), a short of 6.
const std::vector<std::uint8_t> QuarterTurnExif{
    0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
    1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, 6,   0,   0,  0, 0, 0, 0, 0};

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

struct Outcome {
    bool Imported = false;
    bool Declined = false;
    std::string Error;
    Picture Made;
};

Outcome importWith(conv::ImportFunction& module, const std::string& path, const Options& options) {
    conv::ImportRequest request;
    request.Path = path;
    request.Dither = options.Dither;
    request.Speed = options.Speed;
    request.Target = [&](const conv::PictureFacts& facts,
                         std::string&) -> std::optional<conv::ImportTarget> {
        conv::ImportTarget target;
        target.Colours = options.Colours;
        if (options.Fixed) target.Fixed = FixedColours;
        target.Width = options.Halved ? facts.Width / 2 : facts.Width;
        target.Height = options.Halved ? facts.Height / 2 : facts.Height;
        return target;
    };
    Outcome outcome;
    outcome.Imported =
        conv::callImport(module, request, outcome.Made, outcome.Declined, outcome.Error);
    return outcome;
}

// The pictures compared, made from one plasma picture, and whether the
// small module takes each at its own size.
std::vector<std::pair<std::string, bool>> makePictures(const test::TempDir& dir) {
    const std::string plasma = dir.path("plasma.png").string();
    EXPECT_EQ(test::runProgram("/usr/bin/convert",
                               {"-size", "320x200", "-seed", "7", "plasma:fractal", plasma})
                  .ExitStatus,
              0);
    const std::vector<MadePicture> made{
        {"rgb.png", {"PNG24:"}, true},
        {"few.png", {"-colors", "16", "PNG24:"}, true},
        {"palette.png", {"PNG8:"}, true},
        {"palette4.png", {"-colors", "12", "PNG8:"}, true},
        {"grey.png", {"-colorspace", "Gray", "-depth", "8", "PNG:"}, true},
        {"grey2.png", {"-colorspace", "Gray", "-depth", "2", "PNG:"}, true},
        {"odd.png", {"-crop", "33x17+5+5", "+repage", "PNG24:"}, true},
        {"photo.jpg", {"-quality", "90", "JPEG:"}, true},
        {"sharp.jpg", {"-quality", "95", "-sampling-factor", "1x1", "JPEG:"}, true},
        {"odd.jpg", {"-crop", "37x21+3+3", "+repage", "-quality", "80", "JPEG:"}, true},
        {"grey.jpg", {"-colorspace", "Gray", "JPEG:"}, true},
        {"interlaced.png", {"-interlace", "PNG", "PNG24:"}, false},
        {"progressive.jpg", {"-interlace", "JPEG", "JPEG:"}, false},
        {"alpha.png",
         {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "PNG32:"},
         false},
        {"deep.png", {"-depth", "16", "PNG48:"}, false},
        {"profiled.png", {"-profile", Profile, "PNG24:"}, false},
        {"profiled.jpg", {"-profile", Profile, "JPEG:"}, false},
        {"picture.gif", {"GIF:"}, false},
    };
    std::vector<std::pair<std::string, bool>> pictures;
    for (const MadePicture& picture : made) {
        const std::string path = dir.path(picture.Name).string();
        std::vector<std::string> arguments{plasma};
        arguments.insert(arguments.end(), picture.Made.begin(), picture.Made.end() - 1);
        arguments.push_back(picture.Made.back() + path);
        EXPECT_EQ(test::runProgram("/usr/bin/convert", arguments).ExitStatus, 0) << picture.Name;
        pictures.emplace_back(path, picture.Fast);
    }
    // The photo turned by its Exif orientation, spliced in after the JPEG's start.
    std::vector<std::uint8_t> turned = test::readFileBytes(dir.path("photo.jpg"));
    turned.insert(turned.begin() + 2, QuarterTurnExif.begin(), QuarterTurnExif.end());
    writeBytes(dir.path("turned.jpg").string(), turned);
    pictures.emplace_back(dir.path("turned.jpg").string(), false);
    return pictures;
}

const std::vector<Options> OptionSets{
    {"256 colours", 256, false, true, 10, false},
    {"16 colours dithered", 16, false, true, 10, false},
    {"16 colours plain", 16, false, false, 10, false},
    {"2 colours slowest", 2, false, true, 1, false},
    {"fixed 16", 16, true, true, 10, false},
    {"fixed 16 plain", 16, true, false, 4, false},
    {"halved", 256, false, true, 10, true},
};

class ConvFastImport : public ::testing::Test {
  protected:
    conv::ImportFunction* full = loadModule(KT9CONV_IMPORT_MODULE, conv::ImportSymbol);
    conv::ImportFunction* fast = loadModule(KT9CONV_FAST_IMPORT_MODULE, conv::FastImportSymbol);
    test::TempDir dir;
};

TEST_F(ConvFastImport, MakesWhatLibvipsMakesAndDeclinesTheRest) {
    ASSERT_NE(full, nullptr);
    ASSERT_NE(fast, nullptr);
    for (const auto& [path, fastPicture] : makePictures(dir)) {
        for (const Options& options : OptionSets) {
            SCOPED_TRACE(path + ", " + options.Name);
            const Outcome byVips = importWith(*full, path, options);
            const Outcome byFast = importWith(*fast, path, options);
            ASSERT_TRUE(byVips.Imported) << byVips.Error;
            const bool taken = fastPicture && !options.Halved;
            EXPECT_EQ(byFast.Imported, taken) << byFast.Error;
            EXPECT_EQ(byFast.Declined, !taken) << byFast.Error;
            if (!byFast.Imported) continue;
            EXPECT_EQ(byFast.Made.Width, byVips.Made.Width);
            EXPECT_EQ(byFast.Made.Height, byVips.Made.Height);
            EXPECT_TRUE(byFast.Made.Pixels == byVips.Made.Pixels);
            EXPECT_TRUE(byFast.Made.Palette == byVips.Made.Palette);
        }
    }
}

// A damaged picture is left to libvips, whose reason it is refused with.
TEST_F(ConvFastImport, DeclinesDamagedPictures) {
    ASSERT_NE(full, nullptr);
    ASSERT_NE(fast, nullptr);
    const auto pictures = makePictures(dir);
    for (const char* name : {"rgb.png", "photo.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> bytes = test::readFileBytes(dir.path(name));
        bytes.resize(bytes.size() / 2);
        const std::string cut = dir.path(std::string("cut-") + name).string();
        writeBytes(cut, bytes);
        const Outcome byVips = importWith(*full, cut, OptionSets[0]);
        const Outcome byFast = importWith(*fast, cut, OptionSets[0]);
        EXPECT_FALSE(byVips.Imported);
        EXPECT_FALSE(byFast.Imported);
        EXPECT_TRUE(byFast.Declined) << byFast.Error;
    }
}

}  // namespace
}  // namespace kt9
