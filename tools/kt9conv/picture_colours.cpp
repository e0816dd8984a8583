/*
 * Turns 8-bit RGB or grey samples into a palette and one index a pixel. A result counted earlier
 * is reused if it suits the target; otherwise the colours are counted again up to the target's
 * number, and libimagequant takes over when there are too many. A fixed palette skips both exact
 * routes and goes straight to libimagequant. The counting and reducing steps fill in pixels and
 * palette alone, so their callers set width and height.
 */
#include "kt9conv/picture_colours.hpp"

#include <libimagequant.h>

#include <algorithm>

namespace kt9::conv {
namespace {

// One deleter serves all three handles, the pointer's type choosing the overload.
struct LiqDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// For the indices chosen, an entry's best colour is the mean of the pixels given it: moving every
// entry there can only lower the picture's squared error, dithered or not.
void settlePalette(const RgbPicture& picture, const std::vector<std::uint8_t>& indices,
                   std::vector<Rgb>& palette) {
    struct Sum {
        std::uint64_t R = 0, G = 0, B = 0, Pixels = 0;
    };
    // Every index must be below the palette's size, and there must be one for each RGB sample,
    // since neither is checked in the loop.
    std::vector<Sum> sums(palette.size());
    const std::uint8_t* sample = picture.Samples.get();
    for (const std::uint8_t index : indices) {
        Sum& sum = sums[index];
        sum.R += sample[0];
        sum.G += sample[1];
        sum.B += sample[2];
        ++sum.Pixels;
        sample += RgbBands;
    }
    // Adding half the count rounds to nearest: a total of 5 over 2 pixels gives 3, not 2. A mean
    // of bytes stays within 255, so the cast loses nothing.
    const auto mean = [](std::uint64_t total, std::uint64_t count) {
        return static_cast<std::uint8_t>((total + count / 2) / count);
    };
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Sum& sum = sums[i];
        // An entry no pixel uses keeps its colour; its mean would divide by zero.
        if (sum.Pixels != 0)
            palette[i] = {mean(sum.R, sum.Pixels), mean(sum.G, sum.Pixels),
                          mean(sum.B, sum.Pixels)};
    }
}

// Reduced to target.Colours (or mapped onto target.Fixed) by libimagequant,
// at speed, with its Floyd-Steinberg dithering when asked for.
bool quantize(const RgbPicture& picture, const ImportTarget& target, bool dither, unsigned speed,
              Picture& out, std::string& error) {
    const std::size_t pixels = std::size_t{picture.Width} * picture.Height;
    // libimagequant takes RGBA, so each pixel is widened with an opaque alpha. The image made
    // below refers to this buffer without copying it, so the buffer has to outlive the image.
    std::vector<std::uint8_t> rgba(pixels * RgbaBands);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::copy_n(picture.Samples.get() + RgbBands * i, RgbBands, &rgba[RgbaBands * i]);
        rgba[RgbaBands * i + RgbBands] = 0xFF;
    }
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    const unsigned colours =
        target.Fixed.empty() ? target.Colours : static_cast<unsigned>(target.Fixed.size());
    // libimagequant accepts no maximum below 2, hence the raised floor for a target of one colour.
    if (!attr ||
        liq_set_max_colors(attr.get(), static_cast<int>(std::max(2u, colours))) != LIQ_OK ||
        liq_set_speed(attr.get(), static_cast<int>(speed)) != LIQ_OK) {
        error = "the colour reduction cannot start";
        return false;
    }
    std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_rgba(attr.get(), rgba.data(), static_cast<int>(picture.Width),
                              static_cast<int>(picture.Height), 0));
    if (!image) {
        error = "the colour reduction cannot take the picture";
        return false;
    }
    for (const Rgb& fixed : target.Fixed)
        liq_image_add_fixed_color(image.get(), liq_color{fixed.R, fixed.G, fixed.B, 0xFF});
    liq_result* made = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &made) != LIQ_OK) {
        error = "the colours cannot be reduced";
        return false;
    }
    std::unique_ptr<liq_result, LiqDeleter> result(made);
    liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f);
    out.Pixels.resize(pixels);
    if (liq_write_remapped_image(result.get(), image.get(), out.Pixels.data(), out.Pixels.size()) !=
        LIQ_OK) {
        error = "the colours cannot be reduced";
        return false;
    }
    // The palette is read after the remapping, which may still adjust it. It belongs to result, so
    // the entries are copied out.
    const liq_palette* palette = liq_get_palette(result.get());
    std::vector<Rgb> found;
    for (unsigned i = 0; i < palette->count; ++i)
        found.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    // Only a free palette may be settled; moving fixed entries would break their match with
    // target.Fixed.
    if (target.Fixed.empty()) {
        settlePalette(picture, out.Pixels, found);
        out.Palette = found;
        return true;
    }
    // The fixed colours come back in an order of the quantizer's: put each index where its colour
    // stands.
    std::vector<std::uint8_t> place(found.size(), 0);
    // If found[0] equals target.Fixed[5], place[0] becomes 5 and pixels holding 0 are rewritten to
    // 5. A colour that is not in the fixed list has no place to map to, so the whole reduction
    // fails.
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto at = std::find(target.Fixed.begin(), target.Fixed.end(), found[i]);
        if (at == target.Fixed.end()) {
            error = "the colours cannot be mapped onto the standard palette";
            return false;
        }
        place[i] = static_cast<std::uint8_t>(at - target.Fixed.begin());
    }
    for (std::uint8_t& index : out.Pixels) index = place[index];
    out.Palette = target.Fixed;
    return true;
}

}  // namespace

bool exactColours(const RgbPicture& picture, unsigned limit, Picture& out) {
    ColourTable table(limit);
    const std::size_t pixels = std::size_t{picture.Width} * picture.Height;
    out.Pixels.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const int index = table.add(picture.Samples.get() + RgbBands * i);
        // With a limit of 16, the seventeenth distinct colour ends the count. The pixels are then
        // only partly filled and the palette is untouched, so out is not usable after false.
        if (index < 0) return false;
        out.Pixels[i] = static_cast<std::uint8_t>(index);
    }
    out.Palette = table.found();
    return true;
}

void exactGreys(const std::uint8_t* levels, unsigned width, unsigned height, Picture& out) {
    constexpr int Unseen = -1;
    // One slot for each possible byte level, so no lookup can miss and no count can pass 256.
    // Levels 7, 200, 7 give indices 0, 1, 0 and a palette of two greys.
    std::array<int, MaxColours> index;
    index.fill(Unseen);
    const std::size_t pixels = std::size_t{width} * height;
    out.Pixels.resize(pixels);
    out.Palette.clear();
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t level = levels[i];
        if (index[level] == Unseen) {
            index[level] = static_cast<int>(out.Palette.size());
            out.Palette.push_back({level, level, level});
        }
        out.Pixels[i] = static_cast<std::uint8_t>(index[level]);
    }
}

// A picture of 200 exact colours is kept for a target of 256 but not for one of 16. A fixed
// palette always refuses, as the indices would follow order of appearance instead of its own
// order.
bool keepsExactColours(const Picture& exact, bool exactFits, const ImportTarget& target) {
    return exactFits && target.Fixed.empty() && exact.Palette.size() <= target.Colours;
}

bool reduceColours(const RgbPicture& final, const ImportTarget& target,
                   const ImportRequest& request, Picture& picture, std::string& error) {
    picture.Width = final.Width;
    picture.Height = final.Height;
    // A failed count does no harm here, because quantize overwrites the pixels and palette it left
    // behind.
    if (target.Fixed.empty() && exactColours(final, target.Colours, picture)) return true;
    return quantize(final, target, request.Dither, request.Speed, picture, error);
}

bool makeFromKept(RgbPicture& kept, Picture& exact, bool exactFits, const ImportTarget& target,
                  const ImportRequest& request, Picture& picture, std::string& error) {
    if (keepsExactColours(exact, exactFits, target)) {
        picture.Width = kept.Width;
        picture.Height = kept.Height;
        // The pixels and palette are moved out, so exact can serve one picture only. The size
        // comes from kept, since exactColours and exactGreys set none.
        picture.Pixels = std::move(exact.Pixels);
        picture.Palette = std::move(exact.Palette);
        return true;
    }
    return reduceColours(kept, target, request, picture, error);
}

}  // namespace kt9::conv
