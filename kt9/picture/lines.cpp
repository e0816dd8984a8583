// Loading row by row: a packed bitmap's stored lines are unpacked one at a
// time and handed on, so that a caller who scales keeps no whole picture.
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

// A picture whose rows are whole only once its bitmap is: loaded whole, then
// handed on row by row.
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
    if (picture.Planar || m.headerRecord.PaletteInfo.BitmapBlks != 0)
        return handWholePicture(bytes, sink, options);
    sink.beginPicture(picture);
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

}  // namespace kt9
