// The whole conversion of pixels in memory: as kt9conv's import makes a
// picture it has decoded whole, so that the same pixels give the same bytes.
#include <algorithm>
#include <array>
#include <kt9/convert.hpp>
#include <vector>

#include "kt9/convert/pixels.hpp"
#include "kt9/convert/resample.hpp"

namespace kt9 {
namespace {

std::string sizeText(unsigned width, unsigned height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Why the pixels are not the picture they claim to be; empty where they are.
std::string whyNotPixels(const RgbImage& image) {
    // The checks run in this order because the later ones rely on the earlier: the size is known
    // to be nonzero and within the limit before the byte counts below are worked out from it.
    if (image.Channels < GreyChannels || image.Channels > RgbaChannels)
        return std::to_string(image.Channels) + " samples a pixel; 1 to 4 are taken";
    if (image.Width == 0 || image.Height == 0)
        return "a picture of " + sizeText(image.Width, image.Height) + " pixels has none";
    // Widened before multiplying: in 32 bits 65536 x 65536 would wrap to 0 and pass as a small
    // picture.
    if (std::uint64_t{image.Width} * image.Height > DefaultMaxPixels)
        return "a picture of " + sizeText(image.Width, image.Height) + " pixels; at most " +
               std::to_string(DefaultMaxPixels >> 20) + " Mi pixels are taken";
    const std::size_t rowBytes = std::size_t{image.Width} * image.Channels;
    const std::size_t stride = detail::strideOf(image);
    if (stride < rowBytes)
        return "rows of " + std::to_string(stride) + " bytes hold no " +
               std::to_string(image.Width) + " pixels of " + std::to_string(image.Channels) +
               " samples";
    // The last row needs only its pixels, not the padding of a full stride: 10 x 4 pixels of 3
    // samples at stride 32 need 32 * 3 + 30 = 126 bytes, not 128. Height is at least 1 here, so
    // Height - 1 cannot wrap.
    if (image.Samples.size() < stride * (image.Height - 1) + rowBytes)
        return "the samples end before the picture's last row";
    return {};
}

// The picture laid on the background, as RGB.
std::vector<std::uint8_t> flattened(const RgbImage& image, Rgb background) {
    // The rows are written without padding, whatever the source's stride, which is what
    // rgbImageOf's stride of 0 describes.
    const std::size_t rowBytes = std::size_t{image.Width} * RgbChannels;
    std::vector<std::uint8_t> rgb(rowBytes * image.Height);
    for (unsigned y = 0; y < image.Height; ++y)
        detail::flattenRow(detail::rowOf(image, y), image.Width, image.Channels, background,
                           rgb.data() + rowBytes * y);
    return rgb;
}

// The opaque picture as packed RGB, as libvips resamples a picture it keeps whole.
std::vector<std::uint8_t> packedRgb(const RgbImage& image) {
    const std::size_t rowBytes = std::size_t{image.Width} * RgbChannels;
    std::vector<std::uint8_t> rgb(rowBytes * image.Height);
    for (unsigned y = 0; y < image.Height; ++y) {
        const std::uint8_t* row = detail::rowOf(image, y);
        std::uint8_t* into = rgb.data() + rowBytes * y;
        if (image.Channels == RgbChannels) {
            std::copy_n(row, rowBytes, into);
            continue;
        }
        // One grey sample is written three times, so level 200 becomes 200, 200, 200. Images with
        // alpha must be flattened first, since this branch reads one sample a pixel.
        for (unsigned x = 0; x < image.Width; ++x)
            std::fill_n(into + RgbChannels * x, RgbChannels, row[x]);
    }
    return rgb;
}

// The image only views rgb: the vector must outlive it and must not be resized meanwhile.
RgbImage rgbImageOf(const std::vector<std::uint8_t>& rgb, unsigned width, unsigned height) {
    return {width, height, RgbChannels, rgb, 0};
}

// The picture made from opaque pixels, planned and resampled where the plan asks.
std::error_code makePicture(const RgbImage& opaque, const ConvertOptions& options, Picture& picture,
                            ConvertReport& report) {
    Picture exact;
    // With at most 256 colours, exact now holds a finished palette and indices; with more it is
    // left empty and the count is 257.
    const unsigned colours = countColours(opaque, &exact);
    ConvertPlan plan;
    if (const std::error_code planned =
            planConversion(options, colours, opaque.Width, opaque.Height, plan)) {
        // Copied on failure too, because the planner leaves its reason in plan.Report.Why.
        report = plan.Report;
        return planned;
    }
    report = plan.Report;
    const unsigned width = plan.Report.Width, height = plan.Report.Height;
    if (width == opaque.Width && height == opaque.Height)
        return reduceColours(opaque, plan, options, picture, report.Why, &exact);
    // These indices belong to the pixels before resampling, so they must not reach reduceColours
    // below.
    exact = Picture{};
    const std::vector<std::uint8_t> rgb = packedRgb(opaque);
    std::vector<std::uint8_t> resampled;
    if (!detail::resampleRgb(rgb.data(), opaque.Width, opaque.Height, width, height, resampled,
                             report.Why))
        return ConvertError::NotReduced;
    // The colours are counted afresh, as resampling can blend new ones: a black and white picture
    // may gain greys, and is quantized if they exceed plan.Colours.
    return reduceColours(rgbImageOf(resampled, width, height), plan, options, picture, report.Why);
}

bool isTransparent(const RgbImage& image) {
    return image.Channels == GreyChannels + 1 || image.Channels == RgbaChannels;
}

}  // namespace

std::error_code planImage(const RgbImage& image, const ConvertOptions& options, ConvertPlan& plan) {
    plan = ConvertPlan{};
    plan.Report.Why = whyNotPixels(image);
    if (!plan.Report.Why.empty()) return ConvertError::BadPixels;
    std::vector<std::uint8_t> laid;
    if (isTransparent(image)) laid = flattened(image, options.Background);
    // An empty buffer means no alpha here, since pictures without pixels were turned away above.
    const RgbImage opaque = laid.empty() ? image : rgbImageOf(laid, image.Width, image.Height);
    return planConversion(options, countColours(opaque), image.Width, image.Height, plan);
}

std::string describePlan(const ConvertReport& report) {
    // Why is not part of the text, so after a failed plan the caller has to show it separately.
    return "mode " + std::to_string(report.Mode) + ", " + std::to_string(report.Bits) +
           (report.Bits == 1 ? " bit: " : " bits: ") + report.ModeReason + "\nsize " +
           sizeText(report.Width, report.Height) + ": " + report.SizeReason;
}

std::error_code convert(const RgbImage& image, const ConvertOptions& options, Picture& picture,
                        ConvertReport* report) {
    ConvertReport local;
    ConvertReport& told = report != nullptr ? *report : local;
    told = ConvertReport{};
    told.Why = whyNotPixels(image);
    if (!told.Why.empty()) return ConvertError::BadPixels;
    const bool transparent = isTransparent(image);
    // Declared outside the branch because opaque views this buffer until makePicture returns.
    std::vector<std::uint8_t> laid;
    if (transparent) laid = flattened(image, options.Background);
    const RgbImage opaque = transparent ? rgbImageOf(laid, image.Width, image.Height) : image;
    // The result is built apart and moved over only on success, so a failed conversion leaves the
    // caller's picture untouched.
    Picture made;
    if (const std::error_code failed = makePicture(opaque, options, made, told)) return failed;
    picture.Width = made.Width;
    picture.Height = made.Height;
    picture.Pixels = std::move(made.Pixels);
    picture.Bits = told.Bits;
    picture.Planar = options.Planar;
    // The caller's picture may have been used before, so text state left in it is cleared.
    picture.Text = false;
    picture.Cells.clear();
    if (options.StandardPalette) {
        // No palette is kept with the picture; its indices then count within the depth's standard
        // one.
        picture.PaletteKind = NoPalette;
        picture.Palette.clear();
    } else {
        picture.PaletteKind = PaletteByDepth;
        picture.Palette = std::move(made.Palette);
    }
    return {};
}

}  // namespace kt9
