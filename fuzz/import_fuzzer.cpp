// The picture import of kt9conv save --picture (its modules compiled in) on
// arbitrary bytes: each format's decoder as the program calls it, fitting,
// colour counting and reduction. A picture it gives must be whole: Width x
// Height pixels, each an index into a palette of at most the colours asked
// for, in a size the target said it holds.
//
// Input: the colours asked for (a byte: 2 to 256), a flag byte (bit 0:
// dither, bit 1: a fixed palette of 16, bits 2-3: the frame, bits 4-5: the
// quantizer 0 to 3 steps slower than its fastest), then the picture's bytes.
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>

#include "fuzz/harness.hpp"
#include "kt9conv/picture_import.hpp"

namespace {

// The program's limits at a scale a fuzzer can run, a 64th of each, so that
// large-picture paths (refusals from the header, counting strip by strip,
// shrinking on load) are reached by small inputs.
constexpr std::uint64_t Scale = 64;
constexpr kt9::conv::ImportLimits Program{};
constexpr kt9::conv::ImportLimits Limits{
    Program.Pixels / Scale,    Program.ShrinkingPixels / Scale, Program.WholeBytes / Scale,
    Program.LineBytes / Scale, Program.DecodedBytes / Scale,    Program.KeptPixels / Scale};
constexpr unsigned FitSide = 64;  // the box pictures are fitted into
constexpr std::size_t ControlBytes = 2;

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("import", what);
}

// The size of a picture of width x height fitted into the box, its shape kept.
std::pair<unsigned, unsigned> fitted(unsigned width, unsigned height) {
    const double scale = std::min({1.0, double(FitSide) / width, double(FitSide) / height});
    return {std::max(1u, unsigned(width * scale)), std::max(1u, unsigned(height * scale))};
}

bool startLibraries() {
    ::setenv("VIPSHOME", "/nonexistent", 0);  // as the module starts it: no plug-ins
    if (VIPS_INIT("kt9fuzz") != 0) return false;
    vips_block_untrusted_set(TRUE);
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    return true;
}

}  // namespace

extern "C" bool kt9conv_import_picture(const kt9::conv::ImportRequestC* request,
                                       kt9::conv::ImportResultC* result);
extern "C" bool kt9conv_import_small_picture(const kt9::conv::ImportRequestC* request,
                                             kt9::conv::ImportResultC* result);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = startLibraries();
    if (!started) std::abort();
    if (size < ControlBytes) return 0;
    const std::span<const std::uint8_t> bytes(data + ControlBytes, size - ControlBytes);
    const unsigned colours = std::max(2u, data[0] + 1u);
    const bool fixed = (data[1] & 2) != 0;
    kt9::conv::ImportRequest request;
    request.Bytes = bytes;
    request.Dither = (data[1] & 1) != 0;
    request.Frame = (data[1] >> 2) & 3;
    request.Speed = kt9::conv::FastestSpeed - ((data[1] >> 4) & 3);
    request.Limits = Limits;
    unsigned targetColours = 0;
    request.Target = [&](const kt9::conv::PictureFacts& facts,
                         std::string&) -> std::optional<kt9::conv::ImportTarget> {
        if (facts.Colours == 0 || facts.Width == 0 || facts.Height == 0 || facts.Frames == 0)
            finding("the target was asked for an empty picture");
        if (std::uint64_t{facts.Width} * facts.Height > Limits.ShrinkingPixels)
            finding("a picture above the limits was decoded");
        kt9::conv::ImportTarget target;
        target.Colours = std::min(colours, 256u);
        if (fixed) target.Fixed = kt9::standardPalette(4);
        targetColours = fixed ? static_cast<unsigned>(target.Fixed.size()) : target.Colours;
        std::tie(target.Width, target.Height) = fitted(facts.Width, facts.Height);
        return target;
    };
    kt9::Picture picture;
    std::string error;
    // The small module first, then the libvips one for what it declines, as kt9conv calls them.
    bool declined = false;
    if (!kt9::conv::callImport(kt9conv_import_small_picture, request, picture, declined, error) &&
        (!declined ||
         !kt9::conv::callImport(kt9conv_import_picture, request, picture, declined, error))) {
        if (error.empty() || error.find('\n') != std::string::npos)
            finding("a refused picture's reason is not one line");
        return 0;
    }
    if (picture.Width == 0 || picture.Height == 0 || picture.Width > FitSide ||
        picture.Height > FitSide)
        finding("the picture does not fit");
    if (picture.Pixels.size() != std::size_t{picture.Width} * picture.Height)
        finding("the picture is not Width x Height pixels");
    if (picture.Palette.empty() || picture.Palette.size() > targetColours)
        finding("the palette holds more colours than asked for");
    const std::size_t entries = picture.Palette.size();
    if (std::any_of(picture.Pixels.begin(), picture.Pixels.end(),
                    [&](std::uint8_t p) { return p >= entries; })) {
        finding("a pixel's index is beyond the palette");
    }
    return 0;
}
