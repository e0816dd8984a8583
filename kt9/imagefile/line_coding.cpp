#include <kt9/imagefile/line_coding.hpp>

namespace kt9 {

std::uint16_t computeLineBytes() {
    const ImageHeader& header = headerRecord.Header;
    std::uint16_t bytes = 0;
    if (paletteKind(headerRecord) <= PaletteKindSixteen) {
        bytes = header.LinePixels.get();
    } else if (isPlanar(headerRecord)) {
        bytes = static_cast<std::uint16_t>(header.LinePixels.get() / 8u);
    } else {
        const auto bits = static_cast<std::uint16_t>(header.PixelBits * header.LinePixels.get());
        bytes = static_cast<std::uint16_t>(static_cast<std::uint16_t>(bits + 7u) / 8u);
    }
    headerRecord.LineBytes.set(bytes);
    return bytes;
}

}  // namespace kt9
