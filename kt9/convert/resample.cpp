#include "kt9/convert/resample.hpp"

#include <algorithm>
#include <memory>

namespace kt9::detail {
namespace {

constexpr double ResampleGap = 4.0;
constexpr int RgbBands = 3;

struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

// libvips's own reason for the last failure, its first line.
std::string vipsReason() {
    std::string reason = vips_error_buffer();
    vips_error_clear();
    reason.resize(std::min(reason.size(), reason.find('\n')));
    return "the picture cannot be resampled" + (reason.empty() ? "" : ": " + reason);
}

bool startVips() {
    static const bool started = VIPS_INIT("kt9") == 0;
    return started;
}

}  // namespace

VipsImage* resampleImage(VipsImage* image, unsigned width, unsigned height) {
    VipsImage* out = nullptr;
    if (vips_resize(image, &out, double(width) / image->Xsize, "vscale",
                    double(height) / image->Ysize, "gap", ResampleGap, nullptr) != 0)
        return nullptr;
    return out;
}

bool resampleRgb(const std::uint8_t* samples, unsigned width, unsigned height, unsigned toWidth,
                 unsigned toHeight, std::vector<std::uint8_t>& out, std::string& why) {
    if (!startVips()) {
        why = "the picture library cannot start: " + vipsReason();
        return false;
    }
    const std::size_t size = std::size_t{width} * height * RgbBands;
    const Image in(vips_image_new_from_memory(samples, size, static_cast<int>(width),
                                              static_cast<int>(height), RgbBands,
                                              VIPS_FORMAT_UCHAR));
    if (!in) {
        why = vipsReason();
        return false;
    }
    in->Type = VIPS_INTERPRETATION_sRGB;
    const Image made(resampleImage(in.get(), toWidth, toHeight));
    std::size_t madeSize = 0;
    const std::unique_ptr<std::uint8_t, GFree> bytes(
        made ? static_cast<std::uint8_t*>(vips_image_write_to_memory(made.get(), &madeSize))
             : nullptr);
    if (!bytes || madeSize != std::size_t{toWidth} * toHeight * RgbBands) {
        why = vipsReason();
        return false;
    }
    out.assign(bytes.get(), bytes.get() + madeSize);
    return true;
}

}  // namespace kt9::detail
