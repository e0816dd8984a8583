// The picture import of kt9conv save --picture (its module compiled in) on
// arbitrary bytes: each format's decoder as the program calls it, fitting,
// colour counting and reduction. A picture it gives must be whole: Width x
// Height pixels, each an index into a palette of at most the colours asked
// for, in a size the target said it holds.
//
// Input: the colours asked for (a byte: 2 to 256), a flag byte (bit 0:
// dither, bit 1: a fixed palette of 16), then the picture's bytes.
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/harness.hpp"
#include "kt9conv/picture_import.hpp"

namespace {

// Work per input, mirroring the program's refusal of pictures whose header
// claims too many pixels, at a scale a fuzzer can run: 64 Ki pixels, read
// from the header by the same library before the import sees the bytes.
constexpr std::uint64_t MaxPixels = 0x10000;
constexpr unsigned FitSide = 64;  // the box pictures are fitted into
constexpr std::size_t ControlBytes = 2;

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("import", what);
}

// The size the picture's header claims, as the import's decoders read it: a
// BMP's from its header bytes, the others' through libvips without decoding.
bool claimedSize(std::span<const std::uint8_t> bytes, std::uint64_t& pixels) {
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        if (bytes.size() < 26) return false;
        const auto le32 = [&](std::size_t at) {
            return std::int32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                std::uint32_t{bytes[at + 3]} << 24);
        };
        pixels = std::uint64_t(std::abs(std::int64_t{le32(18)})) *
                 std::uint64_t(std::abs(std::int64_t{le32(22)}));
        return true;
    }
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                  VIPS_ACCESS_SEQUENTIAL, nullptr);
    vips_error_clear();
    if (image == nullptr) return false;
    pixels = std::uint64_t(image->Xsize) * std::uint64_t(image->Ysize);
    g_object_unref(image);
    return true;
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = startLibraries();
    if (!started) std::abort();
    if (size < ControlBytes) return 0;
    const std::span<const std::uint8_t> bytes(data + ControlBytes, size - ControlBytes);
    std::uint64_t pixels = 0;
    if (claimedSize(bytes, pixels) && pixels > MaxPixels) return 0;

    const unsigned colours = std::max(2u, data[0] + 1u);
    const bool fixed = (data[1] & 2) != 0;
    kt9::conv::ImportRequest request;
    request.Bytes = bytes;
    request.Dither = (data[1] & 1) != 0;
    request.FitWidth = FitSide;
    request.FitHeight = FitSide;
    unsigned targetColours = 0;
    request.Target = [&](unsigned counted, unsigned width, unsigned height,
                         std::string&) -> std::optional<kt9::conv::ImportTarget> {
        if (counted == 0 || width == 0 || height == 0)
            finding("the target was asked for an empty picture");
        kt9::conv::ImportTarget target;
        target.Colours = std::min(colours, 256u);
        if (fixed) target.Fixed = kt9::standardPalette(4);
        targetColours = fixed ? static_cast<unsigned>(target.Fixed.size()) : target.Colours;
        target.Fits = [](unsigned w, unsigned h) { return w <= FitSide && h <= FitSide; };
        return target;
    };
    kt9::Picture picture;
    std::string error;
    if (!kt9::conv::callImport(kt9conv_import_picture, request, picture, error)) {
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
