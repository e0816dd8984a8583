// The picture conversion: pixels of colour, grey or transparency made into a
// KT9 picture that a display holds, the way kt9conv's save --picture makes
// it. The display mode and depth are chosen from the colours and the size,
// the picture is resampled (libvips's Lanczos 3) to the largest size of its
// shape the mode holds, and its colours are kept exactly where they fit, else
// reduced by libimagequant with each palette entry moved to the mean of its
// pixels. A library of its own, kt9::convert, beside the core library, which
// links neither libimagequant nor libvips.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <kt9/kt9.hpp>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace kt9 {

// How the size of a picture is taken: as square pixels, or as the display
// shows its pixels (a mode of tall pixels gives fewer lines).
enum class PixelAspect { Square, Display };

// libimagequant's speed: 1 (slowest, best) to 10 (fastest). The default is
// pngquant's; moving each entry to the mean of its pixels after it makes the
// result as close as pngquant's or closer.
inline constexpr unsigned SlowestReductionSpeed = 1;
inline constexpr unsigned FastestReductionSpeed = 10;
inline constexpr unsigned DefaultReductionSpeed = 4;

struct ConvertOptions {
    std::optional<unsigned> Mode;     // a graphics display mode, 4 to 15; none: chosen
    bool Planar = false;              // stored plane by plane (the plane modes, 9 to 14)
    std::optional<unsigned> Colours;  // at most this many, 2 to 256; none: as many as fit
    bool Fit = true;                  // resampled to the largest size of its shape the mode holds
    unsigned FitWidth = 0, FitHeight = 0;  // a box to fit it in; both 0: none
    PixelAspect Aspect = PixelAspect::Square;
    bool Dither = true;             // Floyd-Steinberg where colours are reduced
    bool StandardPalette = false;   // the depth's standard palette instead of its own
    Rgb Background{255, 255, 255};  // what transparency is laid on
    unsigned Speed = DefaultReductionSpeed;
};

// The caller's pixels, not copied: 8-bit samples, Height rows of Stride bytes.
struct RgbImage {
    unsigned Width = 0, Height = 0;
    unsigned Channels = 3;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA (straight alpha)
    std::span<const std::uint8_t> Samples;
    std::size_t Stride = 0;  // 0: Width * Channels
};

// What a picture is made into and why, in the words kt9conv -v prints.
struct ConvertReport {
    std::uint8_t Mode = 0;
    unsigned Bits = 0;
    unsigned Width = 0, Height = 0;  // the size made
    unsigned Colours = 0;            // the picture's own distinct colours, counted up to 257
    std::string ModeReason;          // why this mode and depth
    std::string SizeReason;          // why this size
    std::string Why;                 // when the conversion fails: why, one line
};

// The conversion's own failures; a failed save of the picture is the core library's.
enum class ConvertError : int {
    BadPixels = 1,   // the pixels are not as RgbImage describes them
    BadOptions = 2,  // options that no picture can take
    DoesNotFit = 3,  // the display holds no size of the picture that was asked for
    NotReduced = 4,  // the colour reduction or the resample failed
};
const std::error_category& convertCategory();
std::error_code make_error_code(ConvertError code);

// The choice for a picture of width x height and colours distinct colours
// (counted up to 257): mode, depth, size, colours, and why.
struct ConvertPlan {
    ConvertReport Report;
    unsigned Colours = 0;    // the palette's entries, at most
    std::vector<Rgb> Fixed;  // not empty: these colours, in this order, and no others
};

// The distinct colours of a picture in the order they first appear, up to
// a limit of at most 256, in an open-addressed table of 24-bit colours: 1024
// slots stay sparse. For a front door that counts a picture as it decodes it.
class ColourTable {
  public:
    static constexpr unsigned MostColours = 256;
    explicit ColourTable(unsigned most = MostColours) : limit(most) { keys.fill(Empty); }
    // The index of the colour (red, green, blue at sample), or -1 once it
    // would be one more than the limit.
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

// The steps of convert, for a front door that decodes and resamples pictures
// itself. The plan for a picture of that size and count of colours; fails
// with the reason (and what would fit) in plan.Report.Why.
std::error_code planConversion(const ConvertOptions& options, unsigned colours, unsigned width,
                               unsigned height, ConvertPlan& plan);

// Whether any graphics mode's display holds a picture of width x height as
// it is, stored in lines or plane by plane: where none does, every plan
// resamples it (or fails), whatever its colours and the options. For a
// front door that decodes only pictures kept at their own size, to tell
// from the header.
bool displayHoldsAsItIs(unsigned width, unsigned height);

// The plan convert makes of image with options, its transparency laid on the
// background and its colours counted, without resampling or reducing: what a
// front door tells of the picture before it converts it.
std::error_code planImage(const RgbImage& image, const ConvertOptions& options, ConvertPlan& plan);

// A plan's mode, depth and size and why, in the two lines kt9conv -v prints
// ("mode 13, 4 bits: 16 colours: 4 bits", "size 64x40: its own size, which
// the display holds"), joined by a newline.
std::string describePlan(const ConvertReport& report);

// The distinct colours of an opaque image (1 or 3 channels), up to 257; where
// there are at most 256, exact is given them in the order they first appear
// and each pixel's index among them.
unsigned countColours(const RgbImage& image, Picture* exact = nullptr);

// An opaque image (1 or 3 channels) at the plan's size made into its
// colours: exactly where they fit (exact, found by countColours for the same
// pixels, saves counting them again), else reduced at the options' speed and
// dithering. Sets the picture's size, pixels and palette.
std::error_code reduceColours(const RgbImage& image, const ConvertPlan& plan,
                              const ConvertOptions& options, Picture& picture, std::string& why,
                              Picture* exact = nullptr);

// The image made into a picture as kt9conv save --picture makes it from the
// same pixels: transparency laid on the background, the mode, depth and size
// planned, resampled, reduced; the picture's depth, planes and palette kind
// set for save. Its tags and physical size are left as they were. Fails with
// a ConvertError and the reason in report->Why.
[[nodiscard]] std::error_code convert(const RgbImage& image, const ConvertOptions& options,
                                      Picture& picture, ConvertReport* report = nullptr);

}  // namespace kt9

template <>
struct std::is_error_code_enum<kt9::ConvertError> : std::true_type {};
