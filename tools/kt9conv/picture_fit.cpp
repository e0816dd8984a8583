/*
 * Wraps the conversion library's planner so that a refusal becomes an empty optional with its
 * reason in error.
 */
#include "kt9conv/picture_fit.hpp"

#include <kt9/convert.hpp>

namespace kt9::conv {

std::optional<ConvertPlan> choosePicture(const SavePictureOptions& options, unsigned colours,
                                         unsigned width, unsigned height, std::string& error) {
    ConvertPlan plan;
    // True means failure here; on success error is left untouched.
    if (planConversion(options, colours, width, height, plan)) {
        error = plan.Report.Why;
        return std::nullopt;
    }
    return plan;
}

}  // namespace kt9::conv
