#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/platform/errors.hpp>

namespace kt9 {
namespace {

constexpr unsigned MaxPaletteBits = 8;  // 256 entries fill PaletteData
constexpr std::uint32_t MaxField = 0xFFFF;

}  // namespace

std::uint16_t whyNotWritable(const HeaderRecord& record, bool text) {
    const ImageHeader& header = record.Header;
    const std::uint16_t lineBytes = countLineBytes(record);
    if (lineBytes == 0 || lineBytes > MaxLineBytes) return error::LineLengthNotWritable;
    if (header.FileLines.get() == 0) return error::NoLinesNotWritable;
    // A text image is read back with lines of LinePixels bytes: lines of any
    // other length would make a file no reader can show.
    if (text && lineBytes != header.LinePixels.get()) return error::TextLineNotWritable;
    if (!text && isPlanar(record) && header.PixelBits == 0) return error::NoPlanesNotWritable;
    if (paletteKind(record) == PaletteKindByDepth && header.PixelBits > MaxPaletteBits)
        return error::PaletteNotWritable;
    const std::uint32_t runs = countStoredRuns(text, isPlanar(record), header.PixelBits);
    if (runs * header.FileLines.get() > MaxField) return error::FieldOverflow;
    return 0;
}

}  // namespace kt9
