// The formats libvips decodes itself, each through its own loader of a source.
#include "kt9conv/picture_loaders.hpp"

#include <algorithm>
#include <array>

#include "kt9conv/picture_colours.hpp"

namespace kt9::conv {
namespace {

// What a loader is told beyond its source, where its format takes it.
enum LoaderOption : unsigned {
    TakesPage = 1,       // the frame or page, from 0
    TakesShrink = 2,     // a whole shrink as it loads
    TakesScale = 4,      // a scale as it loads, 1 / shrink
    TakesThumbnail = 8,  // the picture's own thumbnail in its place
};

struct Loader {
    Format Kind;
    const char* Operation;  // libvips's loader of a source
    unsigned Options;       // of LoaderOption
    bool FloatsAsShown;     // floating-point samples are taken as shown, not as linear light
};

constexpr std::array<Loader, 6> Loaders{{
    {Format::Png, "pngload_source", 0, false},
    {Format::Jpeg, "jpegload_source", TakesShrink, false},
    {Format::Gif, "gifload_source", TakesPage, false},
    {Format::Webp, "webpload_source", TakesPage | TakesScale, false},
    {Format::Tiff, "tiffload_source", TakesPage, true},
    {Format::Heif, "heifload_source", TakesPage | TakesThumbnail, false},
}};

// A TIFF's floating-point samples as ImageMagick and photo editors take
// them: 0 to 1 of sRGB (or grey) as it is shown, where libvips would take
// them as linear light.
Image floatsAsSamples(VipsImage* in) {
    constexpr double Scale = 255.0;
    VipsImage* scaled = nullptr;
    if (vips_linear1(in, &scaled, Scale, 0.0, nullptr) != 0) return Image();
    const Image samples(scaled);
    VipsImage* tagged = nullptr;
    const VipsInterpretation shown =
        in->Bands >= RgbBands ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    if (vips_copy(samples.get(), &tagged, "interpretation", shown, nullptr) != 0) return Image();
    return Image(tagged);
}

// The loader's options set on its operation, in the order libvips's own call takes them.
bool setOptions(VipsObject* operation, const Loader& loader, VipsSource* from, unsigned frame,
                int shrink, bool thumbnail) {
    const int page = static_cast<int>(frame);
    const gboolean ownThumbnail = thumbnail ? TRUE : FALSE;
    const auto takes = [&](LoaderOption option) { return (loader.Options & option) != 0; };
    return vips_object_set(operation, "source", from, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                           VIPS_FAIL_ON_ERROR, nullptr) == 0 &&
           (!takes(TakesPage) || vips_object_set(operation, "page", page, nullptr) == 0) &&
           (!takes(TakesShrink) || vips_object_set(operation, "shrink", shrink, nullptr) == 0) &&
           (!takes(TakesScale) ||
            vips_object_set(operation, "scale", 1.0 / shrink, nullptr) == 0) &&
           (!takes(TakesThumbnail) ||
            vips_object_set(operation, "thumbnail", ownThumbnail, nullptr) == 0);
}

}  // namespace

Image loadPicture(VipsSource* from, Format format, unsigned frame, int shrink, bool thumbnail) {
    const auto loader = std::find_if(Loaders.begin(), Loaders.end(),
                                     [&](const Loader& each) { return each.Kind == format; });
    if (loader == Loaders.end()) return Image();
    VipsOperation* operation = vips_operation_new(loader->Operation);
    if (operation == nullptr) return Image();
    VipsImage* image = nullptr;
    if (setOptions(VIPS_OBJECT(operation), *loader, from, frame, shrink, thumbnail) &&
        vips_cache_operation_buildp(&operation) == 0)
        g_object_get(operation, "out", &image, nullptr);
    // The image holds what it needs of the operation.
    vips_object_unref_outputs(VIPS_OBJECT(operation));
    g_object_unref(operation);
    if (image == nullptr) return Image();
    Image loaded(image);
    return loader->FloatsAsShown && vips_band_format_isfloat(loaded->BandFmt)
               ? floatsAsSamples(loaded.get())
               : std::move(loaded);
}

std::string failureOf(Format format, Decoding stage) {
    const std::string reason = vipsReason();
    const std::string name = formatName(format);
    if (reason.find("memory") != std::string::npos || reason.find("alloc") != std::string::npos)
        return "the " + name + " takes more memory to decode than there is";
    if (reason.find("support") != std::string::npos)
        return "a " + name + " of a kind its decoder does not take";
    return "the " + name + " is damaged: its " + (stage == Decoding::Header ? "header" : "pixels") +
           " cannot be decoded";
}

}  // namespace kt9::conv
