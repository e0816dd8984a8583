// The standard palettes of the display, and the colours a picture is shown in.
#include <array>
#include <kt9/kt9.hpp>

namespace kt9 {
namespace {

constexpr unsigned TextColours = 16;
constexpr unsigned GreyLevels = 256;
constexpr std::uint8_t Dim = 85;  // the low third of the intensity range
constexpr std::uint8_t Half = 170;
constexpr std::uint8_t Full = 255;
constexpr unsigned BrownIndex = 6;  // dark yellow is shown as brown

// The 16 colours of colour text screens: bit 3 bright, bits 2-0 red, green, blue.
Rgb textColour(unsigned i) {
    // Index 12 is 1100 in binary: bright, so off is 85 and on is 255, and with only red set the
    // colour is (255, 85, 85). Index 4 is the same without the bright bit, (170, 0, 0).
    const bool bright = (i & 8) != 0;
    const std::uint8_t off = bright ? Dim : 0;
    const std::uint8_t on = bright ? Full : Half;
    Rgb colour{(i & 4) != 0 ? on : off, (i & 2) != 0 ? on : off, (i & 1) != 0 ? on : off};
    // Index 6 would be (170, 170, 0) and becomes (170, 85, 0); its bright partner 14 stays (255,
    // 255, 85).
    if (i == BrownIndex) colour.G = Dim;
    return colour;
}

}  // namespace

std::vector<Rgb> standardPalette(unsigned bits) {
    if (bits <= 1) return {{0, 0, 0}, {Full, Full, Full}};
    // The same values as entries 0, 11, 13 and 15 of the text colours.
    if (bits == 2) return {{0, 0, 0}, {Dim, Full, Full}, {Full, Dim, Full}, {Full, Full, Full}};
    std::vector<Rgb> colours;
    // A depth of 3 also gets 16 colours here; displayColours cuts them to 8.
    if (bits <= 4) {
        for (unsigned i = 0; i < TextColours; ++i) colours.push_back(textColour(i));
        return colours;
    }
    for (unsigned i = 0; i < GreyLevels; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        colours.push_back({level, level, level});
    }
    return colours;
}

std::vector<Rgb> displayColours(const Picture& picture) {
    std::vector<Rgb> colours =
        picture.Palette.empty() ? standardPalette(picture.Bits) : picture.Palette;
    const unsigned bits = picture.Text || picture.Bits > 8 ? 8 : picture.Bits;
    // Gives each index of the depth an entry: at 4 bits a palette of 10 colours grows to 16 and
    // one of 20 is cut to 16.
    colours.resize(std::size_t{1} << bits);
    return colours;
}

}  // namespace kt9
