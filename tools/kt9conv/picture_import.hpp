// Pictures of the formats people have (PNG, JPEG, GIF, BMP, ICO, WebP, TIFF,
// HEIF and AVIF, JPEG XL, PNM, PAM) made into indexed pictures that fit a
// display. The work is done by libvips (decoding, colour profiles,
// shrink-on-load, resampling), gdk-pixbuf (BMP, ICO) and libimagequant
// (palettes and dithering) in a module of its own, kt9conv-import.so, which
// kt9conv loads only when a picture is imported: every other command starts
// without those libraries.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <kt9/kt9.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kt9::conv {

// Whether the process runs under a limit of its address space (or its limit
// cannot be read).
inline bool addressSpaceLimited() {
    rlimit space{};
    return ::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY;
}

// What the picture is, from its header and its pixels, before it is made into anything.
struct PictureFacts {
    const char* Format;  // "PNG", "JPEG", ...
    unsigned Width;      // upright, as it is shown
    unsigned Height;
    unsigned Colours;  // distinct colours, counted up to 257
    unsigned Frames;   // frames or pages in the file
    bool Thumbnail;    // the picture too large to decode whole, its own thumbnail stands in
};

// What the picture is made into.
struct ImportTarget {
    unsigned Colours = 256;  // at most this many
    std::vector<Rgb> Fixed;  // not empty: these colours and no others, in this order
    unsigned Width = 0;      // the size made, resampled once from the picture's own
    unsigned Height = 0;
};

// Pictures are refused, from their header and before any pixel is decoded,
// above Pixels; above ShrinkingPixels where the decoder shrinks as it loads
// (JPEG); and where a format is decoded whole (interlaced PNG, progressive
// or multi-scan JPEG, GIF, lossless or animated WebP, BMP, ICO, PNM, PAM,
// HEIF, JPEG XL), when what it holds at once would pass WholeBytes. Formats
// decoded a few lines at a time are refused where a line passes LineBytes
// as decoded, counted by countDecodedPixelBytes below (the memory of the
// lines held grows with it; a JPEG's once shrunk 8 times), or the whole
// picture DecodedBytes, counted by countDecodeCost (the time it takes). A PNG whose lines pass
// LineBytes (but for one of up to KeptPixels, kept whole) is decoded a strip at a time instead, up
// to lines of RowLineBytes as decoded, which its strips, libpng's rows and
// their colours hold some RowLineCost times. A TIFF is decoded a row of
// tiles or a strip at a time: one that passes BlockBytes as decoded is
// refused, and one whose compressed tiles or strips pass StoredBlockBytes as
// stored (each is read whole). Pictures of up to KeptPixels are decoded once
// and kept; larger ones are counted strip by strip and decoded again, shrunk
// where they can be, for the resample.
struct ImportLimits {
    std::uint64_t Pixels = std::uint64_t{50} << 20;
    std::uint64_t ShrinkingPixels = std::uint64_t{256} << 20;
    std::uint64_t WholeBytes = std::uint64_t{24} << 20;
    std::uint64_t LineBytes = std::uint64_t{32} << 10;
    std::uint64_t DecodedBytes = std::uint64_t{224} << 20;
    std::uint64_t KeptPixels = std::uint64_t{2} << 20;
    std::uint64_t BlockBytes = std::uint64_t{4} << 20;
    std::uint64_t StoredBlockBytes = std::uint64_t{16} << 20;
    std::uint64_t RowLineBytes = std::uint64_t{2} << 20;
};
inline constexpr std::uint64_t RowLineCost = 12;

// The bytes the libvips module counts for a line's pixel of bands samples of
// sampleBytes each as decoded: the pixel's once it is in colour, grey made
// RGB and alpha kept, at its own sample size, as the lines are held until
// the resample across has made them narrow; 8-bit grey, resampled in its own
// band, a byte. Lines of 32 KiB so counted peaked at 52 to 55 MiB (RGB and
// RGBA, at 8 and 16 bits), a grey one of 16 bits with alpha at 50. Both
// modules count so.
inline std::uint64_t countDecodedPixelBytes(unsigned bands, unsigned sampleBytes) {
    constexpr unsigned GreyToColour = 2;  // bands more: grey made red, green and blue
    if (bands == 1 && sampleBytes == 1) return 1;
    return (bands < 3 ? bands + GreyToColour : bands) * sampleBytes;
}

// The time a pixel's decode takes, counted in the bytes DecodedBytes bounds:
// the pixel's as held in colour, but no more than four bytes for samples of
// 16 bits without transparency, narrowed as they come (3400x12000 of RGB
// took 1.4 s), and its whole eight bytes where they have it, laid on the
// background in floating point (1.7 s at 28 Mi pixels, 2.2 at 32). 8-bit
// pictures pass the pixel bound first.
inline std::uint64_t countDecodeCost(unsigned bands, unsigned sampleBytes) {
    constexpr std::uint64_t NarrowedCost = 4;
    const std::uint64_t held = countDecodedPixelBytes(bands, sampleBytes);
    const bool transparent = bands == 2 || bands == 4;
    return sampleBytes > 1 && !transparent ? std::min(held, NarrowedCost) : held;
}

// libimagequant's speed: 1 (slowest, best) to 10 (fastest).
inline constexpr unsigned SlowestSpeed = 1;
inline constexpr unsigned FastestSpeed = 10;

struct ImportRequest {
    std::string Path;                     // the picture's file, or empty and:
    std::span<const std::uint8_t> Bytes;  // the picture's bytes
    Rgb Background{255, 255, 255};        // what transparent pixels are laid on
    bool Dither = true;                   // Floyd-Steinberg where colours are reduced
    unsigned Frame = 0;                   // the frame or page taken, from 0
    unsigned Speed = FastestSpeed;        // of the colour reduction
    ImportLimits Limits;
    // Many pictures are imported in this process, one after another: the
    // heap keeps what one freed for the next.
    bool ManyPictures = false;
    // Told what the picture is, gives the target, or nothing with a reason in error.
    std::function<std::optional<ImportTarget>(const PictureFacts& facts, std::string& error)>
        Target;
};

// The module's entry is C: kt9conv links its C++ runtime in (it starts
// faster so), the module uses the system's, and no C++ object may pass
// between two runtimes. Memory passes as malloc's, which both share.
extern "C" {

inline constexpr std::size_t ImportErrorSize = 512;

struct ImportTargetC {
    unsigned Colours;
    const Rgb* Fixed;  // FixedCount colours, or none
    unsigned FixedCount;
    unsigned Width;
    unsigned Height;
};

struct ImportRequestC {
    const char* Path;  // or nullptr and Bytes, Size
    const std::uint8_t* Bytes;
    std::size_t Size;
    Rgb Background;
    bool Dither;
    unsigned Frame;
    unsigned Speed;
    ImportLimits Limits;
    bool ManyPictures;
    // Fills target; false with a reason in error (ImportErrorSize bytes).
    bool (*Target)(void* context, const PictureFacts* facts, ImportTargetC* target, char* error);
    void* TargetContext;
};

struct ImportResultC {
    unsigned Width;
    unsigned Height;
    std::uint8_t* Pixels;  // malloc's, Width x Height indices; the caller frees them
    Rgb Palette[256];
    unsigned PaletteSize;
    char Error[ImportErrorSize];  // when the import fails: why, one line
    bool Declined;                // failed only as another module is to import the picture
};

// Imports the picture; false with the reason in result->Error.
using ImportFunction = bool(const ImportRequestC* request, ImportResultC* result);

}  // extern "C"

// Calls the entry with request, its callbacks passed through C: Width,
// Height, Pixels and Palette of picture are set; false with a reason in
// error, or with declined set where the module leaves the picture to another.
bool callImport(ImportFunction& import, const ImportRequest& request, Picture& picture,
                bool& declined, std::string& error);

// The module of libvips, which imports every picture, and the small one,
// tried first, which imports small PNGs and JPEGs and declines the others.
inline constexpr const char* ImportModuleName = "kt9conv-import.so";
inline constexpr const char* FastImportModuleName = "kt9conv-import-fast.so";
inline constexpr const char* ImportSymbol = "kt9conv_import_picture";
inline constexpr const char* FastImportSymbol = "kt9conv_import_small_picture";

// Pictures given as bytes (standard input) are taken up to this size.
inline constexpr std::size_t MaxPictureBytes = std::size_t{24} << 20;

}  // namespace kt9::conv
