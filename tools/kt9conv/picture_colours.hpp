// The colours of a picture decoded to 8-bit RGB, made by the conversion
// library for an import module's target. Both import modules build it in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <memory>
#include <string>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

inline constexpr unsigned MaxColours = ColourTable::MostColours;
inline constexpr unsigned CountedColours = MaxColours + 1;  // counting stops here: "more than 256"
inline constexpr int RgbBands = 3;
inline constexpr int RgbaBands = 4;

// malloc's memory (GLib's g_malloc is malloc's too).
struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};

struct RgbPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::unique_ptr<std::uint8_t, FreeMemory> Samples;  // red, green, blue a pixel, row by row
    std::size_t size() const { return std::size_t{Width} * Height * RgbBands; }
};

// The picture's pixels as the conversion library takes them: grey (a sample
// a pixel from the start of Samples) or RGB.
RgbImage viewOf(const RgbPicture& picture, bool grey = false);

// The picture kept whole at the size of target made into it: its own colours
// where they fit (exact, as countColours found them for the same pixels),
// else reduced.
bool makeFromKept(const RgbImage& kept, Picture& exact, const ImportTarget& target,
                  const ImportRequest& request, Picture& picture, std::string& error);

// The picture made into target's colours, exactly where they fit, else by
// libimagequant at the request's speed and dithering.
bool reduceColours(const RgbPicture& final, const ImportTarget& target,
                   const ImportRequest& request, Picture& picture, std::string& error);

}  // namespace kt9::conv
