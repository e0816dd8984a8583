/*
 * Moves pictures between KT9 files and GIMP images. Opening loads the file into a kt9::Picture,
 * builds an indexed image of one layer from it and attaches the tags, layout and comment. Saving
 * branches on savedAsItIs: an indexed drawable without alpha keeps its indices and colour map, any
 * other goes through readSamples and kt9::convert, and both branches end in the same kt9::save.
 * Failures come back as false or -1 with the reason in why, and size and depth are checked before
 * GEGL starts.
 */
#include "image_io.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "image_settings.hpp"
#include "tag_text.hpp"

namespace kt9gimp {
namespace {

constexpr std::size_t RgbBytes = 3;
constexpr double FullOpacity = 100.0;

// The drawable's buffer comes with a reference that the caller owns. Dropping it also sends pixels
// written to the buffer back to GIMP, so a written buffer must be released before the plug-in
// hands the image over.
struct BufferRelease {
    void operator()(GeglBuffer* buffer) const { g_object_unref(buffer); }
};
using Buffer = std::unique_ptr<GeglBuffer, BufferRelease>;

// gimp_image_get_parasite returns a copy for the caller to free. unique_ptr skips the deleter on
// null, so a parasite the image lacks needs no special case.
struct ParasiteRelease {
    void operator()(GimpParasite* parasite) const { gimp_parasite_free(parasite); }
};
using Parasite = std::unique_ptr<GimpParasite, ParasiteRelease>;

// GEGL starts only when pixels are moved, so that what is refused before
// costs no more than the plug-in's start.
Buffer bufferOf(gint32 drawable) {
    gegl_init(nullptr, nullptr);
    return Buffer(gimp_drawable_get_buffer(drawable));
}

GeglRectangle wholeOf(unsigned width, unsigned height) {
    return {0, 0, static_cast<gint>(width), static_cast<gint>(height)};
}

// Flattens the colours to R, G, B bytes, the form GIMP takes: 256 colours become 768 bytes.
std::vector<guchar> colourMapOf(const std::vector<kt9::Rgb>& colours) {
    std::vector<guchar> map;
    for (const kt9::Rgb& c : colours) map.insert(map.end(), {c.R, c.G, c.B});
    return map;
}

// The map is a copy to be freed with g_free. An image without a colour map leaves count at 0, so
// the loop never touches the null pointer and the result is empty.
std::vector<kt9::Rgb> coloursOf(gint32 image) {
    gint count = 0;
    const std::unique_ptr<guchar, decltype(&g_free)> map(gimp_image_get_colormap(image, &count),
                                                         &g_free);
    std::vector<kt9::Rgb> colours;
    for (gint i = 0; i < count; ++i) {
        const guchar* c = map.get() + RgbBytes * static_cast<std::size_t>(i);
        colours.push_back({c[0], c[1], c[2]});
    }
    return colours;
}

// The depth choices ask for, checked against the colour map it must hold.
bool chooseDepth(gint32 image, const SaveChoices& choices, unsigned& depth, std::string& why) {
    // With 20 colours fewest is 5, since 16 are too few and 32 enough. Depth 0 then gives 5, 6 is
    // kept, and 4 is refused because it holds 16.
    const unsigned fewest = fewestBits(image);
    depth = choices.Depth == 0 ? fewest : choices.Depth;
    // This test comes before 1u << depth below, which is undefined once depth reaches the width of
    // unsigned.
    if (depth > MaxDepth) {
        why = "a depth of " + std::to_string(depth) + " bits: KT9 pixels have 1 to 8";
        return false;
    }
    if (depth < fewest) {
        why = "a depth of " + std::to_string(depth) + " bits holds " + std::to_string(1u << depth) +
              " colours, and the colour map has " + std::to_string(coloursOf(image).size()) +
              ": choose " + std::to_string(fewest) + " bits or more";
        return false;
    }
    return true;
}

// The drawable's size, refused above the pixels a KT9 file may hold.
bool readSize(gint32 drawable, kt9::Picture& picture, std::string& why) {
    picture.Width = static_cast<unsigned>(gimp_drawable_width(drawable));
    picture.Height = static_cast<unsigned>(gimp_drawable_height(drawable));
    // One factor is widened first so that the product is taken in std::size_t: 65536 by 65536
    // would wrap to 0 in 32 bits and pass the limit.
    if (std::size_t{picture.Width} * picture.Height > kt9::DefaultMaxPixels) {
        why = "the image has more pixels than a KT9 file may hold (" +
              std::to_string(kt9::DefaultMaxPixels) + ")";
        return false;
    }
    return true;
}

// The drawable's indices, row by row.
bool readIndices(gint32 drawable, kt9::Picture& picture, std::string& why) {
    if (!readSize(drawable, picture, why)) return false;
    picture.Pixels.resize(std::size_t{picture.Width} * picture.Height);
    const Buffer buffer = bufferOf(drawable);
    const GeglRectangle whole = wholeOf(picture.Width, picture.Height);
    // Asking for the drawable's own format makes GEGL copy the indices unchanged instead of
    // turning them into colours. The automatic row stride packs the rows without padding, which
    // matches the size given to Pixels.
    gegl_buffer_get(buffer.get(), &whole, 1.0, gimp_drawable_get_format(drawable),
                    picture.Pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    return true;
}

// The drawable of an RGB, grey or transparent image made into a picture by
// the conversion library, as kt9conv makes one from the same pixels; a depth
// chosen caps the colours at 2^depth and is the depth stored.
bool convertDrawable(gint32 image, gint32 drawable, const SaveChoices& choices,
                     kt9::Picture& picture, std::string& why) {
    DrawableSamples samples;
    if (!readSamples(image, drawable, samples, why)) return false;
    kt9::ConvertReport report;
    // A result that tests true is a failure here, and the report then carries the reason.
    if (kt9::convert(samples.image(), convertOptions(choices), picture, &report)) {
        why = report.Why;
        return false;
    }
    // convertOptions hands the depth on only as a limit on colours, so the depth to store is set
    // here. With 0 the conversion's own Bits stand.
    if (choices.Depth != 0) picture.Bits = choices.Depth;
    return true;
}

}  // namespace

bool readSamples(gint32 image, gint32 drawable, DrawableSamples& samples, std::string& why) {
    // This picture only carries the size out of readSize; no pixels go into it.
    kt9::Picture size;
    if (!readSize(drawable, size, why)) return false;
    // Anything but a grey image is read as RGB. That includes an indexed image with transparency,
    // whose indices GEGL turns into colours.
    const bool grey = gimp_image_base_type(image) == GIMP_GRAY;
    const bool alpha = gimp_drawable_has_alpha(drawable) != FALSE;
    const char* format = grey ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "R'G'B'A u8" : "R'G'B' u8");
    samples.Width = size.Width;
    samples.Height = size.Height;
    // Must agree with the format chosen above, 1 or 2 channels for grey and 3 or 4 for RGB,
    // because GEGL writes that many bytes a pixel into Data.
    samples.Channels = (grey ? 1 : RgbBytes) + (alpha ? 1 : 0);
    samples.Data.resize(std::size_t{size.Width} * size.Height * samples.Channels);
    const Buffer buffer = bufferOf(drawable);
    const GeglRectangle whole = wholeOf(size.Width, size.Height);
    gegl_buffer_get(buffer.get(), &whole, 1.0, babl_format(format), samples.Data.data(),
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    return true;
}

kt9::ConvertOptions convertOptions(const SaveChoices& choices) {
    kt9::ConvertOptions options;
    options.Planar = choices.Planar;
    options.Background = choices.Background;
    // Depth 4 allows 16 colours; depth 0 leaves the library's default. The shift needs a small
    // depth, which saveImage ensures by refusing more than MaxDepth before it converts.
    if (choices.Depth != 0) options.Colours = 1u << choices.Depth;
    return options;
}

gint32 openImage(const char* filename, std::string& why) {
    kt9::Picture picture;
    if (const std::error_code failed = kt9::load(std::filesystem::path(filename), picture)) {
        why = failed.message();
        return -1;
    }
    // GIMP images are at least one pixel each way, so an empty picture is refused before an image
    // is made.
    if (picture.Width == 0 || picture.Height == 0) {
        why = "the KT9 picture has no pixels";
        return -1;
    }
    const gint32 image = gimp_image_new(static_cast<gint>(picture.Width),
                                        static_cast<gint>(picture.Height), GIMP_INDEXED);
    gimp_image_set_filename(image, filename);
    const std::vector<guchar> map = colourMapOf(kt9::displayColours(picture));
    // GIMP wants the number of colours here, not of bytes, hence the division.
    gimp_image_set_colormap(image, map.data(), static_cast<gint>(map.size() / RgbBytes));
    const gint32 layer = gimp_layer_new(image, "Background", static_cast<gint>(picture.Width),
                                        static_cast<gint>(picture.Height), GIMP_INDEXED_IMAGE,
                                        FullOpacity, gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);
    const Buffer buffer = bufferOf(layer);
    const GeglRectangle whole = wholeOf(picture.Width, picture.Height);
    // Written in the layer's own indexed format, so the file's indices land unchanged and still
    // point into the colour map set above.
    gegl_buffer_set(buffer.get(), &whole, 0, gimp_drawable_get_format(layer), picture.Pixels.data(),
                    GEGL_AUTO_ROWSTRIDE);
    keepTags(image, picture.Tags);
    keepLayout(image, {picture.Bits, picture.Planar});
    keepComment(image, picture.Tags);
    return image;
}

// Besides choosing the branch in saveImage, this tells the plug-in whether the colour map sets a
// lower bound on the depth.
bool savedAsItIs(gint32 image, gint32 drawable) {
    return gimp_image_base_type(image) == GIMP_INDEXED &&
           gimp_drawable_has_alpha(drawable) == FALSE;
}

std::size_t colourCount(gint32 image) {
    return coloursOf(image).size();
}

unsigned fewestBits(gint32 image) {
    const std::size_t colours = colourCount(image);
    // Starts at 1 since a pixel has at least one bit: 0 to 2 colours give 1, 3 give 2, 17 give 5.
    // The loop stops at MaxDepth whatever the count.
    unsigned bits = 1;
    while (bits < MaxDepth && (std::size_t{1} << bits) < colours) ++bits;
    return bits;
}

bool imageTags(gint32 image, std::vector<kt9::Tag>& tags, std::string& why) {
    // Cleared first, so that an image without the parasite succeeds with no tags.
    tags.clear();
    const Parasite parasite(gimp_image_get_parasite(image, TagsParasite));
    if (!parasite) return true;
    const auto* data = static_cast<const char*>(gimp_parasite_data(parasite.get()));
    // The view borrows the parasite's bytes and takes its length from the parasite, so no closing
    // NUL is needed; parasite must outlive the parse.
    const std::string_view text(data,
                                static_cast<std::size_t>(gimp_parasite_data_size(parasite.get())));
    if (parseTags(text, tags, why)) return true;
    why = std::string("the image's ") + TagsParasite + " parasite, " + why;
    return false;
}

void keepTags(gint32 image, const std::vector<kt9::Tag>& tags) {
    std::vector<kt9::Tag> kept;
    std::string why;
    // A parasite that does not parse counts as different, so it is replaced or removed below
    // rather than reported.
    if (imageTags(image, kept, why) && kept == tags) return;
    if (tags.empty()) {
        gimp_image_detach_parasite(image, TagsParasite);
        return;
    }
    const std::string text = formatTags(tags);
    const Parasite parasite(gimp_parasite_new(TagsParasite, GIMP_PARASITE_PERSISTENT,
                                              static_cast<guint32>(text.size()), text.data()));
    gimp_image_attach_parasite(image, parasite.get());
}

bool saveImage(gint32 image, gint32 drawable, const char* filename, const SaveChoices& choices,
               FileLayout& written, std::string& why) {
    kt9::Picture picture;
    if (savedAsItIs(image, drawable)) {
        // The depth is settled first, so a refused depth costs no pixel read.
        if (!chooseDepth(image, choices, picture.Bits, why) || !readIndices(drawable, picture, why))
            return false;
        picture.Planar = choices.Planar;
        picture.PaletteKind = kt9::PaletteByDepth;
        picture.Palette = coloursOf(image);
    } else if (choices.Depth > MaxDepth) {
        why = "a depth of " + std::to_string(choices.Depth) + " bits: KT9 pixels have 1 to 8";
        return false;
    } else if (!convertDrawable(image, drawable, choices, picture, why)) {
        return false;
    }
    picture.Tags = choices.Tags;
    if (const std::error_code failed = kt9::save(std::filesystem::path(filename), picture)) {
        why = failed.message();
        return false;
    }
    // Set only once the file is saved, and from the picture rather than the choices: a depth of 0
    // asked for is by now the real number of bits.
    written = {picture.Bits, picture.Planar};
    return true;
}

}  // namespace kt9gimp
