// Pictures of the common formats (PNG, JPEG, GIF, BMP, WebP, TIFF) made into
// indexed pictures that fit a display. The work is done by libvips (decoding,
// shrink-on-load, resampling) and libimagequant (palettes and dithering) in a
// module of its own, kt9conv-import.so, which kt9conv loads only when a
// picture is imported: every other command starts without those libraries.
#pragma once

#include <cstdint>
#include <functional>
#include <kt9/kt9.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kt9::conv {

// What the picture is made into once its colours are known.
struct ImportTarget {
    unsigned Colours = 256;    // at most this many
    std::vector<Rgb> Fixed;    // not empty: these colours and no others, in this order
    double PixelAspect = 1.0;  // a display pixel's height over its width
    unsigned WidthStep = 1;    // the width a multiple of this (8 in the plane modes)
    std::function<bool(unsigned width, unsigned height)>
        Fits;  // whether the display holds that size
};

struct ImportRequest {
    std::string Path;                     // the picture's file, or empty and:
    std::span<const std::uint8_t> Bytes;  // the picture's bytes
    Rgb Background{255, 255, 255};        // what transparent pixels are laid on
    bool Dither = true;                   // Floyd-Steinberg where colours are reduced
    bool Fit = true;                      // scale a picture down to fit; false: refuse it
    unsigned FitWidth = 0;                // both non-zero: the box to scale the picture into
    unsigned FitHeight = 0;
    // Told the picture's colours (counted up to 257) and its size as decoded,
    // gives the target, or nothing with a reason in error.
    std::function<std::optional<ImportTarget>(unsigned colours, unsigned width, unsigned height,
                                              std::string& error)>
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
    double PixelAspect;
    unsigned WidthStep;
    bool (*Fits)(void* context, unsigned width, unsigned height);
    void* FitsContext;
};

struct ImportRequestC {
    const char* Path;  // or nullptr and Bytes, Size
    const std::uint8_t* Bytes;
    std::size_t Size;
    Rgb Background;
    bool Dither;
    bool Fit;
    unsigned FitWidth;
    unsigned FitHeight;
    // Fills target; false with a reason in error (ImportErrorSize bytes).
    bool (*Target)(void* context, unsigned colours, unsigned width, unsigned height,
                   ImportTargetC* target, char* error);
    void* TargetContext;
};

struct ImportResultC {
    unsigned Width;
    unsigned Height;
    std::uint8_t* Pixels;  // malloc's, Width x Height indices; the caller frees them
    Rgb Palette[256];
    unsigned PaletteSize;
    char Error[ImportErrorSize];  // when the import fails: why, one line
};

// Imports the picture; false with the reason in result->Error.
using ImportFunction = bool(const ImportRequestC* request, ImportResultC* result);

}  // extern "C"

// Calls the entry with request, its callbacks passed through C: Width,
// Height, Pixels and Palette of picture are set; false with a reason in error.
bool callImport(ImportFunction& import, const ImportRequest& request, Picture& picture,
                std::string& error);

inline constexpr const char* ImportModuleName = "kt9conv-import.so";
inline constexpr const char* ImportSymbol = "kt9conv_import_picture";

// Pictures are refused, from their header and before any pixel is decoded,
// above these many pixels; more where the decoder shrinks as it loads.
inline constexpr std::uint64_t MaxPicturePixels = std::uint64_t{50} << 20;
inline constexpr std::uint64_t MaxShrinkingPicturePixels = std::uint64_t{256} << 20;

// Pictures given as bytes (standard input) are taken up to this size.
inline constexpr std::size_t MaxPictureBytes = std::size_t{24} << 20;

}  // namespace kt9::conv
