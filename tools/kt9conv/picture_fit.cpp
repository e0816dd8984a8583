#include "kt9conv/picture_fit.hpp"

#include <kt9/convert.hpp>

namespace kt9::conv {
namespace {

ConvertOptions convertOptions(const SavePictureOptions& options) {
    ConvertOptions asked;
    asked.Mode = options.Mode;
    asked.Planar = options.Planar;
    asked.Colours = options.Colours;
    asked.Fit = options.Fit;
    asked.FitWidth = options.FitWidth;
    asked.FitHeight = options.FitHeight;
    asked.Aspect = options.Aspect;
    asked.Dither = options.Dither;
    asked.StandardPalette = options.Palette == PaletteChoice::Standard;
    asked.Background = options.Background;
    asked.Speed = options.Speed;
    return asked;
}

}  // namespace

std::optional<ConvertPlan> choosePicture(const SavePictureOptions& options, unsigned colours,
                                         unsigned width, unsigned height, std::string& error) {
    ConvertPlan plan;
    if (planConversion(convertOptions(options), colours, width, height, plan)) {
        error = plan.Report.Why;
        return std::nullopt;
    }
    return plan;
}

}  // namespace kt9::conv
