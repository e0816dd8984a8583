/*
 * Keeps display memory in four planes and maps (x, y) to a byte and bit of it through
 * displayOffset, following the mode in displaySettings.DisplayMode. The constructor registers the
 * plane hooks, which later move the target area between planes, so the display must exist before
 * drawing starts and outlive it. The free functions settle beforehand which mode an image gets,
 * how many bytes its lines take and whether it fits.
 */
#include "kt9conv/screen.hpp"

#include <kt9/display/geometry.hpp>

namespace kt9::conv {

EmulatedDisplay* EmulatedDisplay::current = nullptr;

EmulatedDisplay::EmulatedDisplay() {
    // The hooks are static and carry no object, so selectPlane finds the display through current;
    // a display constructed later takes over.
    current = this;
    displaySettings.displayPlaneHook = selectPlane;
    displaySettings.memoryPlaneHook = selectPlane;
    targetPlaneZero();
}

void EmulatedDisplay::targetPlaneZero() { mem::setTargetArea({displaySettings.DisplaySegment, planes[0]}); }

void EmulatedDisplay::selectPlane(std::uint8_t plane) {
    // The remainder keeps the index inside planes: plane 5 selects plane 1.
    mem::setTargetArea({displaySettings.DisplaySegment, current->planes[plane % PlaneCount]});
}


unsigned modeDepth(std::uint8_t mode) {
    if (mode == 4) return 2;
    if (mode == 15) return 8;
    if (mode == 9 || mode == 12) return 2;
    if (isPlaneMode(mode)) return 4;
    return 1;
}

unsigned EmulatedDisplay::pixel(std::uint16_t x, std::uint16_t y) const {
    const std::uint8_t mode = displaySettings.DisplayMode;
    const std::uint16_t at = displayOffset(x, y);
    if (mode == 15) return planes[0][at];
    // The leftmost pixel sits in the top two bits: for a byte 0x1B and x = 2 the shift is 2 and
    // the value 2.
    if (mode == 4) return (planes[0][at] >> (6 - 2 * (x % 4))) & 3u;
    const unsigned bit = 7 - x % 8;
    const unsigned planesUsed = isPlaneMode(mode) ? modeDepth(mode) : 1;
    unsigned value = 0;
    // Plane p supplies bit p of the value, so a bit set in planes 0 and 2 alone reads as 5.
    for (unsigned p = 0; p < planesUsed; ++p) value |= ((planes[p][at] >> bit) & 1u) << p;
    return value;
}

void EmulatedDisplay::setPixel(std::uint16_t x, std::uint16_t y, unsigned value) {
    const std::uint8_t mode = displaySettings.DisplayMode;
    const std::uint16_t at = displayOffset(x, y);
    if (mode == 15) {
        planes[0][at] = static_cast<std::uint8_t>(value);
        return;
    }
    if (mode == 4) {
        const unsigned shift = 6 - 2 * (x % 4);
        planes[0][at] = static_cast<std::uint8_t>((planes[0][at] & ~(3u << shift)) | ((value & 3u) << shift));
        return;
    }
    const unsigned bit = 7 - x % 8;
    const unsigned planesUsed = isPlaneMode(mode) ? modeDepth(mode) : 1;
    for (unsigned p = 0; p < planesUsed; ++p) {
        // Clearing the bit first lets a 0 replace an old 1 and leaves the seven neighbouring
        // pixels alone.
        planes[p][at] = static_cast<std::uint8_t>((planes[p][at] & ~(1u << bit)) | (((value >> p) & 1u) << bit));
    }
}

std::uint8_t chooseMode(unsigned pixelBits, bool planar, unsigned width, unsigned lines) {
    if (planar) return pixelBits <= 2 ? 9 : 13;
    if (pixelBits <= 1) return 5;
    if (pixelBits == 2) {
        // A 320 x 200 image has a stride of 80 and ends at 99 * 80 + 80 = 8000 of a bank's 8192
        // bytes, so it gets mode 4; 640 x 200 needs 16000 and gets mode 9.
        const unsigned stride = (width + 3) / 4;
        return whyNotShown(4, stride, stride, lines) ? 9 : 4;
    }
    if (pixelBits <= 4 && width % 8 == 0) return 13;
    return 15;
}

unsigned displayLineBytes(std::uint8_t mode, unsigned lineBytes, bool planar) {
    if (!isPlaneMode(mode) || planar) return lineBytes;
    const unsigned depth = modeDepth(mode);
    // Rounds up, so 5 packed bytes at depth 4 take 2 bytes per plane.
    return (lineBytes + depth - 1) / depth;  // 8 / depth pixels to an image byte, 8 to a plane byte
}

unsigned displayLinePixels(std::uint8_t mode, unsigned displayBytes) {
    if (mode == 15) return displayBytes;
    if (mode == 4) return displayBytes * 4;
    return displayBytes * 8;
}

std::optional<std::string> whyNotShown(std::uint8_t mode, unsigned stride, unsigned displayBytes, unsigned lines) {
    constexpr unsigned AreaBytes = mem::AreaSize;
    constexpr unsigned BankBytes = 0x2000;
    if (mode > 15) return "display mode " + std::to_string(mode) + " is outside 0 to 15";
    if (isTextMode(mode)) {
        const unsigned cells = mode < 2 ? 40 : 80;
        if (displayBytes > cells) return "a text row of mode " + std::to_string(mode) + " has " + std::to_string(cells) + " cells, the image " + std::to_string(displayBytes);
        // A cell takes two bytes, so 80 cells allow 65536 / 160 = 409 rows.
        if (lines > AreaBytes / (2 * cells)) return std::to_string(lines) + " text rows do not fit the 64 KiB display";
        return std::nullopt;
    }
    if (stride == 0) return "a stride of 0 gives no layout in a graphics mode";
    if (displayBytes > stride) return "a line of " + std::to_string(displayBytes) + " display bytes does not fit a stride of " + std::to_string(stride);
    // Leaves before lines - 1 could wrap around to a huge number.
    if (lines == 0) return std::nullopt;
    const unsigned banks = mode == 4 ? 2 : (mode >= 6 && mode <= 8) ? 4 : 1;
    const unsigned limit = banks == 1 ? AreaBytes : BankBytes;
    // Lines go to the banks in turn, and the last one needs its display bytes, not a full stride.
    // In mode 4 with stride 80, 204 lines end at 8160 and fit; 205 end at 8240 and do not.
    if (static_cast<unsigned long>((lines - 1) / banks) * stride + displayBytes > limit) {
        return "the image is too large for the 64 KiB display in mode " + std::to_string(mode);
    }
    return std::nullopt;
}

std::vector<Rgb> defaultPalette(unsigned depth) {
    if (depth <= 1) return {{0, 0, 0}, {255, 255, 255}};
    if (depth == 2) return {{0, 0, 0}, {85, 255, 255}, {255, 85, 255}, {255, 255, 255}};
    std::vector<Rgb> colours;
    if (depth <= 4) {
        for (unsigned i = 0; i < 16; ++i) {
            const std::uint8_t low = (i & 8) != 0 ? 85 : 0;
            const std::uint8_t high = (i & 8) != 0 ? 255 : 170;
            // Bits 4, 2 and 1 of i switch red, green and blue, and bit 8 raises both levels: 12
            // gives 255, 85, 85.
            Rgb c{(i & 4) != 0 ? high : low, (i & 2) != 0 ? high : low, (i & 1) != 0 ? high : low};
            if (i == 6) c.G = 85;  // brown, not dark yellow
            colours.push_back(c);
        }
        return colours;
    }
    for (unsigned i = 0; i < 256; ++i) colours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    return colours;
}

}  // namespace kt9::conv
