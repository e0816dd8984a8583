#include "kt9conv/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/display.hpp>
#include <kt9/platform/errors.hpp>

#include "kt9conv/cp437.hpp"
#include "kt9conv/png_io.hpp"

namespace kt9::conv {
namespace {

constexpr int Failed = 1;
constexpr std::size_t TagNameSize = 4;

int fail(const std::string& message) { return reportFailure(message); }

int failOn(const std::string& path, const std::string& reason) { return fail(path + ": " + reason); }

// Writes a file through a temporary one in the same folder, renamed over the
// target only when write succeeded, so a failure never leaves a broken file
// where a good one was.
bool replaceFile(const std::string& target, const std::function<bool(const std::string&)>& write) {
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    if (!write(temp) || std::rename(temp.c_str(), target.c_str()) != 0) {
        (void)std::remove(temp.c_str());  // best effort: the failure is reported either way
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t limit, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.size() > limit) {
        error = "longer than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

// ---- pictures out

// Writes picture as an indexed PNG coloured by its palette (or the standard
// one of its depth); indices the colours do not reach show colour 0.
bool writePicture(const std::string& path, const Picture& picture, std::string& error) {
    IndexedPicture out;
    out.Width = picture.Width;
    out.Height = picture.Height;
    std::vector<Rgb> palette = picture.Palette.empty() ? standardPalette(picture.Bits) : picture.Palette;
    palette.resize(std::min<std::size_t>(palette.size(), std::size_t{1} << picture.Bits));
    out.Palette = palette;
    out.Indices.reserve(picture.Pixels.size());
    for (const std::uint8_t index : picture.Pixels) out.Indices.push_back(index < palette.size() ? index : 0);
    return replaceFile(path, [&](const std::string& temp) { return writePng(temp, out, error); });
}

bool writeRaw(const std::string& path, const EmulatedDisplay& display) {
    return replaceFile(path, [&](const std::string& temp) {
        std::ofstream out(temp, std::ios::binary);
        for (std::size_t p = 0; p < DisplayPlaneCount; ++p) {
            out.write(reinterpret_cast<const char*>(display.plane(p).data()), static_cast<std::streamsize>(mem::AreaSize));
        }
        return static_cast<bool>(out.flush());
    });
}

std::string screenText(const Picture& screen) {
    std::string text;
    for (unsigned row = 0; row < screen.Height; ++row) {
        for (unsigned column = 0; column < screen.Width; ++column) text += cp437ToUtf8(screen.Cells[std::size_t{row} * screen.Width + column].Character);
        text += '\n';
    }
    return text;
}

// ---- tags given as NAME=TEXT

std::optional<std::string> parseTags(const std::vector<std::string>& given, std::vector<Tag>& tags) {
    for (const std::string& text : given) {
        const std::size_t equals = text.find('=');
        if (equals != TagNameSize) return "bad tag \"" + text + "\": give NAME=TEXT with a name of exactly 4 bytes";
        tags.push_back({text.substr(0, TagNameSize), std::vector<std::uint8_t>(text.begin() + TagNameSize + 1, text.end())});
    }
    return std::nullopt;
}

int failOnCode(const std::string& path, const std::error_code& code) { return failOn(path, code.message()); }

}  // namespace

int reportFailure(const std::string& message) {
    (void)std::fputs(("kt9conv: " + message + "\n").c_str(), stderr);  // nowhere else to report to
    return Failed;
}

int showCommand(const ShowOptions& options) {
    if (options.Png.empty() && options.Raw.empty() && !options.Text) return fail("nothing to write: give --png, --raw or --text");
    Picture picture;
    const bool throughDisplay = options.Mode || options.Stride || !options.Raw.empty() || options.Text;
    auto display = std::make_unique<EmulatedDisplay>();
    if (throughDisplay) {
        DisplayOptions asked;
        if (options.Mode) asked.Mode = static_cast<int>(std::min(*options.Mode, 0xFFFFu));
        if (options.Stride) asked.Stride = static_cast<int>(std::min(*options.Stride, 0x10000u));
        if (options.Text && options.Mode && !isTextMode(static_cast<std::uint8_t>(std::min(*options.Mode, 255u)))) return failOn(options.Input, "--text needs a text mode (0 to 3)");
        if (options.Text && !options.Mode) return failOn(options.Input, "--text needs a text mode (0 to 3): give --mode");
        if (!options.Png.empty() && options.Mode && *options.Mode < FirstGraphicsMode) return failOn(options.Input, "--png needs a graphics mode (4 to 15); use --text for a text mode");
        DisplayLayout layout;
        if (const std::error_code shown = show(options.Input, *display, asked, layout, picture)) {
            return failOn(options.Input, layout.Why.empty() ? shown.message() : layout.Why);
        }
    } else if (const std::error_code loaded = load(options.Input, picture)) {
        return failOnCode(options.Input, loaded);
    }
    std::string error;
    if (!options.Png.empty() && !writePicture(options.Png, picture, error)) return failOn(options.Png, error.empty() ? std::strerror(errno) : error);
    if (!options.Raw.empty() && !writeRaw(options.Raw, *display)) return failOn(options.Raw, std::strerror(errno));
    if (options.Text && std::fputs(screenText(picture).c_str(), stdout) == EOF) return fail(std::string("standard output: ") + std::strerror(errno));
    return 0;
}

int savePngCommand(const SavePngOptions& options) {
    if (options.Mode && (*options.Mode < FirstGraphicsMode || *options.Mode >= DisplayModeCount)) return fail("display mode " + std::to_string(*options.Mode) + ": a picture needs a graphics mode (4 to 15)");
    if (options.Planar && options.Mode && !isPlaneMode(static_cast<std::uint8_t>(*options.Mode))) return fail("--planar needs a plane mode (9 to 14)");
    IndexedPicture png;
    std::string error;
    if (!readPng(options.Png, png, error)) return failOn(options.Png, error);
    unsigned used = 1;
    for (std::uint8_t index : png.Indices) used = std::max<unsigned>(used, index + 1u);
    const unsigned colours = std::max<unsigned>(used, static_cast<unsigned>(png.Palette.size()));
    const unsigned depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    if (options.Planar && depth > DisplayPlaneCount) return failOn(options.Png, "a planar image holds at most 16 colours");
    if (png.Width > 0xFFFF || png.Height > 0xFFFF) return failOn(options.Png, "the picture is too large");
    const auto mode = static_cast<std::uint8_t>(options.Mode.value_or(chooseDisplayMode(depth, options.Planar, png.Width, png.Height)));
    const unsigned bits = modeFacts(mode).PixelBits;
    if (colours > (1u << bits)) return failOn(options.Png, std::to_string(colours) + " colours; mode " + std::to_string(mode) + " shows at most " + std::to_string(1u << bits));
    if ((options.Planar || isPlaneMode(mode)) && png.Width % 8 != 0) return failOn(options.Png, "in the plane modes the width must be a multiple of 8");
    const unsigned lineBytes = options.Planar ? png.Width / 8 : (png.Width * bits + 7) / 8;
    const unsigned displayBytes = displayLineBytes(mode, lineBytes, options.Planar);
    if (const auto why = whyNotShown(mode, displayBytes, displayBytes, png.Height)) return failOn(options.Png, *why);

    Picture picture;
    picture.Width = png.Width;
    picture.Height = png.Height;
    picture.Bits = bits;
    picture.Planar = options.Planar;
    picture.PaletteKind = PaletteByDepth;
    picture.Pixels = std::move(png.Indices);
    picture.Palette = std::move(png.Palette);
    if (const auto why = parseTags(options.Tags, picture.Tags)) return fail(*why);
    if (const std::error_code saved = save(options.Output, picture)) return failOnCode(options.Output, saved);
    return 0;
}

int saveRawCommand(const SaveRawOptions& options) {
    std::vector<std::uint8_t> raw;
    std::string error;
    if (!readWholeFile(options.Raw, raw, DisplayMemorySize, error)) return failOn(options.Raw, error);
    std::vector<std::uint8_t> palette;
    if (!options.Palette.empty() && !readWholeFile(options.Palette, palette, PaletteDataSize, error)) return failOn(options.Palette, error);
    if (options.Mode >= DisplayModeCount) return fail("display mode " + std::to_string(options.Mode) + " is outside 0 to 15");
    if (!isTextMode(static_cast<std::uint8_t>(options.Mode)) && options.Stride == 0) return fail("a stride of 0 gives no layout in a graphics mode");
    struct Field {
        const char* name;
        unsigned value, limit;
    };
    for (const Field& f : {Field{"--stride", options.Stride, 0xFFFF}, Field{"--pixel-bits", options.PixelBits, 0xFF},
                           Field{"--line-pixels", options.LinePixels, 0xFFFF}, Field{"--lines", options.Lines, 0xFFFF},
                           Field{"--palette-type", options.PaletteType, 0xFF}}) {
        if (f.value > f.limit) return fail(std::string(f.name) + " " + std::to_string(f.value) + " is above " + std::to_string(f.limit));
    }
    if (options.Size.size() != 3 || options.Size[0] > 0xFFFF || options.Size[1] > 0xFFFF || options.Size[2] > 0xFF) return fail("--size takes W,H,UNITS within 65535, 65535, 255");

    DisplayImage image;
    image.Mode = static_cast<std::uint8_t>(options.Mode);
    image.Stride = static_cast<std::uint16_t>(options.Stride);
    image.PixelBits = static_cast<std::uint8_t>(options.PixelBits);
    image.LinePixels = static_cast<std::uint16_t>(options.LinePixels);
    image.FileLines = static_cast<std::uint16_t>(options.Lines);
    image.PaletteType = static_cast<std::uint8_t>(options.PaletteType);
    image.PaletteData = palette;
    image.Size = {static_cast<std::uint16_t>(options.Size[0]), static_cast<std::uint16_t>(options.Size[1]), static_cast<std::uint8_t>(options.Size[2])};
    if (const auto why = parseTags(options.Tags, image.Tags)) return fail(*why);
    EmulatedDisplay display;
    for (std::size_t i = 0; i < raw.size(); ++i) display.plane(i / mem::AreaSize)[i % mem::AreaSize] = raw[i];
    if (const std::error_code saved = saveDisplay(options.Output, display, image)) return failOnCode(options.Output, saved);
    return 0;
}

int tagCommand(const std::string& input, const std::string& name) {
    if (name.size() != TagNameSize) return fail("bad tag name \"" + name + "\": a name has exactly 4 bytes");
    std::vector<std::uint8_t> data;
    const std::error_code read = readTag(input, name, data);
    if (read == makeError(error::TagNotFound)) return failOn(input, "no tag named " + name);
    if (read) return failOnCode(input, read);
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stdout) != data.size()) return fail(std::string("standard output: ") + std::strerror(errno));
    return 0;
}

}  // namespace kt9::conv
