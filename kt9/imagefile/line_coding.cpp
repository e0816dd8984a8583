#include <kt9/imagefile/line_coding.hpp>

#include <cstring>

#include <kt9/codec/packets.hpp>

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

void decodeChangedLine(std::span<std::uint8_t> line, std::span<std::uint8_t> mask) {
    const auto lineBytes = static_cast<std::uint16_t>(line.size());
    decodeBytes(mask.data(), maskBytes(lineBytes));
    const auto isSet = [&](std::uint16_t i) { return (mask[i / 8] & maskBit(i)) != 0; };
    constexpr std::uint8_t WholeByte = 0xFF;
    std::uint16_t i = 0;
    while (i < lineBytes) {
        if (i % 8 == 0 && mask[i / 8] == 0) {  // eight unchanged bytes
            i = static_cast<std::uint16_t>(i + 8);
            continue;
        }
        if (!isSet(i)) {
            ++i;
            continue;
        }
        // Each run of set bits in one call.
        const std::uint16_t first = i;
        while (i < lineBytes && isSet(i)) {
            const bool wholeByte = i % 8 == 0 && mask[i / 8] == WholeByte && i + 8 <= lineBytes;
            i = static_cast<std::uint16_t>(i + (wholeByte ? 8 : 1));
        }
        decodeBytes(line.data() + first, static_cast<std::uint16_t>(i - first));
    }
}

void encodeChangedLine(std::span<std::uint8_t> line, std::span<std::uint8_t> next, std::span<std::uint8_t> mask) {
    const auto lineBytes = static_cast<std::uint16_t>(line.size());
    const std::uint16_t maskLength = maskBytes(lineBytes);
    std::memset(mask.data(), 0, maskLength);
    std::uint16_t changes = 0;
    for (std::uint16_t i = 0; i < lineBytes; ++i) {
        const std::uint8_t byte = next[i];
        if (byte == line[i]) continue;
        next[changes++] = byte;  // never ahead of i: the changed bytes gather in place
        line[i] = byte;
        mask[i / 8] = static_cast<std::uint8_t>(mask[i / 8] | maskBit(i));
    }
    encodeBytes(mask.data(), maskLength);
    encodeBytes(next.data(), changes);
}

}  // namespace kt9
