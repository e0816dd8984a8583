// Loading row by row, so that a caller who scales keeps no whole picture: a
// packed bitmap's stored lines are unpacked one at a time and handed on; a
// planar bitmap's rows are whole only at its last plane, and a block list's
// only at its end (its blocks may lie anywhere), so theirs are decoded a band
// of rows at a time, the bitmap walked once for each band.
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
#include <memory>
#include <optional>
#include <vector>

namespace kt9 {
namespace {

// The most indices a band holds.
constexpr std::size_t BandPixels = std::size_t{16} << 20;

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

std::error_code handPackedRows(detail::ContextRecord& m, const Picture& picture, LineSink& sink) {
    const unsigned lineBytes =
        detail::graphicsLineShape(m.headerRecord, m.headerRecord.Header.LinePixels.get()).LineBytes;
    if (lineBytes == 0 || picture.Height == 0) return {};
    std::array<std::uint8_t, MaxLineBytes> line;
    std::array<std::uint8_t, ChangeMaskSize> mask;
    const StoredBitmap bitmap{false, static_cast<std::uint16_t>(lineBytes),
                              static_cast<std::uint16_t>(picture.Height), 1};
    RowSink rows(sink, picture);
    const Result walked = walkBitmap(m, bitmap, line, mask, rows);
    return walked.Ok ? std::error_code{} : makeError(walked.Code);
}

// Bands of rows, each decoded by a walk of the whole bitmap; a picture
// without rows or columns is walked once all the same, so that it fails
// where load fails.
std::error_code handBandedRows(std::span<const std::uint8_t> bytes, const Picture& picture,
                               const LoadOptions& options, LineSink& sink) {
    const unsigned bandRows =
        picture.Width == 0
            ? picture.Height
            : static_cast<unsigned>(std::max<std::size_t>(1, BandPixels / picture.Width));
    Picture band = picture;
    unsigned first = 0;
    do {
        band.Height = std::min(bandRows, picture.Height - first);
        band.Pixels.assign(std::size_t{band.Height} * band.Width, 0);
        const auto record = std::make_unique<detail::ContextRecord>();
        detail::ContextRecord& m = *record;
        const detail::ContextCall call(m);
        std::error_code failed = detail::readHeader(m, bytes);
        if (!failed) failed = detail::decodeRows(m, band, options, first);
        if (failed) return failed;
        for (unsigned y = 0; y < band.Height; ++y) {
            sink.takeRow(std::span<const std::uint8_t>(band.Pixels)
                             .subspan(std::size_t{y} * band.Width, band.Width));
        }
        first += band.Height;
    } while (first < picture.Height);
    return {};
}

}  // namespace

std::error_code loadLines(std::span<const std::uint8_t> bytes, LineSink& sink,
                          std::size_t maxPixels) {
    const LoadOptions options{.Text = false, .MaxPixels = maxPixels};
    const auto record = std::make_unique<detail::ContextRecord>();
    detail::ContextRecord& m = *record;
    const detail::ContextCall call(m);
    std::optional<std::uint64_t> bitmapBytes;
    std::error_code failed = detail::readHeader(m, bytes, &bitmapBytes);
    Picture picture;
    if (!failed) failed = detail::shapePicture(m, picture, options, bitmapBytes);
    if (failed) return failed;
    sink.beginPicture(picture);
    if (picture.Planar || m.headerRecord.PaletteInfo.BitmapBlks != 0)
        return handBandedRows(bytes, picture, options, sink);
    return handPackedRows(m, picture, sink);
}

}  // namespace kt9
