// The npm package's calls into the library, as plain WebAssembly functions
// (web/package/kt9.js calls them). An instance holds one call's outcome at a
// time, from the call until kt9_release: the script reads its figures as
// JSON and makes views of its bytes where they lie, valid until then, since
// nothing else runs in the instance meanwhile but kt9_paint, which allocates
// nothing (the memory never grows under the views). A byte array is
// described as [offset, length] in the memory.
//
//     kt9_allocate(size)               room for the input
//     kt9_info(bytes, size)            the header: readInfo
//     kt9_decode(bytes, size)          the picture: load, displayColours; the header
//     kt9_paint()                      the decoded picture's RGBA, in room decode left
//     kt9_encode(layout, size)         a file: save
//     kt9_release()                    the outcome and the input freed
//
// Each call returns the offset of its JSON text, ended by a zero byte; a
// failure is {"error": code, "message": [offset, length]} with the library's
// message, and "info" where the header could be read.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <kt9/display.hpp>
#include <kt9/kt9.hpp>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "paint.hpp"

namespace {

using kt9::web::RgbaBytes;
constexpr std::size_t RgbBytes = 3;
constexpr std::size_t LengthBytes = 4;

// What one call leaves for the script, until kt9_release.
struct Outcome {
    std::vector<std::uint8_t> Input;
    std::string Json;
    std::string Message;
    kt9::HeaderInfo Info;
    kt9::Picture Picture;
    std::vector<std::uint8_t> InfoPalette;  // RGB triples
    std::vector<std::uint8_t> Palette;
    std::vector<std::uint8_t> Colours;
    std::vector<kt9::Rgb> Shown;           // the colours, as displayColours gives them
    std::unique_ptr<std::uint8_t[]> Rgba;  // four bytes a pixel, painted when asked for
    std::vector<std::uint8_t> File;
};
Outcome outcome;

// A JSON object of numbers and [offset, length] pairs, written field by field.
class JsonObject {
  public:
    explicit JsonObject(std::string& out) : out(out) { out += '{'; }
    JsonObject& number(std::string_view name, std::uint64_t value) {
        key(name);
        out += std::to_string(value);
        return *this;
    }
    // Digits enough to read back as value.
    JsonObject& fraction(std::string_view name, double value) {
        key(name);
        char text[FractionChars];
        const int length = std::snprintf(text, sizeof text, "%.17g", value);
        out.append(text, static_cast<std::size_t>(length));
        return *this;
    }
    JsonObject& bytes(std::string_view name, const void* data, std::size_t length) {
        key(name);
        out += '[' + std::to_string(reinterpret_cast<std::uintptr_t>(data)) + ',' +
               std::to_string(length) + ']';
        return *this;
    }
    // The value written as it stands: an object or array of this kind.
    JsonObject& raw(std::string_view name, std::string_view value) {
        key(name);
        out += value;
        return *this;
    }
    void close() { out += '}'; }

  private:
    static constexpr std::size_t FractionChars = 32;
    void key(std::string_view name) {
        if (out.back() != '{') out += ',';
        out += '"';
        out += name;
        out += "\":";
    }
    std::string& out;
};

std::vector<std::uint8_t> rgbBytes(const std::vector<kt9::Rgb>& colours) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(colours.size() * RgbBytes);
    for (const kt9::Rgb& colour : colours) rgb.insert(rgb.end(), {colour.R, colour.G, colour.B});
    return rgb;
}

std::string describeTags(const std::vector<kt9::Tag>& tags) {
    std::string list = "[";
    for (const kt9::Tag& tag : tags) {
        if (list.size() > 1) list += ',';
        JsonObject item(list);
        item.bytes("name", tag.Name.data(), tag.Name.size())
            .bytes("data", tag.Data.data(), tag.Data.size())
            .close();
    }
    return list + ']';
}

std::string describeSize(const kt9::PhysicalSize& size) {
    std::string text;
    JsonObject(text)
        .number("horizontal", size.Horizontal)
        .number("vertical", size.Vertical)
        .number("units", size.Units)
        .close();
    return text;
}

std::string describeInfo(const kt9::HeaderInfo& info) {
    outcome.InfoPalette = rgbBytes(info.Palette);
    std::string text;
    JsonObject(text)
        .number("version", info.Version)
        .number("headSize", info.HeadSize)
        .number("pixelBits", info.PixelBits)
        .number("linePixels", info.LinePixels)
        .number("fileLines", info.FileLines)
        .raw("size", describeSize(info.Size))
        .number("paletteType", info.PaletteType)
        .number("paletteKind", info.paletteKind())
        .number("planar", info.isPlanar() ? 1 : 0)
        .number("bitmapBlocks", info.BitmapBlocks)
        .number("tagAreaTruncated", info.TagAreaTruncated ? 1 : 0)
        .number("width", info.Width)
        .number("mode", info.DefaultMode)
        .bytes("palette", outcome.InfoPalette.data(), outcome.InfoPalette.size())
        .raw("tags", describeTags(info.Tags))
        .close();
    return text;
}

const char* fail(std::error_code failed, const kt9::HeaderInfo* info = nullptr) {
    outcome.Message = failed.message();
    outcome.Json.clear();
    JsonObject failure(outcome.Json);
    failure.number("error", static_cast<std::uint64_t>(failed.value()))
        .bytes("message", outcome.Message.data(), outcome.Message.size());
    if (info != nullptr) failure.raw("info", describeInfo(*info));
    failure.close();
    return outcome.Json.c_str();
}

// The next piece of a layout the script wrote: its length (four bytes,
// little-endian) and its bytes; false where the layout ends first.
bool takePiece(std::span<const std::uint8_t>& from, std::span<const std::uint8_t>& piece) {
    if (from.size() < LengthBytes) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, from.data(), LengthBytes);
    from = from.subspan(LengthBytes);
    if (from.size() < length) return false;
    piece = from.first(length);
    from = from.subspan(length);
    return true;
}

// The tags of an encoded picture as the script lays them out: each its name
// and its data, as pieces.
bool readTags(std::span<const std::uint8_t> from, std::vector<kt9::Tag>& tags) {
    while (!from.empty()) {
        std::span<const std::uint8_t> name;
        std::span<const std::uint8_t> data;
        if (!takePiece(from, name) || !takePiece(from, data)) return false;
        tags.push_back({std::string(name.begin(), name.end()), {data.begin(), data.end()}});
    }
    return true;
}

}  // namespace

extern "C" {

std::uint8_t* kt9_allocate(std::size_t size) {
    outcome.Input.resize(std::max<std::size_t>(size, 1));
    return outcome.Input.data();
}

void kt9_paint() {
    kt9::web::paintPixels(outcome.Picture, outcome.Shown, outcome.Rgba.get());
}

void kt9_release() {
    outcome = Outcome{};
}

const char* kt9_info(const std::uint8_t* bytes, std::size_t size) {
    if (const std::error_code failed = kt9::readInfo({bytes, size}, outcome.Info))
        return fail(failed);
    outcome.Json = describeInfo(outcome.Info);
    return outcome.Json.c_str();
}

const char* kt9_decode(const std::uint8_t* bytes, std::size_t size) {
    if (const std::error_code failed = kt9::readInfo({bytes, size}, outcome.Info))
        return fail(failed);
    kt9::Picture& picture = outcome.Picture;
    if (const std::error_code failed = kt9::load({bytes, size}, picture))
        return fail(failed, &outcome.Info);
    outcome.Palette = rgbBytes(picture.Palette);
    outcome.Shown = kt9::displayColours(picture);
    outcome.Colours = rgbBytes(outcome.Shown);
    // Room for the RGBA now, untouched: painting it later grows no memory,
    // so the views of the rest stay where they are.
    const std::size_t rgbaBytes = picture.Pixels.size() * RgbaBytes;
    outcome.Rgba.reset(new std::uint8_t[rgbaBytes]);
    const kt9::HeaderInfo& info = outcome.Info;
    outcome.Json.clear();
    JsonObject(outcome.Json)
        .number("width", picture.Width)
        .number("height", picture.Height)
        .number("bits", picture.Bits)
        .number("planar", picture.Planar ? 1 : 0)
        .number("paletteKind", picture.PaletteKind)
        .raw("size", describeSize(picture.Size))
        .fraction("aspect", kt9::displayPixelAspect(info.DefaultMode, picture.Bits, picture.Planar))
        .bytes("indices", picture.Pixels.data(), picture.Pixels.size())
        .bytes("palette", outcome.Palette.data(), outcome.Palette.size())
        .bytes("colours", outcome.Colours.data(), outcome.Colours.size())
        .bytes("rgba", outcome.Rgba.get(), rgbaBytes)
        .raw("tags", describeTags(picture.Tags))
        .raw("info", describeInfo(info))
        .close();
    return outcome.Json.c_str();
}

// The picture laid out by the script: ten words (width, height, bits,
// planar, palette kind, horizontal size, vertical size, size units, palette
// bytes, tag bytes; Unset keeps a field as kt9::Picture has it), the
// indices, the palette's RGB triples, the tags.
const char* kt9_encode(const std::uint8_t* layout, std::size_t size) {
    enum Word {
        Width,
        Height,
        Bits,
        Planar,
        Kind,
        Horizontal,
        Vertical,
        Units,
        Colours,
        TagBytes,
        Words
    };
    constexpr std::uint32_t Unset = 0xFFFFFFFF;
    std::uint32_t word[Words];
    if (size < sizeof word) return fail(kt9::Error::PixelsNotPicture);
    std::memcpy(word, layout, sizeof word);
    kt9::Picture picture;
    // A figure the field cannot hold is refused, never cut.
    const auto take = [&word](Word at, auto& field) {
        using Field = std::remove_reference_t<decltype(field)>;
        if (word[at] == Unset) return true;
        if (word[at] > std::numeric_limits<Field>::max()) return false;
        field = static_cast<Field>(word[at]);
        return true;
    };
    const bool taken = take(Width, picture.Width) && take(Height, picture.Height) &&
                       take(Bits, picture.Bits) && take(Planar, picture.Planar) &&
                       take(Kind, picture.PaletteKind) &&
                       take(Horizontal, picture.Size.Horizontal) &&
                       take(Vertical, picture.Size.Vertical) && take(Units, picture.Size.Units);
    if (!taken) return fail(kt9::Error::FieldOverflow);
    const std::size_t paletteBytes = word[Colours];
    const std::size_t tagBytes = word[TagBytes];
    std::span<const std::uint8_t> rest(layout + sizeof word, size - sizeof word);
    if (paletteBytes + tagBytes > rest.size()) return fail(kt9::Error::PixelsNotPicture);
    if (paletteBytes % RgbBytes != 0) return fail(kt9::Error::PaletteNotWritable);
    const std::size_t pixelBytes = rest.size() - paletteBytes - tagBytes;
    picture.Pixels.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(pixelBytes));
    rest = rest.subspan(pixelBytes);
    for (std::size_t i = 0; i < paletteBytes; i += RgbBytes)
        picture.Palette.push_back({rest[i], rest[i + 1], rest[i + 2]});
    if (!readTags(rest.subspan(paletteBytes), picture.Tags)) return fail(kt9::Error::BadTagName);
    if (const std::error_code failed = kt9::save(picture, outcome.File)) return fail(failed);
    outcome.Json.clear();
    JsonObject(outcome.Json).bytes("file", outcome.File.data(), outcome.File.size()).close();
    return outcome.Json.c_str();
}

}  // extern "C"
