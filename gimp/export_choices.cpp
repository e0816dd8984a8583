/*
 * Works out which pixel depths and layouts a picture can be saved in so that some display mode
 * shows them, and words the reasons for those that are not. The depth and plane answers are drawn
 * from the library's list of graphics modes, while the two fit descriptions plan a conversion and
 * share one wording step. No state is kept here: each call asks the library again.
 */
#include "export_choices.hpp"

#include <algorithm>
#include <cstdint>
#include <kt9/kt9.hpp>
#include <kt9/picture/display.hpp>
#include <optional>
#include <set>
#include <system_error>

namespace kt9gimp {
namespace {

// Every display mode's facts, in the order of their numbers.
std::vector<kt9::DisplayModeInfo> graphicsModes() {
    std::vector<kt9::DisplayModeInfo> modes;
    // The walk ends at the first number without facts, so it relies on the modes being numbered
    // from 0 without gaps.
    for (unsigned mode = 0;
         const std::optional<kt9::DisplayModeInfo> facts = kt9::describeDisplayMode(mode); ++mode) {
        if (!facts->Text) modes.push_back(*facts);
    }
    return modes;
}

// The plan's words; where the depth stored is not the plan's, what shows it.
std::string describe(const kt9::ConvertPlan& plan, const std::error_code& failed, unsigned depth,
                     bool planar) {
    if (failed) return plan.Report.Why;
    std::string text = kt9::describePlan(plan.Report);
    // A depth of 0 means none was chosen, so the plan's words stand alone. With a plan of 4 bits
    // and a depth of 8, a second line names the mode for 8 bits at the plan's size.
    if (depth != 0 && depth != plan.Report.Bits) {
        const unsigned mode =
            kt9::chooseDisplayMode(depth, planar, plan.Report.Width, plan.Report.Height);
        text += "\nsaved at " + std::to_string(depth) + (depth == 1 ? " bit" : " bits") +
                " a pixel as chosen, which mode " + std::to_string(mode) + " shows";
    }
    return text;
}

}  // namespace

// Several modes can share a depth; the set drops the repeats and sorts, and firstOfferedDepth
// needs that ascending order.
std::vector<unsigned> offeredDepths(unsigned fewest) {
    std::set<unsigned> depths;
    for (const kt9::DisplayModeInfo& mode : graphicsModes()) {
        if (mode.PixelBits >= fewest) depths.insert(mode.PixelBits);
    }
    return {depths.begin(), depths.end()};
}

std::string whyDepthsLeftOut(unsigned fewest, std::size_t colours) {
    constexpr unsigned MostBits = 8;
    const std::vector<unsigned> offered = offeredDepths(1);
    std::vector<unsigned> shallow;
    std::vector<unsigned> unshown;
    for (unsigned bits = 1; bits <= MostBits; ++bits) {
        // Tested first, so a depth that is both too shallow and shown by no mode is listed once,
        // as too shallow.
        if (bits < fewest) {
            shallow.push_back(bits);
        } else if (std::find(offered.begin(), offered.end(), bits) == offered.end()) {
            unshown.push_back(bits);
        }
    }
    const auto listed = [](const std::vector<unsigned>& depths) {
        std::string text;
        for (std::size_t i = 0; i < depths.size(); ++i) {
            // Three depths read "5, 6 and 7 bits", two read "1 and 2 bits".
            if (i != 0) text += i + 1 == depths.size() ? " and " : ", ";
            text += std::to_string(depths[i]);
        }
        return text + (depths.size() == 1 && depths[0] == 1 ? " bit" : " bits");
    };
    std::string text;
    if (!shallow.empty()) {
        text = listed(shallow) + ": fewer colours than the colour map's " + std::to_string(colours);
    }
    if (!unshown.empty()) {
        if (!text.empty()) text += "; ";
        text +=
            listed(unshown) + ": no display mode shows " + (unshown.size() == 1 ? "it" : "them");
    }
    return text;
}

unsigned firstOfferedDepth(unsigned fewest) {
    const std::vector<unsigned> depths = offeredDepths(fewest);
    // With no mode deep enough this gives fewest itself, so the result need not be a depth that a
    // mode shows.
    return depths.empty() ? fewest : depths.front();
}

std::string whyNotPlanar(unsigned width, unsigned depth) {
    // The layout is the file's to refuse: a line of the picture saved so.
    kt9::Picture line;
    line.Width = width;
    line.Height = 1;
    // A depth of 0 is raised to 1 so that the trial save can still judge the width; the plane
    // check below is then skipped.
    line.Bits = std::max(depth, 1u);
    line.Planar = true;
    line.Pixels.assign(width, 0);
    std::vector<std::uint8_t> bytes;
    if (const std::error_code refused = kt9::save(line, bytes)) return refused.message();
    if (depth == 0) return {};
    for (const std::uint8_t mode : kt9::listDisplayModes(depth, true)) {
        if (kt9::describeDisplayMode(mode)->Planes >= depth) return {};
    }
    unsigned most = 0;
    for (const kt9::DisplayModeInfo& mode : graphicsModes()) most = std::max(most, mode.Planes);
    return "no display mode shows " + std::to_string(depth) + " planes: a plane mode has at most " +
           std::to_string(most);
}

std::string describeIndexedFit(unsigned width, unsigned height, unsigned depth, bool planar) {
    kt9::ConvertOptions options;
    options.Planar = planar;
    options.Fit = false;
    // A depth of 4 gives 16 colours. The depth must stay below the width of unsigned, or the shift
    // is undefined.
    options.Colours = 1u << depth;
    kt9::ConvertPlan plan;
    const std::error_code failed =
        kt9::planConversion(options, *options.Colours, width, height, plan);
    return describe(plan, failed, depth, planar);
}

std::string describeConvertedFit(const kt9::RgbImage& image, const kt9::ConvertOptions& options,
                                 unsigned depth) {
    kt9::ConvertPlan plan;
    const std::error_code failed = kt9::planImage(image, options, plan);
    return describe(plan, failed, depth, options.Planar);
}

}  // namespace kt9gimp
