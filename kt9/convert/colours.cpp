// The colours of an opaque picture: counted exactly where there are few, else
// reduced by libimagequant, each entry then moved to the mean of its pixels.
#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <kt9/convert.hpp>
#include <memory>

#include "kt9/convert/pixels.hpp"

namespace kt9 {
namespace {

constexpr unsigned MaxColours = ColourTable::MostColours;

struct LiqDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// The picture's distinct colours in the order they first appear, and each
// pixel's index among them; false once there are more than limit.
bool exactColours(const RgbImage& image, unsigned limit, Picture& out) {
    ColourTable table(limit);
    out.Pixels.resize(std::size_t{image.Width} * image.Height);
    std::uint8_t* index = out.Pixels.data();
    for (unsigned y = 0; y < image.Height; ++y) {
        const std::uint8_t* sample = detail::rowOf(image, y);
        for (unsigned x = 0; x < image.Width; ++x, sample += RgbChannels) {
            const int found = table.add(sample);
            if (found < 0) return false;
            *index++ = static_cast<std::uint8_t>(found);
        }
    }
    out.Palette = table.found();
    return true;
}

// The grey levels of a picture of one sample a pixel, as exactColours finds
// the same picture's colours: in the order they first appear.
void exactGreys(const RgbImage& image, Picture& out) {
    constexpr int Unseen = -1;
    std::array<int, MaxColours> place;
    place.fill(Unseen);
    out.Pixels.resize(std::size_t{image.Width} * image.Height);
    out.Palette.clear();
    std::uint8_t* index = out.Pixels.data();
    for (unsigned y = 0; y < image.Height; ++y) {
        const std::uint8_t* level = detail::rowOf(image, y);
        for (unsigned x = 0; x < image.Width; ++x, ++level) {
            if (place[*level] == Unseen) {
                place[*level] = static_cast<int>(out.Palette.size());
                out.Palette.push_back({*level, *level, *level});
            }
            *index++ = static_cast<std::uint8_t>(place[*level]);
        }
    }
}

// For the indices chosen, an entry's best colour is the mean of the pixels given it: moving every
// entry there can only lower the picture's squared error, dithered or not.
void settlePalette(const RgbImage& image, const std::vector<std::uint8_t>& indices,
                   std::vector<Rgb>& palette) {
    struct Sum {
        std::uint64_t R = 0, G = 0, B = 0, Pixels = 0;
    };
    std::vector<Sum> sums(palette.size());
    const bool grey = image.Channels == 1;
    const std::uint8_t* index = indices.data();
    for (unsigned y = 0; y < image.Height; ++y) {
        const std::uint8_t* sample = detail::rowOf(image, y);
        for (unsigned x = 0; x < image.Width; ++x, sample += image.Channels) {
            Sum& sum = sums[*index++];
            sum.R += sample[0];
            sum.G += sample[grey ? 0 : 1];
            sum.B += sample[grey ? 0 : 2];
            ++sum.Pixels;
        }
    }
    const auto mean = [](std::uint64_t total, std::uint64_t count) {
        return static_cast<std::uint8_t>((total + count / 2) / count);
    };
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Sum& sum = sums[i];
        if (sum.Pixels != 0)
            palette[i] = {mean(sum.R, sum.Pixels), mean(sum.G, sum.Pixels),
                          mean(sum.B, sum.Pixels)};
    }
}

// The image's pixels as libimagequant takes them: RGBA, opaque.
std::vector<std::uint8_t> opaqueRgba(const RgbImage& image) {
    constexpr std::uint8_t Opaque = 0xFF;
    std::vector<std::uint8_t> rgba(std::size_t{image.Width} * image.Height * RgbaChannels);
    std::uint8_t* into = rgba.data();
    const bool grey = image.Channels == 1;
    for (unsigned y = 0; y < image.Height; ++y) {
        const std::uint8_t* sample = detail::rowOf(image, y);
        for (unsigned x = 0; x < image.Width; ++x, sample += image.Channels, into += RgbaChannels) {
            into[0] = sample[0];
            into[1] = sample[grey ? 0 : 1];
            into[2] = sample[grey ? 0 : 2];
            into[3] = Opaque;
        }
    }
    return rgba;
}

// Reduced to plan.Colours (or mapped onto plan.Fixed) by libimagequant, at
// speed, with its Floyd-Steinberg dithering when asked for.
bool quantize(const RgbImage& image, const ConvertPlan& plan, bool dither, unsigned speed,
              Picture& out, std::string& why) {
    const std::vector<std::uint8_t> rgba = opaqueRgba(image);
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    const unsigned colours =
        plan.Fixed.empty() ? plan.Colours : static_cast<unsigned>(plan.Fixed.size());
    if (!attr ||
        liq_set_max_colors(attr.get(), static_cast<int>(std::max(2u, colours))) != LIQ_OK ||
        liq_set_speed(attr.get(), static_cast<int>(speed)) != LIQ_OK) {
        why = "the colour reduction cannot start";
        return false;
    }
    std::unique_ptr<liq_image, LiqDeleter> liqImage(liq_image_create_rgba(
        attr.get(), rgba.data(), static_cast<int>(image.Width), static_cast<int>(image.Height), 0));
    if (!liqImage) {
        why = "the colour reduction cannot take the picture";
        return false;
    }
    for (const Rgb& fixed : plan.Fixed)
        liq_image_add_fixed_color(liqImage.get(), liq_color{fixed.R, fixed.G, fixed.B, 0xFF});
    liq_result* made = nullptr;
    if (liq_image_quantize(liqImage.get(), attr.get(), &made) != LIQ_OK) {
        why = "the colours cannot be reduced";
        return false;
    }
    std::unique_ptr<liq_result, LiqDeleter> result(made);
    liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f);
    out.Pixels.resize(std::size_t{image.Width} * image.Height);
    if (liq_write_remapped_image(result.get(), liqImage.get(), out.Pixels.data(),
                                 out.Pixels.size()) != LIQ_OK) {
        why = "the colours cannot be reduced";
        return false;
    }
    const liq_palette* palette = liq_get_palette(result.get());
    std::vector<Rgb> found;
    for (unsigned i = 0; i < palette->count; ++i)
        found.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    if (plan.Fixed.empty()) {
        settlePalette(image, out.Pixels, found);
        out.Palette = found;
        return true;
    }
    // The fixed colours come back in an order of the quantizer's: put each index where its colour
    // stands.
    std::vector<std::uint8_t> place(found.size(), 0);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto at = std::find(plan.Fixed.begin(), plan.Fixed.end(), found[i]);
        if (at == plan.Fixed.end()) {
            why = "the colours cannot be mapped onto the standard palette";
            return false;
        }
        place[i] = static_cast<std::uint8_t>(at - plan.Fixed.begin());
    }
    for (std::uint8_t& index : out.Pixels) index = place[index];
    out.Palette = plan.Fixed;
    return true;
}

}  // namespace

unsigned countColours(const RgbImage& image, Picture* exact) {
    Picture found;
    Picture& out = exact != nullptr ? *exact : found;
    if (image.Channels == 1) {
        exactGreys(image, out);
        return static_cast<unsigned>(out.Palette.size());
    }
    if (exactColours(image, MaxColours, out)) return static_cast<unsigned>(out.Palette.size());
    out.Pixels.clear();  // more than 256: none found
    out.Palette.clear();
    return MaxColours + 1;
}

std::error_code reduceColours(const RgbImage& image, const ConvertPlan& plan,
                              const ConvertOptions& options, Picture& picture, std::string& why,
                              Picture* exact) {
    picture.Width = image.Width;
    picture.Height = image.Height;
    if (plan.Fixed.empty()) {
        Picture counted;
        Picture& found = exact != nullptr ? *exact : counted;
        if (exact == nullptr) (void)countColours(image, &counted);  // what it finds is all
        if (!found.Palette.empty() && found.Palette.size() <= plan.Colours) {
            picture.Pixels = std::move(found.Pixels);
            picture.Palette = std::move(found.Palette);
            return {};
        }
    }
    if (!quantize(image, plan, options.Dither, options.Speed, picture, why))
        return ConvertError::NotReduced;
    return {};
}

}  // namespace kt9
