// The resample by libvips, which is loaded at the first resample instead of
// with the library: it brings a hundred libraries that a program which never
// resamples (kt9conv's plain commands, a Python script that only loads files)
// should not start with. Where kt9conv's libvips import has loaded it
// already, that copy is the one taken.
#include "kt9/convert/resample.hpp"

#include <dlfcn.h>
#include <vips/vector.h>

#include <algorithm>
#include <memory>

namespace kt9::detail {
namespace {

constexpr double ResampleGap = 4.0;
constexpr unsigned NarrowLine = 2048;  // pixels
constexpr int RgbBands = 3;

// The library of the interface the headers declare.
const std::string LibraryName =
    "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);

// The functions called, from the library loaded once; all null where it cannot be.
struct Vips {
    decltype(&vips_init) Init = nullptr;
    decltype(&vips_vector_set_enabled) SetVectors = nullptr;
    decltype(&vips_resize) Resize = nullptr;
    decltype(&vips_image_new_from_memory) FromMemory = nullptr;
    decltype(&vips_image_write_to_memory) ToMemory = nullptr;
    decltype(&vips_error_buffer) ErrorBuffer = nullptr;
    decltype(&vips_error_clear) ErrorClear = nullptr;
    decltype(&g_object_unref) Unref = nullptr;
    decltype(&g_free) Free = nullptr;
    bool loaded() const {
        return Init && SetVectors && Resize && FromMemory && ToMemory && ErrorBuffer &&
               ErrorClear && Unref && Free;
    }
};

template <typename Function>
void bind(void* library, const char* name, Function*& function) {
    function = reinterpret_cast<Function*>(::dlsym(library, name));
}

// libvips loaded and started once, whichever thread asks first; nullptr where it cannot be.
const Vips* vips() {
    static const Vips* const started = []() -> const Vips* {
        void* library = ::dlopen(LibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static Vips functions;
        bind(library, "vips_init", functions.Init);
        bind(library, "vips_vector_set_enabled", functions.SetVectors);
        bind(library, "vips_resize", functions.Resize);
        bind(library, "vips_image_new_from_memory", functions.FromMemory);
        bind(library, "vips_image_write_to_memory", functions.ToMemory);
        bind(library, "vips_error_buffer", functions.ErrorBuffer);
        bind(library, "vips_error_clear", functions.ErrorClear);
        bind(library, "g_object_unref", functions.Unref);  // from GLib, which it loads
        bind(library, "g_free", functions.Free);
        if (!functions.loaded() || functions.Init("kt9") != 0) return nullptr;
        // liborc's run-time code frees itself unsafely when pictures are
        // resampled on many threads at once: the plain paths, as kt9conv's.
        functions.SetVectors(FALSE);
        return &functions;
    }();
    return started;
}

struct ImageUnref {
    void operator()(VipsImage* image) const { vips()->Unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

struct GFree {
    void operator()(void* memory) const { vips()->Free(memory); }
};

// libvips's own reason for the last failure, its first line.
std::string vipsReason(const Vips& library) {
    std::string reason = library.ErrorBuffer();
    library.ErrorClear();
    reason.resize(std::min(reason.size(), reason.find('\n')));
    return "the picture cannot be resampled" + (reason.empty() ? "" : ": " + reason);
}

}  // namespace

bool resamplesAcrossFirst(unsigned width, unsigned height) {
    return width >= height || width > NarrowLine;
}

VipsImage* resampleImage(VipsImage* image, unsigned width, unsigned height) {
    const Vips* library = vips();
    if (library == nullptr) return nullptr;
    const double across = double(width) / image->Xsize;
    const double down = double(height) / image->Ysize;
    const bool acrossFirst = resamplesAcrossFirst(unsigned(image->Xsize), unsigned(image->Ysize));
    VipsImage* first = nullptr;
    if (library->Resize(image, &first, acrossFirst ? across : 1.0, "vscale",
                        acrossFirst ? 1.0 : down, "gap", ResampleGap, nullptr) != 0)
        return nullptr;
    // The image made holds what it is made from.
    const Image firstMade(first);
    VipsImage* out = nullptr;
    if (library->Resize(first, &out, acrossFirst ? 1.0 : across, "vscale", acrossFirst ? down : 1.0,
                        "gap", ResampleGap, nullptr) != 0)
        return nullptr;
    return out;
}

bool resampleRgb(const std::uint8_t* samples, unsigned width, unsigned height, unsigned toWidth,
                 unsigned toHeight, std::vector<std::uint8_t>& out, std::string& why) {
    const Vips* library = vips();
    if (library == nullptr) {
        why = "the picture cannot be resampled: " + LibraryName + " cannot be loaded";
        return false;
    }
    const std::size_t size = std::size_t{width} * height * RgbBands;
    const Image in(library->FromMemory(samples, size, static_cast<int>(width),
                                       static_cast<int>(height), RgbBands, VIPS_FORMAT_UCHAR));
    if (!in) {
        why = vipsReason(*library);
        return false;
    }
    in->Type = VIPS_INTERPRETATION_sRGB;
    const Image made(resampleImage(in.get(), toWidth, toHeight));
    std::size_t madeSize = 0;
    const std::unique_ptr<std::uint8_t, GFree> bytes(
        made ? static_cast<std::uint8_t*>(library->ToMemory(made.get(), &madeSize)) : nullptr);
    if (!bytes || madeSize != std::size_t{toWidth} * toHeight * RgbBands) {
        why = vipsReason(*library);
        return false;
    }
    out.assign(bytes.get(), bytes.get() + madeSize);
    return true;
}

}  // namespace kt9::detail
