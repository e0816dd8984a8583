// Pictures made 8-bit sRGB, resampled as the conversion library resamples,
// and turned upright.
#include "kt9conv/picture_resample.hpp"

#include <array>
#include <utility>

#include "kt9/convert/resample.hpp"
#include "kt9conv/picture_profile.hpp"
#include "kt9conv/picture_sniff.hpp"

namespace kt9::conv {
namespace {

constexpr std::uint64_t ShrinkMargin = 3;

// CMYK without a profile as ImageMagick takes it: each of red, green and
// blue is (1 - C) (1 - K).
Image cmykToRgb(VipsImage* in) {
    VipsImage* bytes = nullptr;
    // 16-bit inks keep their top byte (0x8080 gives 128); a cast alone would clip every value
    // above 255 to 255.
    if (in->BandFmt == VIPS_FORMAT_USHORT ? vips_rshift_const1(in, &bytes, 8, nullptr)
                                          : vips_cast_uchar(in, &bytes, nullptr)) {
        return Image();
    }
    Image current(bytes);
    VipsImage* inks = nullptr;
    // The shift leaves the samples 16 bits wide, and inverting those would count from 65535, not
    // 255.
    if (vips_cast_uchar(current.get(), &inks, nullptr) != 0) return Image();
    current.reset(inks);
    VipsImage* clear = nullptr;  // 255 - ink
    if (vips_invert(current.get(), &clear, nullptr) != 0) return Image();
    Image inverted(clear);
    VipsImage* cmy = nullptr;
    VipsImage* k = nullptr;
    if (vips_extract_band(inverted.get(), &cmy, 0, "n", RgbBands, nullptr) != 0) return Image();
    Image three(cmy);
    // K is band 3; bands after it, an alpha among them, go unused.
    if (vips_extract_band(inverted.get(), &k, RgbBands, nullptr) != 0) return Image();
    Image black(k);
    VipsImage* product = nullptr;
    // The single K band multiplies each of the three others. The product of two bytes, at most
    // 65025, is held in 16 bits.
    if (vips_multiply(three.get(), black.get(), &product, nullptr) != 0) return Image();
    Image multiplied(product);
    VipsImage* scaled = nullptr;
    constexpr double Scale = 1.0 / 255, Rounding = 0.5;
    // The cast to uchar drops the fraction, so the added half rounds: C 55 and K 155 invert to 200
    // and 100, and 20000 / 255 + 0.5 = 78.9 gives 78.
    if (vips_linear1(multiplied.get(), &scaled, Scale, Rounding, "uchar", TRUE, nullptr) != 0)
        return Image();
    Image rgb(scaled);
    VipsImage* tagged = nullptr;
    if (vips_copy(rgb.get(), &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return Image();
    return Image(tagged);
}

}  // namespace

// Halves the shrink until both loaded sides are at least ShrinkMargin times the final ones, or
// until it is 1, whatever the margin then. For 4000 x 3000 made 400 x 300, a shrink of 4 leaves a
// width of 1000, under 1200; 2 leaves 2000 x 1500, enough against 1200 x 900.
int shrinkOnLoad(std::uint64_t width, std::uint64_t height, unsigned finalWidth,
                 unsigned finalHeight) {
    int shrink = MostShrinkOnLoad;
    while (shrink > 1 && (width / static_cast<unsigned>(shrink) < ShrinkMargin * finalWidth ||
                          height / static_cast<unsigned>(shrink) < ShrinkMargin * finalHeight))
        shrink /= 2;
    return shrink;
}

// Stored where the image has no orientation field; a value found is passed on without a check of
// its range.
int orientationOf(VipsImage* image) {
    int orientation = Stored;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0 &&
        vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) != 0)
        vips_error_clear();
    return orientation;
}

// The profile comes first, as it describes the samples as they were stored, and alpha is flattened
// only once the colours are sRGB, like the background.
Image toRgb(VipsImage* in, Rgb background) {
    Image current(in);
    // Image takes over a reference without adding one, so this one is for current and the caller
    // keeps its own.
    g_object_ref(in);
    if (vips_image_get_typeof(in, VIPS_META_ICC_NAME) != 0) {
        VipsImage* managed = nullptr;
        if (vips_icc_transform(in, &managed, "srgb", "embedded", TRUE, "intent",
                               chooseProfileIntent(in), nullptr) == 0) {
            current.reset(managed);
        } else {
            vips_error_clear();  // a broken profile: the colours taken as they stand
        }
    }
    // A profile that was applied has already made the picture sRGB, so inks still CMYK here had
    // none that worked.
    if (current->Type == VIPS_INTERPRETATION_CMYK && current->Bands >= RgbaBands) {
        current = cmykToRgb(current.get());
        if (!current) return Image();
    }
    VipsImage* srgb = nullptr;
    // Interpretation sRGB makes 8-bit samples; 16-bit ones keep their top byte (0x8080 gives 128).
    if (vips_colourspace(current.get(), &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return Image();
    current.reset(srgb);
    if (vips_image_hasalpha(current.get())) {
        std::array<double, RgbBands> ink{double(background.R), double(background.G),
                                         double(background.B)};
        VipsArrayDouble* colour = vips_array_double_new(ink.data(), RgbBands);
        VipsImage* flat = nullptr;
        const int failed = vips_flatten(current.get(), &flat, "background", colour, nullptr);
        vips_area_unref(VIPS_AREA(colour));
        if (failed != 0) return Image();
        current.reset(flat);
    }
    VipsImage* bytes = nullptr;
    if (vips_cast_uchar(current.get(), &bytes, nullptr) != 0) return Image();
    current.reset(bytes);
    // Flattening takes away one band only: a picture of five bands still has four here.
    if (current->Bands > RgbBands) {
        VipsImage* three = nullptr;
        if (vips_extract_band(current.get(), &three, 0, "n", RgbBands, nullptr) != 0)
            return Image();
        current.reset(three);
    }
    return current;
}

// Writing to memory runs the whole pipeline, so errors in decoding can first show here. Width and
// Height are set before the comparison because size() depends on them; on false the picture has
// already been overwritten.
bool readRgb(VipsImage* image, RgbPicture& picture) {
    std::size_t size = 0;
    picture.Samples.reset(static_cast<std::uint8_t*>(vips_image_write_to_memory(image, &size)));
    picture.Width = static_cast<unsigned>(image->Xsize);
    picture.Height = static_cast<unsigned>(image->Ysize);
    return picture.Samples && size == picture.size();
}

Image resample(VipsImage* image, unsigned width, unsigned height) {
    return Image(detail::resampleImage(image, width, height));
}

Image resampleAsRgb(VipsImage* image, unsigned width, unsigned height, Rgb background) {
    // These are made RGB at full size first, so that colours hidden under transparency are not
    // averaged into their neighbours. The rest are resampled as they are, and converted only at
    // the final size.
    if (image->Type == VIPS_INTERPRETATION_CMYK || image->BandFmt != VIPS_FORMAT_UCHAR ||
        vips_image_hasalpha(image)) {
        Image rgb = toRgb(image, background);
        return rgb ? resample(rgb.get(), width, height) : Image();
    }
    Image resampled = resample(image, width, height);
    return resampled ? toRgb(resampled.get(), background) : Image();
}

// The image borrows the samples without copying them: picture must keep them until the image, and
// whatever is computed from it, has been read.
Image imageOf(const RgbPicture& picture) {
    Image image(vips_image_new_from_memory(
        picture.Samples.get(), picture.size(), static_cast<int>(picture.Width),
        static_cast<int>(picture.Height), RgbBands, VIPS_FORMAT_UCHAR));
    if (image) image->Type = VIPS_INTERPRETATION_sRGB;
    return image;
}

bool turnUpright(RgbPicture& picture, int orientation, std::string& error) {
    Image stored = imageOf(picture);
    VipsImage* upright = nullptr;
    // vips_autorot takes the turn from this field: with orientation 6, a 600 x 400 picture comes
    // out 400 x 600.
    if (stored) vips_image_set_int(stored.get(), VIPS_META_ORIENTATION, orientation);
    if (!stored || vips_autorot(stored.get(), &upright, nullptr) != 0) {
        error = vipsReason();
        return false;
    }
    const Image turnedUpright(upright);
    // The turn is computed from picture's own samples as it is read, so the result needs memory of
    // its own. A failure leaves picture unchanged.
    RgbPicture shown;
    if (!readRgb(upright, shown)) {
        error = vipsReason();
        return false;
    }
    picture = std::move(shown);
    return true;
}

}  // namespace kt9::conv
