/*
 * Lays a row with alpha on a solid background, band by band, through layOn.
 */
#include "kt9/convert/pixels.hpp"

#include <array>

namespace kt9 {

void detail::flattenRow(const std::uint8_t* row, unsigned width, unsigned channels, Rgb background,
                        std::uint8_t* into) {
    const std::array<unsigned, RgbChannels> ink{background.R, background.G, background.B};
    // Also the alpha's index: 1 after grey, whose sample fills all three bands, 3 after RGB.
    const unsigned colours = channels - 1;
    for (unsigned x = 0; x < width; ++x, row += channels, into += RgbChannels) {
        const unsigned alpha = row[colours];
        for (unsigned band = 0; band < RgbChannels; ++band)
            into[band] = layOn(row[colours == 1 ? 0 : band], alpha, ink[band]);
    }
}

}  // namespace kt9
