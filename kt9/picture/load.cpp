// Loading: the stored lines straight from the file into the picture, with no
// display between, so every image the format holds converts.
#include <algorithm>
#include <exception>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/display.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/bitmap_walker.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/header.hpp>
#include <kt9/picture/pixels.hpp>
#include <kt9/picture/session.hpp>
#include <kt9/platform/errors.hpp>
#include <optional>
#include <vector>

namespace kt9 {
namespace {

using detail::LineShape;

constexpr unsigned ByteBits = 8;
constexpr unsigned MaxBits = 8;  // one index a pixel
constexpr std::size_t TagNameSize = 4;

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

// Each stored line of a bitmap into the picture where the bitmap lies: a
// graphics line unpacked into pixels (a planar one into its bit of them), a
// text line into the cells' characters or attributes. The picture holds the
// rows from firstRow on; lines beyond them are decoded and dropped.
class PictureSink {
  public:
    PictureSink(Picture& picture, const Placement& at, unsigned width, unsigned firstRow)
        : picture(picture), at(at), width(width), firstRow(firstRow) {}
    void beginRun(unsigned next) {
        run = next;
        y = 0;
    }
    void takeLine(std::span<const std::uint8_t> line) {
        if (at.Y + y >= firstRow) {
            if (picture.Text) {
                takeTextLine(line);
            } else {
                takeGraphicsLine(line);
            }
        }
        ++y;
    }

  private:
    void takeGraphicsLine(std::span<const std::uint8_t> line) {
        const std::span<std::uint8_t> row = rowPixels(picture, at.X, at.Y + y - firstRow, width);
        if (!picture.Planar) {
            detail::unpackLine(line, picture.Bits, row);
            return;
        }
        if (run == 0) std::fill(row.begin(), row.end(), std::uint8_t{0});
        detail::addPlaneLine(line, run, row);
    }
    void takeTextLine(std::span<const std::uint8_t> line) {
        const unsigned rowIndex = at.Y + y - firstRow;
        if (rowIndex >= picture.Height || at.X >= picture.Width) return;
        Cell* cells = &picture.Cells[std::size_t{rowIndex} * picture.Width + at.X];
        const unsigned count = std::min<unsigned>(at.LinePixels, picture.Width - at.X);
        for (unsigned i = 0; i < count; ++i)
            (run == 1 ? cells[i].Attribute : cells[i].Character) = line[i];
    }

    Picture& picture;
    const Placement& at;
    const unsigned width;  // pixels a graphics line holds
    const unsigned firstRow;
    unsigned run = 0;
    unsigned y = 0;
};

// One bitmap: text lines in full, characters then attributes; graphics lines
// the first in full, every further one (of every plane) as a change to the
// line before.
std::error_code decodeBitmap(ImageFileRecords& m, Picture& picture, const Placement& at,
                             unsigned firstRow) {
    const LineShape shape = picture.Text ? LineShape{at.LinePixels, at.LinePixels}
                                         : detail::graphicsLineShape(m.headerRecord, at.LinePixels);
    if (shape.LineBytes > MaxLineBytes) return makeError(error::LineTooLong);
    if (shape.LineBytes == 0 || at.FileLines == 0) return {};
    const unsigned runs = countStoredRuns(picture.Text, picture.Planar, picture.Bits);
    std::array<std::uint8_t, MaxLineBytes> line;
    std::array<std::uint8_t, ChangeMaskSize> mask;
    const StoredBitmap bitmap{picture.Text, static_cast<std::uint16_t>(shape.LineBytes),
                              at.FileLines, runs};
    PictureSink sink(picture, at, shape.Width, firstRow);
    const Result walked = walkBitmap(m, bitmap, line, mask, sink);
    return walked.Ok ? std::error_code{} : makeError(walked.Code);
}

// The pixel column where the display path puts a block at horPos: the start
// of the display byte that holds it, in the mode chosen for the image.
unsigned blockColumn(HeaderRecord& record, const Picture& picture, std::uint16_t horPos) {
    if (picture.Text) return horPos;
    const std::uint8_t mode = detail::defaultDisplayMode(record);
    const unsigned displayByte = horPos / modeFacts(mode).PixelsPerByte;
    const bool planeBytes = picture.Planar || isPlaneMode(mode);
    return planeBytes ? displayByte * ByteBits : displayByte * ByteBits / picture.Bits;
}

// Each block decoded into the picture where the display path puts it.
class BlockLoader {
  public:
    BlockLoader(ImageFileRecords& m, Picture& picture, unsigned firstRow)
        : m(m), picture(picture), firstRow(firstRow) {}
    // Every line of every plane in full (a text block's two passes).
    std::uint64_t blockWork(const BlockSubHeader& block) {
        const std::uint64_t lineBytes = picture.Text
                                            ? block.HorSize.get()
                                            : countLineBytes(m.headerRecord, block.HorSize.get());
        return countStoredRuns(picture.Text, picture.Planar, picture.Bits) * lineBytes *
               block.VerSize.get();
    }
    Result showBlock(const BlockSubHeader& block) {
        const Placement at{blockColumn(m.headerRecord, picture, block.HorPos.get()),
                           block.VerPos.get(), block.HorSize.get(), block.VerSize.get()};
        const std::error_code failed = decodeBitmap(m, picture, at, firstRow);
        return failed ? failure(static_cast<std::uint16_t>(failed.value())) : success();
    }

  private:
    ImageFileRecords& m;
    Picture& picture;
    const unsigned firstRow;
};

std::error_code decodeBlocks(ImageFileRecords& m, Picture& picture, const LoadOptions& options,
                             unsigned firstRow) {
    const std::uint64_t workLimit = BlockWorkPerPixel * options.MaxPixels;
    BlockSubHeader block{};
    BlockLoader loader(m, picture, firstRow);
    const Result walked = walkBlocks(m, block, workLimit, loader);
    return walked.Ok ? std::error_code{} : makeError(walked.Code);
}

// The fewest decoded bytes a whole bitmap takes: a text image's lines in
// full, twice; a graphics image's first line, and for each further line of
// every plane its change mask alone.
std::uint64_t leastDecodedBytes(const Picture& picture, unsigned lineBytes) {
    const std::uint64_t lines = picture.Height;
    if (lineBytes == 0 || lines == 0) return 0;
    const std::uint64_t runs = countStoredRuns(picture.Text, picture.Planar, picture.Bits);
    if (picture.Text) return runs * lines * lineBytes;
    return lineBytes + (runs * lines - 1) * maskBytes(static_cast<std::uint16_t>(lineBytes));
}

// Each stream byte decodes to at most a zero run's 255 bytes.
constexpr std::uint64_t MostDecodedPerByte = 255;

}  // namespace

std::error_code detail::shapePicture(ImageFileRecords& m, Picture& picture,
                                     const LoadOptions& options,
                                     std::optional<std::uint64_t> bitmapBytes) {
    HeaderRecord& headerRecord = m.headerRecord;
    const ImageHeader& header = headerRecord.Header;
    picture.Bits = header.PixelBits;
    picture.Planar = isPlanar(headerRecord);
    picture.PaletteKind = paletteKind(headerRecord);
    picture.Palette = detail::headerPalette(headerRecord);
    picture.Tags = detail::headerTags(headerRecord);
    picture.Size = {header.HorSize.get(), header.VerSize.get(), header.SizeUnits};
    picture.Text = options.Text;
    picture.Height = header.FileLines.get();
    if (picture.Text) {
        picture.Width = header.LinePixels.get();
    } else {
        if (picture.Bits == 0 || picture.Bits > MaxBits) return makeError(error::UnsupportedDepth);
        picture.Width = detail::graphicsLineShape(headerRecord, header.LinePixels.get()).Width;
    }
    // The size first: a viewer that refuses by the header's size alone tells the same.
    const std::size_t count = std::size_t{picture.Width} * picture.Height;
    if (count > options.MaxPixels) return makeError(error::PictureTooLarge);
    const unsigned lineBytes =
        picture.Text ? header.LinePixels.get()
                     : detail::graphicsLineShape(headerRecord, header.LinePixels.get()).LineBytes;
    if (lineBytes > MaxLineBytes) return makeError(error::LineTooLong);
    // A bitmap stored whole must decode to all its lines: a source too short
    // for them ends early, known before anything is allocated for them.
    if (headerRecord.PaletteInfo.BitmapBlks == 0 && bitmapBytes &&
        *bitmapBytes * MostDecodedPerByte < leastDecodedBytes(picture, lineBytes))
        return makeError(error::FileEndsEarly);
    return {};
}

std::error_code detail::decodeRows(ImageFileRecords& m, Picture& picture,
                                   const LoadOptions& options, unsigned firstRow) {
    const ImageHeader& header = m.headerRecord.Header;
    return m.headerRecord.PaletteInfo.BitmapBlks == 0
               ? decodeBitmap(m, picture, {0, 0, header.LinePixels.get(), header.FileLines.get()},
                              firstRow)
               : decodeBlocks(m, picture, options, firstRow);
}

namespace {

void allocatePixels(Picture& picture) {
    const std::size_t count = std::size_t{picture.Width} * picture.Height;
    if (picture.Text) {
        picture.Cells.assign(count, Cell{});
    } else {
        picture.Pixels.assign(count, 0);
    }
}

std::error_code loadPicture(detail::ContextRecord& record, const detail::Source& source,
                            Picture& picture, const LoadOptions& options) {
    picture = Picture{};
    const detail::ContextCall call(record);
    std::optional<std::uint64_t> bitmapBytes;
    std::error_code failed = detail::readHeader(record, source, &bitmapBytes);
    if (!failed) failed = detail::shapePicture(record, picture, options, bitmapBytes);
    if (!failed) {
        allocatePixels(picture);
        failed = detail::decodeRows(record, picture, options, 0);
    }
    if (failed) picture = Picture{};
    return failed;
}

std::error_code describeFile(detail::ContextRecord& record, const detail::Source& source,
                             HeaderInfo& info) {
    info = HeaderInfo{};
    const detail::ContextCall call(record);
    if (const std::error_code failed = detail::readHeader(record, source)) return failed;
    detail::describeHeader(record.headerRecord, info);
    return {};
}

// A host's Source as the file services read it: what it fails with, or
// throws, is kept for the call to give once its files are closed.
class SourceReader {
  public:
    explicit SourceReader(Source& source) : source(source) {}

    detail::HostStream stream() { return {&SourceReader::read, this}; }

    // The call's result: the source's failure in place of the module's.
    std::error_code result(std::error_code failed) const {
        if (thrown) std::rethrow_exception(thrown);
        return error ? error : failed;
    }

  private:
    static std::ptrdiff_t read(void* host, std::span<std::uint8_t> into) {
        auto& reader = *static_cast<SourceReader*>(host);
        try {
            const std::size_t got = reader.source.read(std::as_writable_bytes(into), reader.error);
            if (reader.error) return -1;
            return static_cast<std::ptrdiff_t>(std::min(got, into.size()));
        } catch (...) {
            reader.thrown = std::current_exception();
            return -1;
        }
    }

    Source& source;
    std::error_code error;
    std::exception_ptr thrown;
};

}  // namespace

std::error_code Context::load(const std::filesystem::path& path, Picture& picture,
                              const LoadOptions& options) {
    return loadPicture(*record, path, picture, options);
}

std::error_code Context::load(std::span<const std::uint8_t> bytes, Picture& picture,
                              const LoadOptions& options) {
    return loadPicture(*record, bytes, picture, options);
}

std::error_code Context::load(Source& source, Picture& picture, const LoadOptions& options) {
    SourceReader reader(source);
    const std::error_code failed = loadPicture(*record, reader.stream(), picture, options);
    return reader.result(failed);
}

std::error_code Context::readInfo(const std::filesystem::path& path, HeaderInfo& info) {
    return describeFile(*record, path, info);
}

std::error_code Context::readInfo(std::span<const std::uint8_t> bytes, HeaderInfo& info) {
    return describeFile(*record, bytes, info);
}

std::error_code Context::readInfo(Source& source, HeaderInfo& info) {
    SourceReader reader(source);
    const std::error_code failed = describeFile(*record, reader.stream(), info);
    return reader.result(failed);
}

std::error_code load(const std::filesystem::path& path, Picture& picture,
                     const LoadOptions& options) {
    return Context().load(path, picture, options);
}

std::error_code load(std::span<const std::uint8_t> bytes, Picture& picture,
                     const LoadOptions& options) {
    return Context().load(bytes, picture, options);
}

std::error_code load(Source& source, Picture& picture, const LoadOptions& options) {
    return Context().load(source, picture, options);
}

std::error_code readInfo(const std::filesystem::path& path, HeaderInfo& info) {
    return Context().readInfo(path, info);
}

std::error_code readInfo(std::span<const std::uint8_t> bytes, HeaderInfo& info) {
    return Context().readInfo(bytes, info);
}

std::error_code readInfo(Source& source, HeaderInfo& info) {
    return Context().readInfo(source, info);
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
