// The display mode, depth and size a picture is made at: the mode chosen
// from what the options ask (colours, fit, mode) and the picture fitted once,
// into the mode that holds the most of it.
#include <algorithm>
#include <cmath>
#include <kt9/convert.hpp>
#include <kt9/display.hpp>
#include <kt9/limits.hpp>
#include <span>

namespace kt9 {
namespace {

constexpr unsigned ByteBits = 8;

// The facts of a graphics mode, from the library's table.
DisplayModeInfo modeInfo(std::uint8_t mode) {
    return describeDisplayMode(mode).value_or(DisplayModeInfo{});
}
bool isPlaneMode(std::uint8_t mode) {
    return modeInfo(mode).Planes > 1;
}
constexpr unsigned MaxField = 0xFFFF;
constexpr unsigned MaxColours = 256;

// Bits a pixel needs for that many colours: 1, 2, 4 or 8.
unsigned depthFor(unsigned colours) {
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

std::string sizeText(unsigned width, unsigned height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Whether mode's display holds a picture of width x height, its lines stored
// with bits a pixel (plane by plane when planar) within the format's limits.
bool displayHolds(std::uint8_t mode, unsigned bits, bool planar, unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > MaxField || height > MaxField) return false;
    if ((planar || isPlaneMode(mode)) && width % ByteBits != 0) return false;
    const unsigned lineBytes = planar ? width / ByteBits : (width * bits + ByteBits - 1) / ByteBits;
    if (lineBytes * (planar ? bits : 1) > MaxLineBytes) return false;
    const unsigned displayBytes = displayLineBytes(mode, lineBytes, planar);
    return !whyNotShown(mode, displayBytes, displayBytes, height);
}

// What one mode takes: its depth, its pixels' shape, the step of its widths.
struct ModeFit {
    std::uint8_t Mode;
    unsigned Bits;
    bool Planar;
    double PixelAspect;  // a display pixel's height over its width
    unsigned WidthStep;  // widths are a multiple of this
    bool holds(unsigned width, unsigned height) const {
        return width % WidthStep == 0 && displayHolds(Mode, Bits, Planar, width, height);
    }
};

ModeFit modeFit(std::uint8_t mode, const ConvertOptions& options) {
    const unsigned bits = modeInfo(mode).PixelBits;
    // Plane modes store 8 pixels a byte; without a palette of its own the
    // header counts a line in bytes, so it must fill them.
    unsigned step = 1;
    if (options.Planar || isPlaneMode(mode)) {
        step = ByteBits;
    } else if (options.StandardPalette) {
        step = ByteBits / bits;
    }
    const double aspect = options.Aspect == PixelAspect::Display
                              ? kt9::displayPixelAspect(mode, bits, options.Planar)
                              : 1.0;
    return {mode, bits, options.Planar, aspect, step};
}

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

// The largest width up to most, a multiple of the mode's step, whose size
// the display holds; 0 for none.
unsigned widthThatFits(const Shape& shape, unsigned most, const ModeFit& fit) {
    const unsigned step = fit.WidthStep;
    const auto fits = [&](unsigned steps) {
        return fit.holds(steps * step, shape.heightFor(steps * step));
    };
    unsigned low = 0;  // what fits shrinks with the width: search for the last width that fits
    unsigned high = most / step + 1;
    while (high - low > 1) {
        const unsigned middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return low * step;
}

struct Size {
    unsigned Width = 0, Height = 0;
    bool Squeezed = false;  // not of the picture's shape: squeezed into a box
    std::uint64_t area() const { return std::uint64_t{Width} * Height; }
    // A size of the picture's shape before any squeezed one, then the
    // larger; of two squeezed, the less squeezed, the narrower.
    bool betterThan(const Size& other) const {
        if (Squeezed != other.Squeezed) return !Squeezed;
        return Squeezed ? Width < other.Width : area() > other.area();
    }
};

// The largest picture of its shape the mode holds, never wider than it is.
Size largestIn(const ModeFit& fit, unsigned width, unsigned height) {
    const Shape shape{width, height, fit.PixelAspect};
    const unsigned fitted = widthThatFits(shape, width - width % fit.WidthStep, fit);
    return fitted == 0 ? Size{} : Size{fitted, shape.heightFor(fitted)};
}

bool takesAsItIs(const ModeFit& fit, unsigned width, unsigned height) {
    return fit.PixelAspect == 1.0 && fit.holds(width, height);
}

// The size asked of the mode: the box's, the picture's own, or the largest it
// holds; nothing when the mode cannot give it.
std::optional<Size> sizeIn(const ModeFit& fit, const ConvertOptions& options, unsigned width,
                           unsigned height, std::string& reason) {
    if (options.FitWidth != 0 && options.FitHeight != 0) {
        const Shape shape{width, height, fit.PixelAspect};
        unsigned most = widthInBox(shape, options.FitWidth, options.FitHeight);
        most -= most % fit.WidthStep;
        if (most == 0 && fit.WidthStep <= options.FitWidth) most = fit.WidthStep;
        if (most == 0) return std::nullopt;
        const std::string box = "--fit " + sizeText(options.FitWidth, options.FitHeight);
        // A shape taller than the box at its narrowest width is squeezed to
        // the box's height: the box asked for holds what is made.
        const unsigned height = std::min(shape.heightFor(most), options.FitHeight);
        if (!fit.holds(most, height)) return std::nullopt;
        reason = height == shape.heightFor(most)
                     ? "the largest of its shape within " + box
                     : "within " + box +
                           " at its narrowest, squeezed to the box's height (its "
                           "shape is " +
                           std::to_string(shape.heightFor(most)) + " pixels tall at " +
                           std::to_string(most) + " wide)";
        return Size{most, height, height != shape.heightFor(most)};
    }
    if (takesAsItIs(fit, width, height)) {
        reason = "its own size, which the display holds";
        return Size{width, height};
    }
    if (!options.Fit) return std::nullopt;
    const Size largest = largestIn(fit, width, height);
    if (largest.area() == 0) return std::nullopt;
    reason = "the largest of its shape the display holds";
    return largest;
}

std::string modeText(const ModeFit& fit) {
    return "mode " + std::to_string(fit.Mode) + " (" + std::to_string(1u << fit.Bits) + " colours)";
}

// What would fit instead: the most of the picture the mode holds, and the
// fewer colours whose mode takes what was asked.
std::string whatWouldFit(const ModeFit& fit, const ConvertOptions& options, unsigned width,
                         unsigned height) {
    const Size largest = largestIn(fit, width, height);
    std::string text =
        largest.area() != 0
            ? modeText(fit) + " holds " + sizeText(largest.Width, largest.Height) + " of its shape"
            : "no size of its shape fits " + modeText(fit);
    if (fit.WidthStep > 1 && !isPlaneMode(fit.Mode) && !options.Planar) {
        text += ", whose widths are a multiple of " + std::to_string(fit.WidthStep) +
                " pixels without a palette of its own";
    }
    if (options.Mode) return text;
    for (unsigned bits = fit.Bits / 2; bits >= 1; bits /= 2) {
        for (const std::uint8_t mode : listDisplayModes(bits, options.Planar)) {
            std::string ignored;
            ConvertOptions fewer = options;
            fewer.Fit = false;
            if (sizeIn(modeFit(mode, fewer), fewer, width, height, ignored)) {
                return text + "; --colours " + std::to_string(1u << bits) + " allows " +
                       (options.FitWidth != 0
                            ? "--fit " + sizeText(options.FitWidth, options.FitHeight)
                            : "it as it is") +
                       " in mode " + std::to_string(mode);
            }
        }
    }
    return text;
}

std::string colourReason(const ConvertOptions& options, unsigned colours, unsigned bits) {
    std::string why;
    if (options.Colours && *options.Colours < std::min(colours, MaxColours + 1)) {
        why = "--colours " + std::to_string(*options.Colours);
    } else if (colours > MaxColours) {
        why = "more than 256 colours";
    } else {
        why = std::to_string(colours) + (colours == 1 ? " colour" : " colours");
    }
    return why + ": " + std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

// Why the mode chosen stores more bits a pixel than the colours need: what
// the mode preferred for them holds of the picture.
std::string widerPixelsReason(const ModeFit& preferred, const ModeFit& chosen,
                              const std::optional<Size>& held, unsigned width) {
    std::string text = ", mode " + std::to_string(chosen.Mode) + ", stores them in " +
                       std::to_string(chosen.Bits) + " bits a pixel (mode " +
                       std::to_string(preferred.Mode) + " holds ";
    text += held ? sizeText(held->Width, held->Height) + " of it" : "none of it";
    if (width % preferred.WidthStep != 0) {
        text += " at a width of " + std::to_string(width) + ", not a multiple of " +
                std::to_string(preferred.WidthStep);
    }
    return text + ")";
}

// What is wrong with options whatever the picture, in kt9conv's words; empty for nothing.
std::string whyOptionsRefused(const ConvertOptions& options) {
    if (options.Mode && (*options.Mode < FirstGraphicsMode || *options.Mode >= DisplayModeCount))
        return "display mode " + std::to_string(*options.Mode) +
               ": a picture needs a graphics mode (4 to 15)";
    if (options.Planar && options.Mode && !isPlaneMode(static_cast<std::uint8_t>(*options.Mode)))
        return "--planar needs a plane mode (9 to 14)";
    if (options.Colours && (*options.Colours < 2 || *options.Colours > MaxColours))
        return "--colours takes 2 to 256";
    if (options.Speed < SlowestReductionSpeed || options.Speed > FastestReductionSpeed)
        return "--speed takes 1 (slowest, best) to 10 (fastest)";
    return {};
}

}  // namespace

bool displayHoldsAsItIs(unsigned width, unsigned height) {
    for (unsigned mode = FirstGraphicsMode; mode < DisplayModeCount; ++mode) {
        const auto m = static_cast<std::uint8_t>(mode);
        for (const bool planar : {false, true}) {
            if (displayHolds(m, modeInfo(m).PixelBits, planar, width, height)) return true;
        }
    }
    return false;
}

std::error_code planConversion(const ConvertOptions& options, unsigned colours, unsigned width,
                               unsigned height, ConvertPlan& plan) {
    plan = ConvertPlan{};
    ConvertReport& report = plan.Report;
    report.Colours = colours;
    report.Why = whyOptionsRefused(options);
    if (!report.Why.empty()) return ConvertError::BadOptions;
    unsigned wanted = std::min({colours, MaxColours, options.Colours.value_or(MaxColours)});
    if (options.Planar) wanted = std::min<unsigned>(wanted, 1u << DisplayPlaneCount);
    const unsigned bits = depthFor(wanted);
    const std::span<const std::uint8_t> listed = listDisplayModes(bits, options.Planar);
    const std::vector<std::uint8_t> modes =
        options.Mode ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(*options.Mode)}
                     : std::vector<std::uint8_t>(listed.begin(), listed.end());
    if (options.Planar && !isPlaneMode(modes.front())) {
        report.Why =
            "--planar needs a plane mode (9 to 14), not mode " + std::to_string(modes.front());
        return ConvertError::BadOptions;
    }
    std::optional<ModeFit> best;
    Size bestSize;
    std::optional<Size> preferredSize;  // what the first mode listed holds
    for (const std::uint8_t mode : modes) {
        const ModeFit fit = modeFit(mode, options);
        std::string reason;
        const std::optional<Size> size = sizeIn(fit, options, width, height, reason);
        if (mode == modes.front()) preferredSize = size;
        if (size && (!best || size->betterThan(bestSize))) {
            best = fit;
            bestSize = *size;
            report.SizeReason = reason;
        }
    }
    if (!best) {
        const ModeFit first = modeFit(modes.front(), options);
        const std::string would = whatWouldFit(first, options, width, height);
        if (options.FitWidth != 0) {
            report.Why = "--fit " + sizeText(options.FitWidth, options.FitHeight) +
                         ": the display does not hold the picture so: " + would;
        } else if (!options.Fit) {
            report.Why = "a picture of " + sizeText(width, height) +
                         " pixels does not fit the display as it is: " + would +
                         "; leave out --no-fit to scale it";
        } else {
            report.Why = "a picture of " + sizeText(width, height) + " pixels: " + would;
        }
        return ConvertError::DoesNotFit;
    }
    report.Mode = best->Mode;
    report.Bits = best->Bits;
    report.Width = bestSize.Width;
    report.Height = bestSize.Height;
    plan.Colours = std::min(options.Colours.value_or(MaxColours), 1u << best->Bits);
    if (options.StandardPalette) {
        plan.Fixed = standardPalette(best->Bits);
        plan.Fixed.resize(std::min<std::size_t>(plan.Fixed.size(), std::size_t{1} << best->Bits));
    }
    if (options.Mode) {
        report.ModeReason = "asked for (--mode)";
    } else {
        report.ModeReason = colourReason(options, colours, bits);
        if (modes.size() > 1) {
            report.ModeReason += "; of modes " + std::to_string(modes[0]) + " and " +
                                 std::to_string(modes[1]) + " the one that holds the most of it";
        }
        if (best->Bits != bits)
            report.ModeReason +=
                widerPixelsReason(modeFit(modes.front(), options), *best, preferredSize, width);
    }
    return {};
}

}  // namespace kt9
