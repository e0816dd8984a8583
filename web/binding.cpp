// The page's one call into the library: the bytes of a KT9 file to what the
// page shows of it, as a JavaScript object (web/page.js reads it):
//
//     {message}                                  the header could not be read
//     {header, tags, palette, ownPalette, message}  the header, but the picture failed
//     {header, tags, palette, ownPalette, width, height, aspect, pixels}
//
// message is the library's; palette holds RGB triples, pixels RGBA quads row
// by row, aspect a display pixel's height over its width.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstddef>
#include <cstdint>
#include <kt9/display.hpp>
#include <kt9/kt9.hpp>
#include <vector>

namespace {

using emscripten::val;

// Pictures above this many pixels are refused from their header: the page
// holds one as four bytes a pixel on its canvas, besides its indices.
constexpr std::size_t PageMaxPixels = std::size_t{16} << 20;
constexpr std::size_t RgbaBytes = 4;
constexpr std::uint8_t Opaque = 255;

// A copy of bytes in a new JavaScript typed array of kind (Uint8Array, ...).
val copyToScript(const char* kind, const std::vector<std::uint8_t>& bytes) {
    return val::global(kind).new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

val describeHeader(const kt9::HeaderInfo& info) {
    val header = val::object();
    header.set("version", info.Version);
    header.set("headSize", info.HeadSize);
    header.set("pixelBits", info.PixelBits);
    header.set("linePixels", info.LinePixels);
    header.set("fileLines", info.FileLines);
    header.set("horSize", info.Size.Horizontal);
    header.set("verSize", info.Size.Vertical);
    header.set("sizeUnits", info.Size.Units);
    header.set("paletteType", info.PaletteType);
    header.set("paletteKind", info.paletteKind());
    header.set("planar", info.isPlanar());
    header.set("bitmapBlocks", info.BitmapBlocks);
    header.set("tagAreaTruncated", info.TagAreaTruncated);
    header.set("width", info.Width);
    header.set("height", info.FileLines);
    header.set("mode", info.DefaultMode);
    return header;
}

val describeTags(const std::vector<kt9::Tag>& tags) {
    val list = val::array();
    for (const kt9::Tag& tag : tags) {
        val item = val::object();
        item.set("name", tag.Name);
        item.set("data", copyToScript("Uint8Array", tag.Data));
        list.call<void>("push", item);
    }
    return list;
}

val describePalette(const std::vector<kt9::Rgb>& colours) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(colours.size() * 3);
    for (const kt9::Rgb& colour : colours) rgb.insert(rgb.end(), {colour.R, colour.G, colour.B});
    return copyToScript("Uint8Array", rgb);
}

// The picture's pixels in the colours it is shown with, four bytes a pixel.
std::vector<std::uint8_t> paintPixels(const kt9::Picture& picture,
                                      const std::vector<kt9::Rgb>& colours) {
    std::vector<std::uint8_t> rgba(picture.Pixels.size() * RgbaBytes);
    std::uint8_t* out = rgba.data();
    for (const std::uint8_t index : picture.Pixels) {
        const kt9::Rgb colour = colours[index];
        out[0] = colour.R;
        out[1] = colour.G;
        out[2] = colour.B;
        out[3] = Opaque;
        out += RgbaBytes;
    }
    return rgba;
}

val openFile(const val& source) {
    const std::vector<std::uint8_t> bytes =
        emscripten::convertJSArrayToNumberVector<std::uint8_t>(source);
    val result = val::object();
    kt9::HeaderInfo info;
    if (const std::error_code failed = kt9::readInfo(bytes, info)) {
        result.set("message", failed.message());
        return result;
    }
    result.set("header", describeHeader(info));
    result.set("tags", describeTags(info.Tags));
    result.set("ownPalette", !info.Palette.empty());
    kt9::Picture picture;
    kt9::LoadOptions options;
    options.MaxPixels = PageMaxPixels;
    if (const std::error_code failed = kt9::load(bytes, picture, options)) {
        result.set("palette", describePalette(info.Palette));
        result.set("message", failed.message());
        return result;
    }
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    result.set("palette", describePalette(colours));
    result.set("width", picture.Width);
    result.set("height", picture.Height);
    result.set("aspect", kt9::displayPixelAspect(info.DefaultMode, picture.Bits, picture.Planar));
    result.set("pixels", copyToScript("Uint8ClampedArray", paintPixels(picture, colours)));
    return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(kt9_page) {
    emscripten::function("openFile", &openFile);
}
