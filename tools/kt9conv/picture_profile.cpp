/*
 * Hands the profile embedded in an image to lcms and returns the first rendering intent it
 * supports as an input profile, each way of finding none ending at relative colorimetric.
 */
#include "kt9conv/picture_profile.hpp"

#include <lcms2.h>

#include <array>
#include <memory>
#include <utility>

namespace kt9::conv {
namespace {

struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};

// libvips's intents and the same in lcms's numbers, in the order taken.
constexpr std::array<std::pair<VipsIntent, cmsUInt32Number>, 4> IntentsInTurn{{
    {VIPS_INTENT_RELATIVE, INTENT_RELATIVE_COLORIMETRIC},
    {VIPS_INTENT_PERCEPTUAL, INTENT_PERCEPTUAL},
    {VIPS_INTENT_SATURATION, INTENT_SATURATION},
    {VIPS_INTENT_ABSOLUTE, INTENT_ABSOLUTE_COLORIMETRIC},
}};

}  // namespace

VipsIntent chooseProfileIntent(VipsImage* image) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (vips_image_get_blob(image, VIPS_META_ICC_NAME, &data, &size) != 0) {
        // The failed lookup leaves its message in libvips's error buffer, where it would be mixed
        // into the reason of a later failure.
        vips_error_clear();
        return VIPS_INTENT_RELATIVE;
    }
    // The bytes stay the image's own; only the lcms handle is closed here.
    const std::unique_ptr<void, ProfileClose> profile(
        cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
    if (!profile) return VIPS_INTENT_RELATIVE;
    for (const auto& [intent, lcmsIntent] : IntentsInTurn) {
        if (cmsIsIntentSupported(profile.get(), lcmsIntent, LCMS_USED_AS_INPUT)) return intent;
    }
    return VIPS_INTENT_RELATIVE;
}

}  // namespace kt9::conv
