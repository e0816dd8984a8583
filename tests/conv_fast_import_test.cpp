// The small import module against the libvips one: every picture it takes
// comes out as the libvips module makes it, byte for byte, and it declines
// what it must leave to libvips. Pictures are made at test time by
// ImageMagick's convert and, sample by sample, by libpng; both modules are
// loaded as kt9conv loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <kt9/convert.hpp>
#include <random>
#include <string>
#include <vector>

#include "kt9conv/commands.hpp"
#include "kt9conv/picture_import.hpp"
#include "tests/conv_support.hpp"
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
    Rgb Background{255, 255, 255};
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

Outcome importWith(conv::ImportFunction& module, const std::string& path, const Options& options,
                   const conv::ImportLimits& limits = {}) {
    conv::ImportRequest request;
    request.Path = path;
    request.Limits = limits;
    request.Dither = options.Dither;
    request.Speed = options.Speed;
    request.Background = options.Background;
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

// A PNG written sample by sample through libpng's full API, in each colour
// type and depth people's PNGs come in.
struct RawPng {
    const char* Name;
    int ColourType;
    int Depth;
    bool Transparent;  // a tRNS chunk: palette entries' opacity, or one colour made clear
    bool Interlaced;
    unsigned Width = 16;  // 256 pixels: their colours are kept exactly at 256 colours
    unsigned Height = 16;
};

unsigned channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// Samples at random, each of the given values at the start: where a 16-bit
// sample's top byte and its rounding to 8 bits differ (0x80FF), and the ends.
std::vector<std::uint16_t> makeSamples(const RawPng& png, std::minstd_rand& random) {
    const unsigned most = (1u << png.Depth) - 1;
    const std::vector<std::uint16_t> given =
        png.Depth == 16
            ? std::vector<std::uint16_t>{0x0000, 0x00FF, 0x7FFF, 0x8000, 0x80FF, 0xFF00, 0xFFFF}
            : std::vector<std::uint16_t>{0, static_cast<std::uint16_t>(most)};
    const std::size_t count = std::size_t{png.Width} * png.Height * channelsOf(png.ColourType);
    std::vector<std::uint16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            i < given.size() ? given[i] : static_cast<std::uint16_t>(random() % (most + 1));
    return samples;
}

// Samples into rows of bytes: 16-bit ones high byte first, narrower ones
// packed from the top bit.
std::vector<png_byte> packRow(const std::uint16_t* samples, std::size_t count, int depth) {
    std::vector<png_byte> row;
    if (depth == 16) {
        for (std::size_t i = 0; i < count; ++i)
            row.insert(row.end(), {static_cast<png_byte>(samples[i] >> 8),
                                   static_cast<png_byte>(samples[i] & 0xFF)});
        return row;
    }
    const unsigned perByte = 8 / unsigned(depth);
    row.assign((count + perByte - 1) / perByte, 0);
    for (std::size_t i = 0; i < count; ++i)
        row[i / perByte] |= static_cast<png_byte>(samples[i] << (8 - depth * int(i % perByte + 1)));
    return row;
}

void writeRawPng(const std::string& path, const RawPng& png) {
    std::minstd_rand random(png.ColourType * 100 + png.Depth);
    std::vector<std::uint16_t> samples = makeSamples(png, random);
    const unsigned channels = channelsOf(png.ColourType);
    std::vector<png_color> palette;
    std::vector<png_byte> opacity;
    png_color_16 clear{};
    if (png.ColourType == PNG_COLOR_TYPE_PALETTE) {
        for (unsigned i = 0; i < (1u << png.Depth); ++i) {
            palette.push_back({static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                               static_cast<png_byte>(random())});
            // Three quarters of the entries with an opacity, the first clear, the rest opaque.
            if (i < 3 * (1u << png.Depth) / 4)
                opacity.push_back(i == 0 ? 0 : static_cast<png_byte>(random()));
        }
    } else if (png.Transparent) {
        // Every fifth pixel the clear colour; each next one beside it by the
        // lowest bit of its last sample, which at 16 bits leaves the top byte.
        const std::uint16_t* key = samples.data();
        for (std::size_t pixel = 5; pixel + 1 < samples.size() / channels; pixel += 5) {
            std::copy_n(key, channels, samples.data() + pixel * channels);
            std::copy_n(key, channels, samples.data() + (pixel + 1) * channels);
            samples[(pixel + 2) * channels - 1] ^= 1;
        }
        clear.gray = key[0];
        clear.red = key[0];
        if (channels == 3) {
            clear.green = key[1];
            clear.blue = key[2];
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    if (setjmp(png_jmpbuf(writer)) != 0) {
        png_destroy_write_struct(&writer, &info);
        std::fclose(file);
        FAIL() << "libpng cannot write " << path;
    }
    png_init_io(writer, file);
    png_set_IHDR(writer, info, png.Width, png.Height, png.Depth, png.ColourType,
                 png.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(writer, info, palette.data(), int(palette.size()));
    if (png.Transparent)
        png_set_tRNS(writer, info, opacity.empty() ? nullptr : opacity.data(), int(opacity.size()),
                     opacity.empty() ? &clear : nullptr);
    png_write_info(writer, info);
    const std::size_t rowSamples = std::size_t{png.Width} * channels;
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> rowStarts;
    for (unsigned y = 0; y < png.Height; ++y)
        rows.push_back(packRow(samples.data() + rowSamples * y, rowSamples, png.Depth));
    for (std::vector<png_byte>& row : rows) rowStarts.push_back(row.data());
    png_write_image(writer, rowStarts.data());
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    EXPECT_EQ(std::fclose(file), 0);
}

// Each colour type at 16 bits and with transparency; the small module takes
// all but the interlaced one.
const std::vector<std::pair<RawPng, bool>> RawPngs{
    {{"grey16.png", PNG_COLOR_TYPE_GRAY, 16, false, false}, true},
    {{"rgb16.png", PNG_COLOR_TYPE_RGB, 16, false, false}, true},
    {{"grey-clear.png", PNG_COLOR_TYPE_GRAY, 8, true, false}, true},
    {{"grey2-clear.png", PNG_COLOR_TYPE_GRAY, 2, true, false}, true},
    {{"grey16-clear.png", PNG_COLOR_TYPE_GRAY, 16, true, false}, true},
    {{"rgb-clear.png", PNG_COLOR_TYPE_RGB, 8, true, false}, true},
    {{"rgb16-clear.png", PNG_COLOR_TYPE_RGB, 16, true, false}, true},
    {{"palette-clear.png", PNG_COLOR_TYPE_PALETTE, 8, true, false}, true},
    {{"palette4-clear.png", PNG_COLOR_TYPE_PALETTE, 4, true, false}, true},
    {{"grey-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false}, true},
    {{"grey16-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false}, true},
    {{"rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false}, true},
    {{"rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false}, true},
    {{"rgba16-interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true}, false},
};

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
         true},
        {"deep.png", {"-depth", "16", "PNG48:"}, true},
        {"deep-grey.png", {"-colorspace", "Gray", "-depth", "16", "PNG:"}, true},
        {"deep-alpha.png",
         {"-alpha", "set", "-channel", "A", "-fx", "i/w", "-depth", "16", "PNG64:"},
         true},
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
    for (const auto& [png, fast] : RawPngs) {
        writeRawPng(dir.path(png.Name).string(), png);
        pictures.emplace_back(dir.path(png.Name).string(), fast);
    }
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
    {"on black", 256, false, true, 10, false, {0, 0, 0}},
    {"on a colour", 256, false, true, 10, false, {200, 30, 91}},
    {"on a colour, 16 colours", 16, false, true, 10, false, {17, 240, 128}},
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

// Pictures of lines wider than the libvips module takes from libvips's
// loader (in colour, alpha kept, at their own sample size) are declined;
// that module takes a PNG's from libpng instead, up to lines of
// RowLineBytes, and refuses wider ones.
TEST_F(ConvFastImport, DeclinesWhatTheLibvipsModuleTakesAStripAtATime) {
    ASSERT_NE(full, nullptr);
    ASSERT_NE(fast, nullptr);
    const conv::ImportLimits limits;
    // One pixel wider than a line of lineBytes holds at the bytes each pixel takes.
    const auto wider = [&](std::uint64_t lineBytes, unsigned pixelBytes) {
        return static_cast<unsigned>(lineBytes / pixelBytes + 1);
    };
    for (const bool beyondRows : {false, true}) {
        const std::uint64_t line = beyondRows ? limits.RowLineBytes : limits.LineBytes;
        for (const RawPng& png : {
                 RawPng{"wide-rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, wider(line, 4),
                        1},
                 RawPng{"wide-grey16-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false,
                        wider(line, 8), 1},
                 RawPng{"wide-rgb16.png", PNG_COLOR_TYPE_RGB, 16, false, false, wider(line, 6), 1},
                 RawPng{"wide-rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false,
                        wider(line, 8), 1},
                 RawPng{"wide-palette-clear.png", PNG_COLOR_TYPE_PALETTE, 8, true, false,
                        wider(line, 4), 1},
             }) {
            SCOPED_TRACE(std::string(png.Name) + (beyondRows ? " beyond" : ""));
            const std::string path = dir.path(png.Name).string();
            writeRawPng(path, png);
            const Outcome byVips = importWith(*full, path, OptionSets[0]);
            const Outcome byFast = importWith(*fast, path, OptionSets[0]);
            EXPECT_EQ(byVips.Imported, !beyondRows) << byVips.Error;
            if (beyondRows) {
                EXPECT_NE(byVips.Error.find("lines take"), std::string::npos) << byVips.Error;
            }
            EXPECT_FALSE(byFast.Imported);
            EXPECT_TRUE(byFast.Declined) << byFast.Error;
        }
    }
}

// A PNG too wide for libvips's loader, decoded by libpng a strip at a time,
// gives the picture libvips's loader gives where it is let take such lines:
// in colour and grey, at 8 and 16 bits, with transparency, resampled or not.
// The limits are lowered so that small pictures take that path, in several
// strips.
TEST_F(ConvFastImport, AWidePngTakenAStripAtATimeIsThePictureLibvipsGives) {
    ASSERT_NE(full, nullptr);
    conv::ImportLimits limits;
    limits.KeptPixels = std::uint64_t{1} << 16;
    limits.LineBytes = 1024;
    conv::ImportLimits wholeLines = limits;
    wholeLines.LineBytes = wholeLines.RowLineBytes;
    for (const RawPng& png : {
             RawPng{"rows-rgb.png", PNG_COLOR_TYPE_RGB, 8, false, false, 2100, 500},
             RawPng{"rows-rgba.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 2100, 400},
             RawPng{"rows-grey.png", PNG_COLOR_TYPE_GRAY, 8, false, false, 2000, 800},
             RawPng{"rows-rgb16.png", PNG_COLOR_TYPE_RGB, 16, true, false, 2100, 300},
             RawPng{"rows-palette.png", PNG_COLOR_TYPE_PALETTE, 8, true, false, 2100, 400},
         }) {
        const std::string path = dir.path(png.Name).string();
        writeRawPng(path, png);
        for (const Options& options : {OptionSets[6], OptionSets[8]}) {
            SCOPED_TRACE(std::string(png.Name) + ", " + options.Name);
            const Outcome byRows = importWith(*full, path, options, limits);
            const Outcome byLoader = importWith(*full, path, options, wholeLines);
            ASSERT_TRUE(byRows.Imported) << byRows.Error;
            ASSERT_TRUE(byLoader.Imported) << byLoader.Error;
            EXPECT_EQ(byRows.Made.Width, byLoader.Made.Width);
            EXPECT_EQ(byRows.Made.Height, byLoader.Made.Height);
            EXPECT_TRUE(byRows.Made.Pixels == byLoader.Made.Pixels);
            EXPECT_TRUE(byRows.Made.Palette == byLoader.Made.Palette);
        }
    }
}

// A picture that no display holds as it is, though the small module would
// keep it whole, is declined from its header: the plan (Target), asked only
// once a picture is decoded, is never asked. kt9conv saves it through the
// libvips module: its file holds what that module makes at the conversion
// library's plan, as kt9conv's defaults ask it.
TEST_F(ConvFastImport, DeclinesFromTheHeaderWhatNoDisplayHoldsAsItIs) {
    ASSERT_NE(full, nullptr);
    ASSERT_NE(fast, nullptr);
    // At a bit a pixel 1024 x 768 is 98,304 bytes: more than a 64 KiB plane holds.
    ASSERT_FALSE(displayHoldsAsItIs(1024, 768));
    for (const std::string name : {"large.jpg", "large.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path(name).string();
        ASSERT_EQ(test::runProgram("/usr/bin/convert", {"-size", "1024x768", "-seed", "5",
                                                        "plasma:fractal", "-quality", "90", path})
                      .ExitStatus,
                  0);
        conv::ImportRequest request;
        request.Path = path;
        request.Speed = DefaultReductionSpeed;
        bool planned = false;
        request.Target = [&](const conv::PictureFacts& facts,
                             std::string& error) -> std::optional<conv::ImportTarget> {
            planned = true;
            ConvertPlan plan;
            if (planConversion(ConvertOptions{}, facts.Colours, facts.Width, facts.Height, plan)) {
                error = plan.Report.Why;
                return std::nullopt;
            }
            return conv::ImportTarget{plan.Colours, plan.Fixed, plan.Report.Width,
                                      plan.Report.Height};
        };
        Picture byFast;
        bool declined = false;
        std::string error;
        EXPECT_FALSE(conv::callImport(*fast, request, byFast, declined, error)) << error;
        EXPECT_TRUE(declined) << error;
        EXPECT_FALSE(planned);

        Picture byVips;
        ASSERT_TRUE(conv::callImport(*full, request, byVips, declined, error)) << error;
        EXPECT_TRUE(planned);
        const std::string out = dir.path("large.kt9").string();
        const test::ConvRun saved = test::runConv({"save", out, "--picture", path});
        ASSERT_EQ(saved.ExitStatus, 0) << saved.Err;
        Picture back;
        ASSERT_FALSE(load(out, back));
        EXPECT_EQ(back.Width, byVips.Width);
        EXPECT_EQ(back.Height, byVips.Height);
        EXPECT_TRUE(back.Pixels == byVips.Pixels);
        ASSERT_GE(back.Palette.size(), byVips.Palette.size());
        back.Palette.resize(byVips.Palette.size());  // the rest of a depth's palette is black
        EXPECT_TRUE(back.Palette == byVips.Palette);
    }
}

}  // namespace
}  // namespace kt9
