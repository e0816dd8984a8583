// The import module: decoding and resampling by libvips, colour reduction by
// libimagequant. Built as kt9conv-import.so and loaded by kt9conv on demand.
#include "kt9conv/picture_import.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libimagequant.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <kt9/picture/file_io.hpp>
#include <memory>
#include <string_view>

namespace kt9::conv {
namespace {

constexpr unsigned MaxColours = 256;
constexpr unsigned CountedColours = MaxColours + 1;  // counting stops here: "more than 256"
constexpr int WorkingSide =
    1024;  // larger pictures are decoded shrunk to this before they are fitted
constexpr int RgbBands = 3;
constexpr int RgbaBands = 4;
constexpr int DecodingThreads = 1;
// libimagequant's speed: 10, its fastest, still gives a better PSNR than ImageMagick's
// -colors in less than half its time (bench/conv_quality.sh).
constexpr int QuantizerSpeed = 10;
constexpr std::uint64_t MaxBmpPixels = std::uint64_t{4}
                                       << 20;  // decoded whole, at 4 bytes a pixel  // memory stays
                                               // small and results the same on every machine

// ---- libvips

struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

// libvips's own reason for the last failure, its first line.
std::string vipsReason() {
    std::string reason = vips_error_buffer();
    vips_error_clear();
    reason.resize(std::min(reason.size(), reason.find('\n')));
    return reason.empty() ? "the picture cannot be decoded" : reason;
}

bool startVips(std::string& error) {
    static const bool started = [] {
        // libvips's optional loaders (HEIF, JPEG XL, PDF, slide scans, ImageMagick)
        // are plug-ins it looks for at start-up from VIPSHOME. We take none of
        // them, so a home without plug-ins halves the start.
        ::setenv("VIPSHOME", "/nonexistent", 0);
        if (VIPS_INIT("kt9conv") != 0) return false;
        // Their warnings about a damaged picture come back as the error that ends its load.
        for (const char* domain : {"VIPS", "GdkPixbuf"}) {
            g_log_set_handler(
                domain,
                static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                            G_LOG_LEVEL_INFO),
                [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        }
        vips_block_untrusted_set(TRUE);  // only the loaders made for untrusted input
        vips_concurrency_set(DecodingThreads);
        vips_cache_set_max(0);  // each picture is used once
        return true;
    }();
    if (!started) error = "the picture library cannot start: " + vipsReason();
    return started;
}

// The formats taken, told by their first bytes; no other loader of libvips
// is ever asked, so none of the others' parsers sees the input.
enum class Format { Png, Jpeg, Gif, Webp, Tiff, Bmp, Other };

constexpr std::size_t SniffedBytes = 12;

Format formatOf(std::span<const std::uint8_t> start) {
    const auto startsWith = [&](std::string_view magic, std::size_t at = 0) {
        return start.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(),
                          start.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    if (startsWith("\x89PNG\r\n\x1A\n")) return Format::Png;
    if (startsWith("\xFF\xD8\xFF")) return Format::Jpeg;
    if (startsWith("GIF87a") || startsWith("GIF89a")) return Format::Gif;
    if (startsWith("RIFF") && startsWith("WEBP", 8)) return Format::Webp;
    if (startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4)))
        return Format::Tiff;
    if (startsWith("BM")) return Format::Bmp;
    return Format::Other;
}

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

// The picture through its format's loader, decoded only as its pixels are
// asked for; a JPEG decoded shrunk by shrink (1, 2, 4 or 8) as it loads.
Image loadPicture(const ImportRequest& request, Format format, int shrink) {
    std::unique_ptr<VipsSource, ObjectUnref> source(
        request.Path.empty()
            ? vips_source_new_from_memory(request.Bytes.data(), request.Bytes.size())
            : vips_source_new_from_file(request.Path.c_str()));
    if (!source) return Image();
    VipsImage* image = nullptr;
    VipsSource* from = source.get();
    const auto sequential = VIPS_ACCESS_SEQUENTIAL;
    const auto strict = VIPS_FAIL_ON_ERROR;
    int failed = -1;
    switch (format) {
        case Format::Png:
            failed =
                vips_pngload_source(from, &image, "access", sequential, "fail_on", strict, nullptr);
            break;
        case Format::Jpeg:
            failed = vips_jpegload_source(from, &image, "access", sequential, "fail_on", strict,
                                          "shrink", shrink, nullptr);
            break;
        case Format::Gif:
            failed =
                vips_gifload_source(from, &image, "access", sequential, "fail_on", strict, nullptr);
            break;
        case Format::Webp:
            failed = vips_webpload_source(from, &image, "access", sequential, "fail_on", strict,
                                          nullptr);
            break;
        case Format::Tiff:
            failed = vips_tiffload_source(from, &image, "access", sequential, "fail_on", strict,
                                          nullptr);
            break;
        case Format::Bmp:
        case Format::Other:
            break;
    }
    return failed != 0 ? Image() : Image(image);
}

// The JPEG shrink that keeps the picture at least WorkingSide on its longer side.
int jpegShrink(std::uint64_t width, std::uint64_t height) {
    constexpr int MostShrink = 8;
    const std::uint64_t longer = std::max(width, height);
    int shrink = MostShrink;
    while (shrink > 1 && longer / static_cast<std::uint64_t>(shrink) < WorkingSide) shrink /= 2;
    return shrink;
}

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Within WorkingSide on each side, keeping its aspect, auto-rotated, through
// libvips's thumbnail.
Image shrinkToWorkingSize(VipsImage* image) {
    VipsImage* shrunk = nullptr;
    if (vips_thumbnail_image(image, &shrunk, WorkingSide, "height", WorkingSide, "size",
                             VIPS_SIZE_DOWN, nullptr) != 0)
        return Image();
    return Image(shrunk);
}

// 8-bit sRGB, transparency laid on the background, three bands.
Image toRgb(VipsImage* in, Rgb background) {
    VipsImage* srgb = nullptr;
    // Interpretation sRGB makes 8-bit samples; 16-bit ones keep their top byte (0x8080 gives 128).
    if (vips_colourspace(in, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return Image();
    Image current(srgb);
    if (vips_image_hasalpha(current.get())) {
        std::array<double, RgbBands> ink{double(background.R), double(background.G),
                                         double(background.B)};
        VipsArrayDouble* colour = vips_array_double_new(ink.data(), RgbBands);
        VipsImage* flat = nullptr;
        const int failed = vips_flatten(current.get(), &flat, "background", colour, nullptr);
        vips_area_unref(VIPS_AREA(colour));
        if (failed != 0) return Image();
        current.reset(flat);
    }
    VipsImage* bytes = nullptr;
    if (vips_cast_uchar(current.get(), &bytes, nullptr) != 0) return Image();
    current.reset(bytes);
    if (current->Bands > RgbBands) {
        VipsImage* three = nullptr;
        if (vips_extract_band(current.get(), &three, 0, "n", RgbBands, nullptr) != 0)
            return Image();
        current.reset(three);
    }
    return current;
}

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

struct RgbPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::unique_ptr<std::uint8_t, GFree> Samples;  // red, green, blue a pixel, row by row
    std::size_t size() const { return std::size_t{Width} * Height * RgbBands; }
};

// The pixels of image, which is 8-bit and of three bands, decoded now.
bool readRgb(VipsImage* image, RgbPicture& picture) {
    std::size_t size = 0;
    picture.Samples.reset(static_cast<std::uint8_t*>(vips_image_write_to_memory(image, &size)));
    picture.Width = static_cast<unsigned>(image->Xsize);
    picture.Height = static_cast<unsigned>(image->Ysize);
    return picture.Samples && size == picture.size();
}

// Resampled by libvips's Lanczos 3 to exactly width x height.
bool resample(RgbPicture& picture, unsigned width, unsigned height) {
    Image source(vips_image_new_from_memory(
        picture.Samples.get(), picture.size(), static_cast<int>(picture.Width),
        static_cast<int>(picture.Height), RgbBands, VIPS_FORMAT_UCHAR));
    if (!source) return false;
    source->Type = VIPS_INTERPRETATION_sRGB;
    VipsImage* out = nullptr;
    if (vips_thumbnail_image(source.get(), &out, static_cast<int>(width), "height",
                             static_cast<int>(height), "size", VIPS_SIZE_FORCE, nullptr) != 0) {
        return false;
    }
    Image scaled(out);
    RgbPicture result;
    if (!readRgb(scaled.get(), result)) return false;
    picture = std::move(result);
    return true;
}

// ---- BMP, which libvips leaves to ImageMagick: gdk-pixbuf's BMP loader instead

constexpr std::size_t FeedChunk = std::size_t{64} * 1024;

struct BmpSize {
    bool TooLarge = false;
    std::uint64_t Width = 0, Height = 0;
};

// Told the size from the header, before the loader allocates the pixels.
void takeBmpSize(GdkPixbufLoader*, int width, int height, gpointer data) {
    auto* size = static_cast<BmpSize*>(data);
    size->Width = static_cast<std::uint64_t>(std::max(width, 0));
    size->Height = static_cast<std::uint64_t>(std::max(height, 0));
    size->TooLarge = size->Width * size->Height > MaxBmpPixels;
}

std::string takeReason(GError* error, const char* otherwise) {
    std::string reason = error != nullptr ? error->message : otherwise;
    if (error != nullptr) g_error_free(error);
    return reason;
}

// gdk-pixbuf's loader grows its buffer to the pixels' offset and to the info
// header's size before it looks at either, so a header claiming gigabytes is
// refused here first.
constexpr std::size_t BmpPixelsOffsetAt = 10;
constexpr std::size_t BmpInfoSizeAt = 14;
constexpr std::uint32_t LargestBmpInfo = 124;  // BITMAPV5HEADER

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// The BMP decoded by gdk-pixbuf, as a libvips image of its own copy of the
// pixels (8-bit, three or four bands).
Image decodeBmp(std::span<const std::uint8_t> bytes, std::string& error) {
    if (bytes.size() >= BmpInfoSizeAt + 4 && (le32(bytes, BmpInfoSizeAt) > LargestBmpInfo ||
                                              le32(bytes, BmpPixelsOffsetAt) > bytes.size())) {
        error = "a BMP whose header claims more bytes than it has";
        return Image();
    }
    GError* failure = nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(
        gdk_pixbuf_loader_new_with_type("bmp", &failure));
    if (!loader) {
        error = takeReason(failure, "no BMP loader");
        return Image();
    }
    BmpSize size;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(takeBmpSize), &size);
    bool fed = true;
    for (std::size_t at = 0; at < bytes.size() && fed && !size.TooLarge; at += FeedChunk) {
        fed = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at,
                                      std::min(FeedChunk, bytes.size() - at), &failure) != 0;
    }
    GError* closing = nullptr;
    const bool closed =
        gdk_pixbuf_loader_close(loader.get(), fed && !size.TooLarge ? &closing : nullptr) != 0;
    if (size.TooLarge) {
        error = "a picture of " + sizeText(size.Width, size.Height) + " pixels; at most " +
                std::to_string(MaxBmpPixels >> 20) + " Mi pixels are taken for BMP";
        return Image();
    }
    if (!fed || !closed) {
        error = takeReason(fed ? closing : failure, "the BMP cannot be decoded");
        return Image();
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        error = "the BMP cannot be decoded";
        return Image();
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int bands = gdk_pixbuf_get_n_channels(pixbuf);
    const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bands);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    std::unique_ptr<std::uint8_t, GFree> packed(
        static_cast<std::uint8_t*>(g_malloc(rowBytes * static_cast<std::size_t>(height))));
    const std::uint8_t* rows = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        std::copy_n(rows + stride * static_cast<std::size_t>(y), rowBytes,
                    packed.get() + rowBytes * static_cast<std::size_t>(y));
    }
    loader.reset();
    VipsImage* image =
        vips_image_new_from_memory(packed.get(), rowBytes * static_cast<std::size_t>(height), width,
                                   height, bands, VIPS_FORMAT_UCHAR);
    if (image == nullptr) {
        error = vipsReason();
        return Image();
    }
    image->Type = VIPS_INTERPRETATION_sRGB;
    // The image frees the pixels when it goes.
    g_signal_connect(image, "postclose",
                     G_CALLBACK(+[](VipsImage*, gpointer memory) { g_free(memory); }),
                     packed.release());
    return Image(image);
}

// ---- sizes

// Heights of the picture's aspect for a width, with display pixels
// PixelAspect times as tall as wide.
struct Shape {
    unsigned Width, Height;
    double PixelAspect;
    unsigned heightFor(unsigned width) const {
        return std::max(
            1u, static_cast<unsigned>(std::lround(double(width) * Height / Width / PixelAspect)));
    }
};

// The largest width of that shape within the box (up or down).
unsigned widthInBox(const Shape& shape, unsigned boxWidth, unsigned boxHeight) {
    unsigned width = boxWidth;
    while (width > 1 && shape.heightFor(width) > boxHeight) --width;
    return width;
}

// The largest width up to most, a multiple of the target's step, whose size
// the display holds; 0 for none.
unsigned widthThatFits(const Shape& shape, unsigned most, const ImportTarget& target) {
    const unsigned step = target.WidthStep;
    const auto fits = [&](unsigned steps) {
        return target.Fits(steps * step, shape.heightFor(steps * step));
    };
    unsigned low = 0;  // what fits shrinks with the width: search for the last width that fits
    unsigned high = most / step + 1;
    while (high - low > 1) {
        const unsigned middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return low * step;
}

// ---- colours

// The picture's distinct colours in the order they first appear, and each
// pixel's index among them; false once there are more than limit.
bool exactColours(const RgbPicture& picture, unsigned limit, Picture& out) {
    // An open-addressed table of 24-bit colours: at most 256, so 1024 slots stay sparse.
    constexpr std::size_t Slots = 1024;
    constexpr std::uint32_t Empty = 0xFFFFFFFF;
    std::array<std::uint32_t, Slots> keys;
    std::array<std::uint8_t, Slots> indices{};
    keys.fill(Empty);
    out.Palette.clear();
    const std::size_t pixels = std::size_t{picture.Width} * picture.Height;
    out.Pixels.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* sample = picture.Samples.get() + RgbBands * i;
        const std::uint32_t key =
            (std::uint32_t{sample[0]} << 16) | (std::uint32_t{sample[1]} << 8) | sample[2];
        std::size_t slot = static_cast<std::uint32_t>(key * 2654435761u) %
                           Slots;  // spreads neighbouring colours over the slots
        while (keys[slot] != Empty && keys[slot] != key) slot = (slot + 1) % Slots;
        if (keys[slot] == Empty) {
            if (out.Palette.size() == limit) return false;
            keys[slot] = key;
            indices[slot] = static_cast<std::uint8_t>(out.Palette.size());
            out.Palette.push_back({sample[0], sample[1], sample[2]});
        }
        out.Pixels[i] = indices[slot];
    }
    return true;
}

unsigned countColours(const RgbPicture& picture) {
    Picture scratch;
    if (exactColours(picture, MaxColours, scratch))
        return static_cast<unsigned>(scratch.Palette.size());
    return CountedColours;
}

struct LiqDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// Reduced to target.Colours (or mapped onto target.Fixed) by libimagequant,
// with its Floyd-Steinberg dithering when asked for.
bool quantize(const RgbPicture& picture, const ImportTarget& target, bool dither, Picture& out,
              std::string& error) {
    const std::size_t pixels = std::size_t{picture.Width} * picture.Height;
    std::vector<std::uint8_t> rgba(pixels * RgbaBands);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::copy_n(picture.Samples.get() + RgbBands * i, RgbBands, &rgba[RgbaBands * i]);
        rgba[RgbaBands * i + RgbBands] = 0xFF;
    }
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    const unsigned colours =
        target.Fixed.empty() ? target.Colours : static_cast<unsigned>(target.Fixed.size());
    if (!attr ||
        liq_set_max_colors(attr.get(), static_cast<int>(std::max(2u, colours))) != LIQ_OK ||
        liq_set_speed(attr.get(), QuantizerSpeed) != LIQ_OK) {
        error = "the colour reduction cannot start";
        return false;
    }
    std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_rgba(attr.get(), rgba.data(), static_cast<int>(picture.Width),
                              static_cast<int>(picture.Height), 0));
    if (!image) {
        error = "the colour reduction cannot take the picture";
        return false;
    }
    for (const Rgb& fixed : target.Fixed)
        liq_image_add_fixed_color(image.get(), liq_color{fixed.R, fixed.G, fixed.B, 0xFF});
    liq_result* made = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &made) != LIQ_OK) {
        error = "the colours cannot be reduced";
        return false;
    }
    std::unique_ptr<liq_result, LiqDeleter> result(made);
    liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f);
    out.Pixels.resize(pixels);
    if (liq_write_remapped_image(result.get(), image.get(), out.Pixels.data(), out.Pixels.size()) !=
        LIQ_OK) {
        error = "the colours cannot be reduced";
        return false;
    }
    const liq_palette* palette = liq_get_palette(result.get());
    std::vector<Rgb> found;
    for (unsigned i = 0; i < palette->count; ++i)
        found.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    if (target.Fixed.empty()) {
        out.Palette = found;
        return true;
    }
    // The fixed colours come back in an order of the quantizer's: put each index where its colour
    // stands.
    std::vector<std::uint8_t> place(found.size(), 0);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto at = std::find(target.Fixed.begin(), target.Fixed.end(), found[i]);
        if (at == target.Fixed.end()) {
            error = "the colours cannot be mapped onto the standard palette";
            return false;
        }
        place[i] = static_cast<std::uint8_t>(at - target.Fixed.begin());
    }
    for (std::uint8_t& index : out.Pixels) index = place[index];
    out.Palette = target.Fixed;
    return true;
}

// The first bytes of the picture, enough to tell its format.
std::vector<std::uint8_t> firstBytes(const ImportRequest& request) {
    constexpr std::size_t Wanted = SniffedBytes;
    if (request.Path.empty()) {
        return {request.Bytes.begin(),
                request.Bytes.begin() + std::min(Wanted, request.Bytes.size())};
    }
    std::vector<std::uint8_t> start(Wanted);
    std::FILE* file = std::fopen(request.Path.c_str(), "rb");
    if (file == nullptr) return {};
    start.resize(std::fread(start.data(), 1, Wanted, file));
    (void)std::fclose(file);  // only read from
    return start;
}

// The picture decoded within WorkingSide on each side, 8-bit sRGB on the
// background; width and height are its own, from its header.
bool decodePicture(const ImportRequest& request, RgbPicture& working, std::uint64_t& width,
                   std::uint64_t& height, std::string& error) {
    const Format format = formatOf(firstBytes(request));
    Image decoded;
    if (format == Format::Other) {
        error = "not a picture of a format kt9conv takes (PNG, JPEG, GIF, BMP, WebP, TIFF)";
        return false;
    }
    if (format == Format::Bmp) {
        std::vector<std::uint8_t> file;
        std::span<const std::uint8_t> bytes = request.Bytes;
        if (!request.Path.empty()) {
            if (const std::error_code failed =
                    detail::readLimited(request.Path, MaxPictureBytes, file)) {
                error = failed == std::errc::file_too_large
                            ? "a BMP larger than " + std::to_string(MaxPictureBytes >> 20) + " MiB"
                            : failed.message();
                return false;
            }
            bytes = file;
        }
        Image whole = decodeBmp(bytes, error);
        if (!whole) return false;
        width = static_cast<std::uint64_t>(whole->Xsize);
        height = static_cast<std::uint64_t>(whole->Ysize);
        decoded = shrinkToWorkingSize(whole.get());
    } else {
        Image header = loadPicture(request, format, 1);
        if (!header) {
            error = vipsReason();
            return false;
        }
        width = static_cast<std::uint64_t>(header->Xsize);
        height = static_cast<std::uint64_t>(header->Ysize);
        const std::uint64_t limit =
            format == Format::Jpeg ? MaxShrinkingPicturePixels : MaxPicturePixels;
        if (width * height > limit) {
            error = "a picture of " + sizeText(width, height) + " pixels; at most " +
                    std::to_string(limit >> 20) + " Mi pixels are taken for this format";
            return false;
        }
        if (format == Format::Jpeg && jpegShrink(width, height) > 1)
            header = loadPicture(request, format, jpegShrink(width, height));
        decoded = header ? shrinkToWorkingSize(header.get()) : Image();
    }
    Image rgb = decoded ? toRgb(decoded.get(), request.Background) : Image();
    if (!rgb || !readRgb(rgb.get(), working)) {
        error = vipsReason();
        return false;
    }
    return true;
}

bool importPicture(const ImportRequest& request, Picture& picture, std::string& error) {
    if (!startVips(error)) return false;
    RgbPicture working;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (!decodePicture(request, working, width, height, error)) return false;
    const bool shrunk = working.Width != width || working.Height != height;

    const std::optional<ImportTarget> target =
        request.Target(countColours(working), working.Width, working.Height, error);
    if (!target) return false;
    const bool asked = request.FitWidth != 0 && request.FitHeight != 0;
    const bool fitsAsIs = !shrunk && target->PixelAspect == 1.0 &&
                          working.Width % target->WidthStep == 0 &&
                          target->Fits(working.Width, working.Height);
    if (!request.Fit && !fitsAsIs) {
        error = "a picture of " + sizeText(width, height) +
                " pixels does not fit the display as it is; leave out --no-fit to scale it";
        return false;
    }
    if (asked || !fitsAsIs) {
        const Shape shape{working.Width, working.Height, target->PixelAspect};
        unsigned most =
            asked ? widthInBox(shape, request.FitWidth, request.FitHeight) : working.Width;
        most -= most % target->WidthStep;
        if (asked && (most == 0 || !target->Fits(most, shape.heightFor(most)))) {
            error = "--fit " + sizeText(request.FitWidth, request.FitHeight) +
                    ": the display does not hold a picture of " +
                    sizeText(most, shape.heightFor(most));
            return false;
        }
        const unsigned fitWidth = widthThatFits(shape, most, *target);
        if (fitWidth == 0) {
            error = "no size of the picture's shape fits the display";
            return false;
        }
        const unsigned fitHeight = shape.heightFor(fitWidth);
        if ((fitWidth != working.Width || fitHeight != working.Height) &&
            !resample(working, fitWidth, fitHeight)) {
            error = vipsReason();
            return false;
        }
    }
    picture.Width = working.Width;
    picture.Height = working.Height;
    if (target->Fixed.empty() && exactColours(working, target->Colours, picture)) return true;
    return quantize(working, *target, request.Dither, picture, error);
}

}  // namespace
}  // namespace kt9::conv

namespace kt9::conv {
namespace {

// The request in the module's own terms: its callbacks called through the C entry's.
ImportRequest requestOf(const ImportRequestC& given, std::vector<Rgb>& fixed) {
    ImportRequest request;
    if (given.Path != nullptr) {
        request.Path = given.Path;
    } else {
        request.Bytes = std::span<const std::uint8_t>(given.Bytes, given.Size);
    }
    request.Background = given.Background;
    request.Dither = given.Dither;
    request.Fit = given.Fit;
    request.FitWidth = given.FitWidth;
    request.FitHeight = given.FitHeight;
    request.Target = [&given, &fixed](unsigned colours, unsigned width, unsigned height,
                                      std::string& error) -> std::optional<ImportTarget> {
        ImportTargetC target{};
        std::array<char, ImportErrorSize> why{};
        if (!given.Target(given.TargetContext, colours, width, height, &target, why.data())) {
            error = why.data();
            return std::nullopt;
        }
        fixed.assign(target.Fixed, target.Fixed + target.FixedCount);
        ImportTarget made;
        made.Colours = target.Colours;
        made.Fixed = fixed;
        made.PixelAspect = target.PixelAspect;
        made.WidthStep = std::max(1u, target.WidthStep);
        made.Fits = [target](unsigned w, unsigned h) {
            return target.Fits(target.FitsContext, w, h);
        };
        return made;
    };
    return request;
}

void setError(ImportResultC& result, const std::string& error) {
    const std::size_t length = std::min(error.size(), ImportErrorSize - 1);
    std::copy_n(error.begin(), length, &result.Error[0]);
    result.Error[length] = '\0';
}

bool importThroughC(const ImportRequestC& given, ImportResultC& result) {
    std::vector<Rgb> fixed;
    const ImportRequest request = requestOf(given, fixed);
    Picture picture;
    std::string error;
    if (!importPicture(request, picture, error)) {
        setError(result, error);
        return false;
    }
    result.Width = picture.Width;
    result.Height = picture.Height;
    result.PaletteSize =
        static_cast<unsigned>(std::min<std::size_t>(picture.Palette.size(), MaxColours));
    std::copy_n(picture.Palette.begin(), result.PaletteSize, &result.Palette[0]);
    result.Pixels =
        static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(picture.Pixels.size(), 1)));
    if (result.Pixels == nullptr) {
        setError(result, "out of memory");
        return false;
    }
    std::copy(picture.Pixels.begin(), picture.Pixels.end(), result.Pixels);
    return true;
}

}  // namespace
}  // namespace kt9::conv

extern "C" __attribute__((visibility("default"))) bool kt9conv_import_picture(
    const kt9::conv::ImportRequestC* request, kt9::conv::ImportResultC* result) {
    try {
        return kt9::conv::importThroughC(*request, *result);
    } catch (const std::exception& failure) {  // out of memory
        kt9::conv::setError(*result, failure.what());
        return false;
    }
}
