// The colours of a picture decoded to 8-bit RGB: counted exactly where there
// are few, else reduced by libimagequant. Both import modules build it in.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <kt9/kt9.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {

inline constexpr unsigned MaxColours = 256;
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

// The distinct colours of a picture in the order they first appear, up to
// limit, in an open-addressed table of 24-bit colours: at most 256 of them,
// so 1024 slots stay sparse.
class ColourTable {
  public:
    explicit ColourTable(unsigned most) : limit(most) { keys.fill(Empty); }
    // The colour's index, or -1 once it would be one more than the limit.
    int add(const std::uint8_t* sample) {
        const std::uint32_t key =
            (std::uint32_t{sample[0]} << 16) | (std::uint32_t{sample[1]} << 8) | sample[2];
        // The product's high bits depend on every bit of the colour; its low ones on blue alone.
        std::size_t slot = (key * 2654435761u) >> (32 - SlotBits);
        while (keys[slot] != Empty && keys[slot] != key) slot = (slot + 1) % Slots;
        if (keys[slot] == Empty) {
            if (colours.size() == limit) return -1;
            keys[slot] = key;
            indices[slot] = static_cast<std::uint8_t>(colours.size());
            colours.push_back({sample[0], sample[1], sample[2]});
        }
        return indices[slot];
    }
    const std::vector<Rgb>& found() const { return colours; }

  private:
    static constexpr unsigned SlotBits = 10;
    static constexpr std::size_t Slots = std::size_t{1} << SlotBits;
    static constexpr std::uint32_t Empty = 0xFFFFFFFF;
    unsigned limit;
    std::array<std::uint32_t, Slots> keys;
    std::array<std::uint8_t, Slots> indices{};
    std::vector<Rgb> colours;
};

// The picture's distinct colours in the order they first appear, and each
// pixel's index among them; false once there are more than limit.
bool exactColours(const RgbPicture& picture, unsigned limit, Picture& out);

// The grey levels of pixels one sample each, as exactColours finds the same
// picture's colours: in the order they first appear.
void exactGreys(const std::uint8_t* levels, unsigned width, unsigned height, Picture& out);

// Whether a picture whose colours were found exact (exactFits) is made of
// them for target, unreduced.
bool keepsExactColours(const Picture& exact, bool exactFits, const ImportTarget& target);

// The picture kept whole at the size of target made into it: its own colours
// where they fit (exact, found once there are few enough), else reduced.
bool makeFromKept(RgbPicture& kept, Picture& exact, bool exactFits, const ImportTarget& target,
                  const ImportRequest& request, Picture& picture, std::string& error);

// The picture made into target's colours, exactly where they fit, else by
// libimagequant at the request's speed and dithering.
bool reduceColours(const RgbPicture& final, const ImportTarget& target,
                   const ImportRequest& request, Picture& picture, std::string& error);

}  // namespace kt9::conv
