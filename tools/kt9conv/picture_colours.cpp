/*
 * Adapts an import's target and request to the conversion library's plan and options, then has it
 * reduce the pixels. Both entry points build these the same way; they differ in whether an exact
 * picture goes along.
 */
#include "kt9conv/picture_colours.hpp"

namespace kt9::conv {
namespace {

ConvertPlan planOf(const ImportTarget& target) {
    ConvertPlan plan;
    plan.Colours = target.Colours;
    plan.Fixed = target.Fixed;
    plan.Report.Width = target.Width;
    plan.Report.Height = target.Height;
    return plan;
}

ConvertOptions reductionOf(const ImportRequest& request) {
    ConvertOptions options;
    options.Dither = request.Dither;
    options.Speed = request.Speed;
    return options;
}

}  // namespace

RgbImage viewOf(const RgbPicture& picture, bool grey) {
    const unsigned channels = grey ? 1 : RgbBands;
    // The length is in bytes: 100 x 50 pixels give 5,000 grey or 15,000 RGB. Starting from size_t
    // keeps the product out of unsigned arithmetic.
    return {picture.Width,
            picture.Height,
            channels,
            {picture.Samples.get(), std::size_t{picture.Width} * picture.Height * channels},
            0};
}

bool makeFromKept(const RgbImage& kept, Picture& exact, const ImportTarget& target,
                  const ImportRequest& request, Picture& picture, std::string& error) {
    // The library's result is true on failure, hence the negation.
    return !kt9::reduceColours(kept, planOf(target), reductionOf(request), picture, error, &exact);
}

bool reduceColours(const RgbPicture& final, const ImportTarget& target,
                   const ImportRequest& request, Picture& picture, std::string& error) {
    return !kt9::reduceColours(viewOf(final), planOf(target), reductionOf(request), picture, error);
}

}  // namespace kt9::conv
