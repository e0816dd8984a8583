/*
 * Turns screen positions into 16-bit offsets in display memory, reading only the mode and stride
 * from the settings. displayOffset computes an offset from x and y, while nextLineOffset steps
 * between line starts without knowing y, telling the bank from the offset itself. Both spell out
 * the same bank order, so they must change together.
 */
#include <kt9/display/geometry.hpp>

namespace kt9 {
namespace {

std::uint16_t cut(unsigned value) {
    return static_cast<std::uint16_t>(value);
}

std::uint16_t textRowLength(std::uint8_t mode) {
    return modeFacts(mode).RowBytes;
}

}  // namespace

void initDisplaySettings(DisplaySettings& settings) {
    settings = initialDisplaySettings();
}

std::uint16_t displayOffset(const DisplaySettings& settings, std::uint16_t x, std::uint16_t y) {
    const std::uint8_t mode = settings.DisplayMode;
    const std::uint16_t stride = settings.LineStride;
    if (isTextMode(mode)) return cut(textRowLength(mode) * (y & 0xFF) + 2u * x);
    // Codes above 15 have no layout; they count 8 pixels a byte like most.
    constexpr std::uint8_t UndefinedModePixels = 8;
    // modeFacts indexes its table unchecked, so codes above 15 must not reach it.
    const std::uint8_t perByte =
        mode < DisplayModeCount ? modeFacts(mode).PixelsPerByte : UndefinedModePixels;
    const std::uint16_t column = cut(x / perByte);
    switch (mode) {
        case 4:
            return cut(cut((y / 2u) * stride) + ((y & 1) != 0 ? BankSize : 0) + column);
        case 6:
            return cut(cut((y / 4u) * stride) + ((y & 1) != 0 ? 2 * BankSize : 0) +
                       ((y & 2) != 0 ? BankSize : 0) + column);
        case 7:
        case 8:
            return cut(cut((y / 4u) * stride) + ((y & 1) != 0 ? BankSize : 0) +
                       ((y & 2) != 0 ? 2 * BankSize : 0) + column);
        default:
            // unsigned{y} avoids promotion to a 32-bit int, which 65535 * 65535 would overflow.
            return cut(cut(unsigned{y} * stride) + column);
    }
}

std::uint16_t nextLineOffset(const DisplaySettings& settings, std::uint16_t line) {
    const std::uint8_t mode = settings.DisplayMode;
    const std::uint16_t stride = settings.LineStride;
    if (isTextMode(mode)) return cut(line + textRowLength(mode));
    switch (mode) {
        case 4: {  // even and odd lines in two banks
            const std::uint16_t toggled = line ^ BankSize;
            // Back in the even bank, a pair of lines is done: with stride 80, 0x2050 becomes
            // 0x0050, then 0x00A0.
            return (toggled & BankSize) != 0 ? toggled : cut(toggled + stride);
        }
        case 6:  // banks 0, 0x4000, 0x2000, 0x6000 in turn
            if ((line & 2 * BankSize) == 0) return cut(line + 2 * BankSize);
            if (line < 3 * BankSize) return cut(line - BankSize);
            return cut(line - 3 * BankSize + stride);
        case 7:
        case 8: {  // banks 0, 0x2000, 0x4000, 0x6000 in turn
            const std::uint16_t next = cut(line + BankSize);
            // Past the fourth bank, return to the first, one stride on: 0x6000 gives 0x8000, then
            // stride.
            return next < 4 * BankSize ? next : cut(next - 4 * BankSize + stride);
        }
        default:
            return cut(line + stride);
    }
}

}  // namespace kt9
