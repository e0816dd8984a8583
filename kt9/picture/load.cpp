// Loading: the stored lines straight from the file into the picture, with no
// display between, so every image the format holds converts.
#include <algorithm>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/display.hpp>
#include <kt9/picture/header.hpp>
#include <kt9/picture/pixels.hpp>
#include <kt9/picture/session.hpp>
#include <kt9/platform/errors.hpp>
#include <vector>

namespace kt9 {
namespace {

using detail::LineShape;

constexpr unsigned ByteBits = 8;
constexpr unsigned MaxBits = 8;  // one index a pixel
constexpr std::size_t TagNameSize = 4;

bool streamEnded() {
    return codecState.StreamEnded;
}

// Where a bitmap goes in the picture: the whole image at 0, 0, or a block.
struct Placement {
    unsigned X = 0;
    unsigned Y = 0;
    std::uint16_t LinePixels = 0;
    std::uint16_t FileLines = 0;
};

// The pixels of picture's row y from column x on, cut to count and to the row.
std::span<std::uint8_t> rowPixels(Picture& picture, unsigned x, unsigned y, unsigned count) {
    if (y >= picture.Height || x >= picture.Width) return {};
    const std::size_t start = std::size_t{y} * picture.Width + x;
    return std::span<std::uint8_t>(picture.Pixels)
        .subspan(start, std::min(count, picture.Width - x));
}

// One graphics bitmap: its first line in full, every further one (of every
// plane) as a change to the line before.
std::error_code decodeGraphicsBitmap(Picture& picture, const Placement& at) {
    const LineShape shape = detail::graphicsLineShape(at.LinePixels);
    if (shape.LineBytes > MaxLineBytes) return makeError(error::LineTooLong);
    const unsigned planes = picture.Planar ? picture.Bits : 1;
    if (shape.LineBytes == 0 || at.FileLines == 0) return {};
    std::vector<std::uint8_t> line(shape.LineBytes);
    std::vector<std::uint8_t> mask(maskBytes(static_cast<std::uint16_t>(shape.LineBytes)));
    decodeBytes(line.data(), static_cast<std::uint16_t>(line.size()));
    for (unsigned plane = 0; plane < planes; ++plane) {
        for (unsigned y = 0; y < at.FileLines; ++y) {
            if (plane > 0 || y > 0) decodeChangedLine(line, mask);
            if (streamEnded()) return makeError(error::FileEndsEarly);
            const std::span<std::uint8_t> row = rowPixels(picture, at.X, at.Y + y, shape.Width);
            if (!picture.Planar) {
                detail::unpackLine(line, picture.Bits, row);
                continue;
            }
            if (plane == 0) std::fill(row.begin(), row.end(), std::uint8_t{0});
            detail::addPlaneLine(line, plane, row);
        }
    }
    return {};
}

// One text bitmap: every line in full, the characters, then the attributes.
std::error_code decodeTextBitmap(Picture& picture, const Placement& at) {
    const unsigned lineBytes = at.LinePixels;
    if (lineBytes > MaxLineBytes) return makeError(error::LineTooLong);
    std::vector<std::uint8_t> line(lineBytes);
    for (const bool attributes : {false, true}) {
        for (unsigned y = 0; y < at.FileLines; ++y) {
            decodeBytes(line.data(), static_cast<std::uint16_t>(line.size()));
            if (streamEnded()) return makeError(error::FileEndsEarly);
            const unsigned row = at.Y + y;
            if (row >= picture.Height || at.X >= picture.Width) continue;
            Cell* cells = &picture.Cells[std::size_t{row} * picture.Width + at.X];
            const unsigned count = std::min(lineBytes, picture.Width - at.X);
            for (unsigned i = 0; i < count; ++i)
                (attributes ? cells[i].Attribute : cells[i].Character) = line[i];
        }
    }
    return {};
}

std::error_code decodeBitmap(Picture& picture, const Placement& at) {
    return picture.Text ? decodeTextBitmap(picture, at) : decodeGraphicsBitmap(picture, at);
}

// The pixel column where the display path puts a block at horPos: the start
// of the display byte that holds it, in the mode chosen for the image.
unsigned blockColumn(const Picture& picture, std::uint16_t horPos) {
    if (picture.Text) return horPos;
    const std::uint8_t mode =
        chooseDisplayMode(picture.Bits, picture.Planar, picture.Width, picture.Height);
    const unsigned displayByte = horPos / modeFacts(mode).PixelsPerByte;
    const bool planeBytes = picture.Planar || isPlaneMode(mode);
    return planeBytes ? displayByte * ByteBits : displayByte * ByteBits / picture.Bits;
}

// The bytes a block's bitmap decodes to: every line of every plane in full
// (a text block's two passes), as a bound on the work it takes.
std::uint64_t blockBytes(const Picture& picture, const Placement& at) {
    if (picture.Text) return std::uint64_t{2} * at.LinePixels * at.FileLines;
    const std::uint64_t planes = picture.Planar ? picture.Bits : 1;
    return planes * detail::graphicsLineShape(at.LinePixels).LineBytes * at.FileLines;
}

// Blocks may lie anywhere, beyond the picture too, and each is decoded to find
// the next: their bytes together are held to a bound of the pixel limit, so
// that a short file of zero runs cannot claim endless work.
constexpr std::uint64_t BlockWorkPerPixel = 2;

std::error_code decodeBlocks(Picture& picture, const LoadOptions& options) {
    const std::uint64_t workLimit = BlockWorkPerPixel * options.MaxPixels;
    std::uint64_t work = 0;
    for (;;) {
        BlockSubHeader block{};
        takeRawBytes(reinterpret_cast<std::uint8_t*>(&block), sizeof block);
        if (streamEnded()) return makeError(error::FileEndsEarly);
        if (block.HorSize.get() == 0) return {};
        const Placement at{blockColumn(picture, block.HorPos.get()), block.VerPos.get(),
                           block.HorSize.get(), block.VerSize.get()};
        work += blockBytes(picture, at);
        if (work > workLimit) return makeError(error::BlockWorkTooLarge);
        if (const std::error_code failed = decodeBitmap(picture, at)) return failed;
    }
}

// The picture's fields from the header just read, its pixels or cells
// allocated once the size is known to be within the limit.
std::error_code shapePicture(Picture& picture, const LoadOptions& options) {
    const ImageHeader& header = headerRecord.Header;
    picture.Bits = header.PixelBits;
    picture.Planar = isPlanar(headerRecord);
    picture.PaletteKind = paletteKind(headerRecord);
    picture.Palette = detail::headerPalette();
    picture.Tags = detail::headerTags();
    picture.Size = {header.HorSize.get(), header.VerSize.get(), header.SizeUnits};
    picture.Text = options.Text;
    picture.Height = header.FileLines.get();
    if (picture.Text) {
        picture.Width = header.LinePixels.get();
    } else {
        if (picture.Bits == 0 || picture.Bits > MaxBits) return makeError(error::UnsupportedDepth);
        picture.Width = detail::graphicsLineShape(header.LinePixels.get()).Width;
    }
    // The size first: a viewer that refuses by the header's size alone tells the same.
    const std::size_t count = std::size_t{picture.Width} * picture.Height;
    if (count > options.MaxPixels) return makeError(error::PictureTooLarge);
    const unsigned lineBytes = picture.Text
                                   ? header.LinePixels.get()
                                   : detail::graphicsLineShape(header.LinePixels.get()).LineBytes;
    if (lineBytes > MaxLineBytes) return makeError(error::LineTooLong);
    if (picture.Text) {
        picture.Cells.assign(count, Cell{});
    } else {
        picture.Pixels.assign(count, 0);
    }
    return {};
}

std::error_code loadPicture(const detail::Source& source, Picture& picture,
                            const LoadOptions& options) {
    picture = Picture{};
    const detail::ModuleSession session;
    std::error_code failed = detail::readHeader(source);
    if (!failed) failed = shapePicture(picture, options);
    if (!failed) {
        const ImageHeader& header = headerRecord.Header;
        failed =
            headerRecord.PaletteInfo.BitmapBlks == 0
                ? decodeBitmap(picture, {0, 0, header.LinePixels.get(), header.FileLines.get()})
                : decodeBlocks(picture, options);
    }
    if (failed) picture = Picture{};
    return failed;
}

std::error_code describeFile(const detail::Source& source, HeaderInfo& info) {
    info = HeaderInfo{};
    const detail::ModuleSession session;
    if (const std::error_code failed = detail::readHeader(source)) return failed;
    detail::describeHeader(info);
    return {};
}

}  // namespace

std::error_code load(const std::filesystem::path& path, Picture& picture,
                     const LoadOptions& options) {
    return loadPicture(path, picture, options);
}

std::error_code load(std::span<const std::uint8_t> bytes, Picture& picture,
                     const LoadOptions& options) {
    return loadPicture(bytes, picture, options);
}

std::error_code readInfo(const std::filesystem::path& path, HeaderInfo& info) {
    return describeFile(path, info);
}

std::error_code readInfo(std::span<const std::uint8_t> bytes, HeaderInfo& info) {
    return describeFile(bytes, info);
}

std::error_code readTag(const std::filesystem::path& path, std::string_view name,
                        std::vector<std::uint8_t>& data) {
    data.clear();
    if (name.size() != TagNameSize) return makeError(error::BadTagName);
    HeaderInfo info;
    if (const std::error_code failed = readInfo(path, info)) return failed;
    const auto found = std::find_if(info.Tags.begin(), info.Tags.end(),
                                    [&](const Tag& tag) { return tag.Name == name; });
    if (found == info.Tags.end()) return makeError(error::TagNotFound);
    data = found->Data;
    return {};
}

}  // namespace kt9
