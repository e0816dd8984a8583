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

#include <kt9/codec/codec_state.hpp>
#include "kt9conv/cp437.hpp"
#include "kt9conv/png_io.hpp"
#include "kt9conv/screen.hpp"
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/errors.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>

namespace kt9::conv {
namespace {

constexpr int Failed = 1;
constexpr std::size_t TagNameSize = 4;
constexpr std::size_t MaxTagText = 0xFFFF - TagRecordSize;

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

// ---- the image's layout on the display

struct Layout {
    std::uint8_t Mode;
    std::uint16_t Stride;
    unsigned DisplayBytes;  // display bytes of one image line
    unsigned Width;         // pixels across (cells in a text mode)
    unsigned Lines;
};

// Fills in the layout of the image in headerRecord for the mode and stride
// given, or chosen, and says why it cannot be shown, if so.
std::optional<std::string> layImage(std::optional<unsigned> mode, std::optional<unsigned> stride, Layout& layout) {
    const ImageHeader& header = headerRecord.Header;
    const bool planar = isPlanar(headerRecord);
    if (mode && *mode > 15) return "display mode " + std::to_string(*mode) + " is outside 0 to 15";
    if (planar && header.PixelBits > PlaneCount) return "a planar image of " + std::to_string(header.PixelBits) + " planes; the display has 4";
    const unsigned width = header.LinePixels.get();
    const unsigned lines = header.FileLines.get();
    layout.Mode = static_cast<std::uint8_t>(mode.value_or(chooseMode(header.PixelBits, planar, width, lines)));
    displaySettings.DisplayMode = layout.Mode;
    const unsigned lineBytes = isTextMode(layout.Mode) ? width : computeLineBytes();
    layout.DisplayBytes = displayLineBytes(layout.Mode, lineBytes, planar);
    layout.Lines = lines;
    layout.Width = isTextMode(layout.Mode) ? width : displayLinePixels(layout.Mode, layout.DisplayBytes);
    if (!isTextMode(layout.Mode) && paletteKind(headerRecord) >= PaletteKindByDepth && width < layout.Width) layout.Width = width;
    const unsigned chosenStride = stride.value_or(isTextMode(layout.Mode) ? 0 : layout.DisplayBytes);
    if (chosenStride > 0xFFFF) return "a stride above 65535";
    layout.Stride = static_cast<std::uint16_t>(chosenStride);
    displaySettings.LineStride = layout.Stride;
    return whyNotShown(layout.Mode, layout.Stride, layout.DisplayBytes, layout.Lines);
}

std::vector<Rgb> filePalette(unsigned depth) {
    const std::size_t entries = paletteKind(headerRecord) == PaletteKindSixteen ? 16
                                : paletteKind(headerRecord) == PaletteKindByDepth && headerRecord.Header.PixelBits <= 8
                                    ? std::size_t{1} << headerRecord.Header.PixelBits
                                    : 0;
    if (entries == 0) return defaultPalette(depth);
    std::vector<Rgb> colours;
    for (std::size_t i = 0; i < entries; ++i) {
        colours.push_back({headerRecord.PaletteData[3 * i], headerRecord.PaletteData[3 * i + 1], headerRecord.PaletteData[3 * i + 2]});
    }
    return colours;
}

bool writePicture(const std::string& path, EmulatedDisplay& display, const Layout& layout, std::string& error) {
    IndexedPicture picture;
    picture.Width = layout.Width;
    picture.Height = layout.Lines;
    const unsigned depth = modeDepth(layout.Mode);
    picture.Palette = filePalette(depth);
    const std::size_t colours = std::min<std::size_t>(picture.Palette.size(), std::size_t{1} << depth);
    picture.Palette.resize(colours);
    picture.Indices.reserve(std::size_t{picture.Width} * picture.Height);
    for (unsigned y = 0; y < layout.Lines; ++y) {
        for (unsigned x = 0; x < layout.Width; ++x) {
            const unsigned value = display.pixel(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
            picture.Indices.push_back(static_cast<std::uint8_t>(value < colours ? value : 0));
        }
    }
    return replaceFile(path, [&](const std::string& temp) { return writePng(temp, picture, error); });
}

bool writeRaw(const std::string& path, EmulatedDisplay& display) {
    return replaceFile(path, [&](const std::string& temp) {
        std::ofstream out(temp, std::ios::binary);
        for (std::size_t p = 0; p < PlaneCount; ++p) {
            out.write(reinterpret_cast<const char*>(display.plane(p).data()), static_cast<std::streamsize>(mem::AreaSize));
        }
        return static_cast<bool>(out.flush());
    });
}

std::string screenText(EmulatedDisplay& display, const Layout& layout) {
    std::string text;
    for (unsigned row = 0; row < layout.Lines; ++row) {
        for (unsigned column = 0; column < layout.Width; ++column) {
            text += cp437ToUtf8(display.plane(0)[displayOffset(static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(row))]);
        }
        text += '\n';
    }
    return text;
}

// ---- tags given as NAME=TEXT

struct TagText {
    std::string Name;
    std::string Text;
};

std::optional<TagText> parseTag(const std::string& given) {
    const std::size_t equals = given.find('=');
    if (equals != TagNameSize) return std::nullopt;
    return TagText{given.substr(0, TagNameSize), given.substr(TagNameSize + 1)};
}

std::vector<std::uint8_t> tagRecordOf(const TagText& tag) {
    std::vector<std::uint8_t> record(TagRecordSize + tag.Text.size());
    const auto length = static_cast<std::uint16_t>(record.size());
    record[0] = static_cast<std::uint8_t>(length & 0xFF);
    record[1] = static_cast<std::uint8_t>(length >> 8);
    std::memcpy(&record[2], tag.Name.data(), TagNameSize);
    std::memcpy(&record[TagRecordSize], tag.Text.data(), tag.Text.size());
    return record;
}

// Makes the first tag the new tag and puts the others, in order, into TagArea
// as the tags to keep.
std::optional<std::string> prepareTags(const std::vector<std::string>& given, std::vector<std::uint8_t>& newTag) {
    headerRecord.TagArea.fill(0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::optional<TagText> tag = parseTag(given[i]);
        if (!tag) return "bad tag \"" + given[i] + "\": give NAME=TEXT with a name of exactly 4 bytes";
        if (tag->Text.size() > MaxTagText) return "the text of tag " + tag->Name + " is too long";
        const std::vector<std::uint8_t> record = tagRecordOf(*tag);
        if (i == 0) {
            newTag = record;
            continue;
        }
        if (kept + record.size() > TagAreaSize) return "the tags after the first take more than 2048 bytes";
        std::memcpy(&headerRecord.TagArea[kept], record.data(), record.size());
        kept += record.size();
    }
    return std::nullopt;
}

// Saves the display's plane 0 with the description in headerRecord, through a
// temporary file.
int saveDisplay(const std::string& output, const std::vector<std::uint8_t>& newTag, EmulatedDisplay& display) {
    Result saved = success();
    const bool replaced = replaceFile(output, [&](const std::string& temp) {
        saved = saveImage(temp.c_str(), newTag, {displaySettings.DisplaySegment, display.plane(0)});
        return saved.Ok;
    });
    if (!saved.Ok) return failOn(output, describeError(saved.Code));
    if (!replaced) return failOn(output, std::strerror(errno));
    return 0;
}

}  // namespace

int reportFailure(const std::string& message) {
    (void)std::fputs(("kt9conv: " + message + "\n").c_str(), stderr);  // nowhere else to report to
    return Failed;
}

int showCommand(const ShowOptions& options) {
    if (options.Png.empty() && options.Raw.empty() && !options.Text) return fail("nothing to write: give --png, --raw or --text");
    const Result read = readImageHeader(options.Input.c_str());
    if (!read.Ok) {
        closeImageFile();
        return failOn(options.Input, describeError(read.Code));
    }
    Layout layout{};
    if (const auto why = layImage(options.Mode, options.Stride, layout)) {
        closeImageFile();
        return failOn(options.Input, *why);
    }
    if (options.Text && !isTextMode(layout.Mode)) {
        closeImageFile();
        return failOn(options.Input, "--text needs a text mode (0 to 3)");
    }
    if (!options.Png.empty() && isTextMode(layout.Mode)) {
        closeImageFile();
        return failOn(options.Input, "--png needs a graphics mode (4 to 15); use --text for a text mode");
    }
    auto display = std::make_unique<EmulatedDisplay>();
    const Result shown = showImage();
    closeImageFile();
    if (!shown.Ok) return failOn(options.Input, describeError(shown.Code));
    display->targetPlaneZero();
    std::string error;
    if (!options.Png.empty() && !writePicture(options.Png, *display, layout, error)) return failOn(options.Png, error.empty() ? std::strerror(errno) : error);
    if (!options.Raw.empty() && !writeRaw(options.Raw, *display)) return failOn(options.Raw, std::strerror(errno));
    if (options.Text && std::fputs(screenText(*display, layout).c_str(), stdout) == EOF) return fail(std::string("standard output: ") + std::strerror(errno));
    return 0;
}

int savePngCommand(const SavePngOptions& options) {
    if (options.Mode && (*options.Mode < 4 || *options.Mode > 15)) return fail("display mode " + std::to_string(*options.Mode) + ": a picture needs a graphics mode (4 to 15)");
    if (options.Planar && options.Mode && !isPlaneMode(static_cast<std::uint8_t>(*options.Mode))) return fail("--planar needs a plane mode (9 to 14)");
    IndexedPicture picture;
    std::string error;
    if (!readPng(options.Png, picture, error)) return failOn(options.Png, error);
    unsigned used = 1;
    for (std::uint8_t index : picture.Indices) used = std::max<unsigned>(used, index + 1u);
    const unsigned colours = std::max<unsigned>(used, static_cast<unsigned>(picture.Palette.size()));
    const unsigned depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    if (options.Planar && depth > PlaneCount) return failOn(options.Png, "a planar image holds at most 16 colours");
    if (picture.Width > 0xFFFF || picture.Height > 0xFFFF) return failOn(options.Png, "the picture is too large");
    const auto mode = static_cast<std::uint8_t>(options.Mode.value_or(chooseMode(depth, options.Planar, picture.Width, picture.Height)));
    const unsigned bits = modeDepth(mode);
    if (colours > (1u << bits)) return failOn(options.Png, std::to_string(colours) + " colours; mode " + std::to_string(mode) + " shows at most " + std::to_string(1u << bits));
    if ((options.Planar || isPlaneMode(mode)) && picture.Width % 8 != 0) return failOn(options.Png, "in the plane modes the width must be a multiple of 8");

    initHeaderRecord();
    ImageHeader& header = headerRecord.Header;
    header.PixelBits = static_cast<std::uint8_t>(bits);
    header.LinePixels.set(static_cast<std::uint16_t>(picture.Width));
    header.FileLines.set(static_cast<std::uint16_t>(picture.Height));
    headerRecord.PaletteInfo.PaletteType = static_cast<std::uint8_t>(PaletteKindByDepth | (options.Planar ? PlanarFlag : 0));
    headerRecord.PaletteData.fill(0);
    for (std::size_t i = 0; i < picture.Palette.size(); ++i) {
        headerRecord.PaletteData[3 * i] = picture.Palette[i].R;
        headerRecord.PaletteData[3 * i + 1] = picture.Palette[i].G;
        headerRecord.PaletteData[3 * i + 2] = picture.Palette[i].B;
    }
    Layout layout{};
    if (const auto why = layImage(mode, std::nullopt, layout)) return failOn(options.Png, *why);
    std::vector<std::uint8_t> newTag;
    if (const auto why = prepareTags(options.Tags, newTag)) return fail(*why);

    auto display = std::make_unique<EmulatedDisplay>();
    for (unsigned y = 0; y < picture.Height; ++y) {
        for (unsigned x = 0; x < picture.Width; ++x) {
            display->setPixel(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), picture.Indices[std::size_t{y} * picture.Width + x]);
        }
    }
    return saveDisplay(options.Output, newTag, *display);
}

int saveRawCommand(const SaveRawOptions& options) {
    std::vector<std::uint8_t> raw;
    std::string error;
    if (!readWholeFile(options.Raw, raw, RawSize, error)) return failOn(options.Raw, error);
    std::vector<std::uint8_t> palette;
    if (!options.Palette.empty() && !readWholeFile(options.Palette, palette, PaletteDataSize, error)) return failOn(options.Palette, error);
    if (options.Mode > 15) return fail("display mode " + std::to_string(options.Mode) + " is outside 0 to 15");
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

    initHeaderRecord();
    displaySettings.DisplayMode = static_cast<std::uint8_t>(options.Mode);
    displaySettings.LineStride = static_cast<std::uint16_t>(options.Stride);
    ImageHeader& header = headerRecord.Header;
    header.PixelBits = static_cast<std::uint8_t>(options.PixelBits);
    header.LinePixels.set(static_cast<std::uint16_t>(options.LinePixels));
    header.FileLines.set(static_cast<std::uint16_t>(options.Lines));
    header.HorSize.set(static_cast<std::uint16_t>(options.Size[0]));
    header.VerSize.set(static_cast<std::uint16_t>(options.Size[1]));
    header.SizeUnits = static_cast<std::uint8_t>(options.Size[2]);
    headerRecord.PaletteInfo.PaletteType = static_cast<std::uint8_t>(options.PaletteType);
    std::copy(palette.begin(), palette.end(), headerRecord.PaletteData.begin());
    std::vector<std::uint8_t> newTag;
    if (const auto why = prepareTags(options.Tags, newTag)) return fail(*why);

    auto display = std::make_unique<EmulatedDisplay>();
    for (std::size_t i = 0; i < raw.size(); ++i) display->plane(i / mem::AreaSize)[i % mem::AreaSize] = raw[i];
    return saveDisplay(options.Output, newTag, *display);
}

int tagCommand(const std::string& input, const std::string& name) {
    if (name.size() != TagNameSize) return fail("bad tag name \"" + name + "\": a name has exactly 4 bytes");
    static std::array<std::uint8_t, TagRecordSize + TagAreaSize> request;
    request.fill(0);
    request[0] = static_cast<std::uint8_t>(request.size() & 0xFF);
    request[1] = static_cast<std::uint8_t>(request.size() >> 8);
    std::memcpy(&request[2], name.data(), TagNameSize);
    const Result read = readImageHeader(input.c_str(), request);
    closeImageFile();
    if (!read.Ok) return failOn(input, describeError(read.Code));
    // A tag found puts its own TagLength, at most 2048, over the capacity.
    if ((request[0] | (request[1] << 8)) == request.size()) return failOn(input, "no tag named " + name);
    const std::size_t length = std::min<std::size_t>(request[0] | (request[1] << 8), request.size());
    const std::size_t data = length > TagRecordSize ? length - TagRecordSize : 0;
    if (std::fwrite(&request[TagRecordSize], 1, data, stdout) != data) return fail(std::string("standard output: ") + std::strerror(errno));
    return 0;
}

}  // namespace kt9::conv
