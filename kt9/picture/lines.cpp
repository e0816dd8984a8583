// Loading row by row: a packed bitmap's stored lines are unpacked one at a
// time and handed on, a planar one's a band of rows at a time, so that a
// caller who scales keeps no whole picture.
#include <algorithm>
#include <array>
#include <kt9/codec/packets.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/bitmap_walker.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/header.hpp>
#include <kt9/picture/pixels.hpp>
#include <kt9/picture/session.hpp>
#include <optional>
#include <vector>

namespace kt9 {
namespace {

// Each stored line unpacked into one row of indices and handed on.
class RowSink {
  public:
    RowSink(LineSink& sink, const Picture& picture) : sink(sink), bits(picture.Bits) {
        row.resize(picture.Width);
    }
    void beginRun(unsigned /*run*/) {}
    void takeLine(std::span<const std::uint8_t> line) {
        detail::unpackLine(line, bits, row);
        sink.takeRow(row);
    }

  private:
    LineSink& sink;
    const unsigned bits;
    std::vector<std::uint8_t> row;
};

// A planar bitmap's rows are whole only at its last plane, so its rows are
// built a band at a time, the bitmap walked once for each band: at most
// this many indices are held.
constexpr std::size_t BandPixels = std::size_t{16} << 20;

// The lines of every plane that fall in a band of rows, set into its indices.
class BandSink {
  public:
    BandSink(std::span<std::uint8_t> band, unsigned width, unsigned first)
        : band(band), width(width), first(first) {}
    void beginRun(unsigned run) {
        plane = run;
        y = 0;
    }
    void takeLine(std::span<const std::uint8_t> line) {
        if (y >= first && std::size_t{y - first} * width < band.size())
            detail::addPlaneLine(line, plane, band.subspan(std::size_t{y - first} * width, width));
        ++y;
    }

  private:
    const std::span<std::uint8_t> band;
    const unsigned width;
    const unsigned first;
    unsigned plane = 0;
    unsigned y = 0;
};

// The bitmap of bytes, from its first stored line, walked into sink.
template <class Sink>
std::error_code walkStoredBitmap(std::span<const std::uint8_t> bytes, const Picture& picture,
                                 unsigned runs, Sink& sink) {
    detail::ModuleSession m;
    if (const std::error_code failed = detail::readHeader(m, bytes)) return failed;
    const unsigned lineBytes =
        detail::graphicsLineShape(m.headerRecord, m.headerRecord.Header.LinePixels.get()).LineBytes;
    if (lineBytes == 0 || picture.Height == 0) return {};
    std::array<std::uint8_t, MaxLineBytes> line;
    std::array<std::uint8_t, ChangeMaskSize> mask;
    const StoredBitmap bitmap{false, static_cast<std::uint16_t>(lineBytes),
                              static_cast<std::uint16_t>(picture.Height), runs};
    const Result walked = walkBitmap(m, bitmap, line, mask, sink);
    return walked.Ok ? std::error_code{} : makeError(walked.Code);
}

std::error_code handPlanarRows(std::span<const std::uint8_t> bytes, const Picture& picture,
                               LineSink& sink) {
    if (picture.Width == 0) return {};
    const unsigned bandRows =
        static_cast<unsigned>(std::max<std::size_t>(1, BandPixels / picture.Width));
    std::vector<std::uint8_t> band;
    for (unsigned first = 0; first < picture.Height; first += bandRows) {
        const unsigned rows = std::min(bandRows, picture.Height - first);
        band.assign(std::size_t{rows} * picture.Width, 0);
        BandSink planes(band, picture.Width, first);
        if (const std::error_code failed = walkStoredBitmap(bytes, picture, picture.Bits, planes))
            return failed;
        for (unsigned y = 0; y < rows; ++y) {
            sink.takeRow(std::span<const std::uint8_t>(band).subspan(std::size_t{y} * picture.Width,
                                                                     picture.Width));
        }
    }
    return {};
}

// A block list's rows are whole only at its end, and blocks may lie
// anywhere: it is loaded whole, then handed on row by row.
std::error_code handWholePicture(std::span<const std::uint8_t> bytes, LineSink& sink,
                                 const LoadOptions& options) {
    Picture picture;
    if (const std::error_code failed = load(bytes, picture, options)) return failed;
    std::vector<std::uint8_t> pixels;
    pixels.swap(picture.Pixels);
    sink.beginPicture(picture);
    for (unsigned y = 0; y < picture.Height; ++y) {
        sink.takeRow(std::span<const std::uint8_t>(pixels).subspan(std::size_t{y} * picture.Width,
                                                                   picture.Width));
    }
    return {};
}

}  // namespace

std::error_code loadLines(std::span<const std::uint8_t> bytes, LineSink& sink,
                          std::size_t maxPixels) {
    const LoadOptions options{.Text = false, .MaxPixels = maxPixels};
    detail::ModuleSession m;
    std::optional<std::uint64_t> bitmapBytes;
    std::error_code failed = detail::readHeader(m, bytes, &bitmapBytes);
    Picture picture;
    if (!failed) failed = detail::shapePicture(m, picture, options, bitmapBytes);
    if (failed) return failed;
    if (m.headerRecord.PaletteInfo.BitmapBlks != 0) return handWholePicture(bytes, sink, options);
    sink.beginPicture(picture);
    if (picture.Planar) return handPlanarRows(bytes, picture, sink);
    RowSink rows(sink, picture);
    return walkStoredBitmap(bytes, picture, 1, rows);
}

}  // namespace kt9
