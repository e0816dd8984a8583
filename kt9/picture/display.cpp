/*
 * Ties an emulated display to a module record and works out which display mode and line layout an
 * image can take. While an attachment lives, the record's plane hooks lead back to it, and a hook
 * call moves the record's target area to the plane asked for. The mode functions keep no state:
 * they look up mode facts, turn image line bytes into display bytes, and leave the question of fit
 * to whyNotShown, which answers with a reason or with nothing.
 */
#include <array>
#include <kt9/display.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/picture/attachment.hpp>
#include <utility>

namespace kt9 {

// selectPlane puts a span of mem::AreaSize bytes over a bare plane pointer, so a smaller plane
// would be overrun.
static_assert(DisplayPlaneSize == mem::AreaSize, "a display plane is one memory area");

namespace {

constexpr std::uint8_t OneBitMode = 5;
constexpr std::uint8_t TwoBitMode = 4;
constexpr std::uint8_t TwoPlaneMode = 9;
constexpr std::uint8_t FourPlaneMode = 13;
constexpr std::uint8_t BytePixelMode = 15;
constexpr unsigned PlaneModePixels = 8;  // a plane byte holds 8 pixels
constexpr unsigned ByteBits = 8;

}  // namespace

// The members copy the old hooks and target before the body overwrites them. The hooks get this
// object as their user pointer, so it must stay at its address, and attachments to one record must
// end in the reverse order of their making.
DisplayAttachment::DisplayAttachment(DisplayRecords& records, EmulatedDisplay& display)
    : records(records), saved(records.displaySettings), savedTarget(mem::targetArea(records)) {
    for (std::size_t p = 0; p < DisplayPlaneCount; ++p) planes[p] = display.plane(p).data();
    records.displaySettings.displayPlaneHook = selectPlane;
    records.displaySettings.memoryPlaneHook = selectPlane;
    records.displaySettings.PlaneHookUser = this;
    mem::setTargetArea(records, {records.displaySettings.DisplaySegment, display.plane(0)});
}

// Puts back the hooks, their user pointer and the target only; a mode or stride set meanwhile
// stays in the record.
DisplayAttachment::~DisplayAttachment() {
    records.displaySettings.displayPlaneHook = saved.displayPlaneHook;
    records.displaySettings.memoryPlaneHook = saved.memoryPlaneHook;
    records.displaySettings.PlaneHookUser = saved.PlaneHookUser;
    mem::setTargetArea(records, savedTarget);
}

void DisplayAttachment::selectPlane(void* user, std::uint8_t plane) {
    auto& attachment = *static_cast<DisplayAttachment*>(user);
    // The remainder keeps the index inside planes: plane DisplayPlaneCount selects plane 0 again.
    mem::setTargetArea(attachment.records,
                       {attachment.records.displaySettings.DisplaySegment,
                        std::span<std::uint8_t, mem::AreaSize>(
                            attachment.planes[plane % DisplayPlaneCount], mem::AreaSize)});
}

EmulatedDisplay::EmulatedDisplay()
    : planes(std::make_unique<
             std::array<std::array<std::uint8_t, mem::AreaSize>, DisplayPlaneCount>>()) {}

std::optional<DisplayModeInfo> describeDisplayMode(unsigned mode) {
    // Tested before the narrowing cast, which would turn mode 256 into mode 0.
    if (mode >= DisplayModeCount) return std::nullopt;
    const DisplayModeFacts& facts = modeFacts(static_cast<std::uint8_t>(mode));
    return DisplayModeInfo{facts.Text, facts.PixelBits, facts.Planes};
}

// The last entry of a list is the fallback that chooseDisplayMode returns untested, so no list may
// be empty. The arrays are static, so the returned span stays valid.
std::span<const std::uint8_t> listDisplayModes(unsigned pixelBits, bool planar) {
    static constexpr std::array<std::uint8_t, 1> OneBit{OneBitMode};
    static constexpr std::array<std::uint8_t, 2> TwoBits{TwoBitMode, TwoPlaneMode};
    static constexpr std::array<std::uint8_t, 2> FourBits{FourPlaneMode, BytePixelMode};
    static constexpr std::array<std::uint8_t, 1> MoreBits{BytePixelMode};
    static constexpr std::array<std::uint8_t, 1> TwoPlanes{TwoPlaneMode};
    static constexpr std::array<std::uint8_t, 1> FourPlanes{FourPlaneMode};
    if (planar) return pixelBits <= modeFacts(TwoPlaneMode).Planes ? TwoPlanes : FourPlanes;
    if (pixelBits <= modeFacts(OneBitMode).PixelBits) return OneBit;
    if (pixelBits <= modeFacts(TwoBitMode).PixelBits) return TwoBits;
    if (pixelBits <= modeFacts(FourPlaneMode).PixelBits) return FourBits;
    return MoreBits;
}

namespace {

// Whether mode takes an image of width x lines without a better mode's help.
bool modeTakes(std::uint8_t mode, unsigned width, unsigned lines) {
    if (isPlaneMode(mode)) return width % PlaneModePixels == 0;
    const unsigned pixels = modeFacts(mode).PixelsPerByte;
    // Rounds up to whole bytes: 321 pixels at 4 to a byte take (321 + 3) / 4 = 81.
    const unsigned stride = (width + pixels - 1) / pixels;
    return !whyNotShown(mode, stride, stride, lines);
}

}  // namespace

std::uint8_t chooseDisplayMode(unsigned pixelBits, bool planar, unsigned width, unsigned lines) {
    const std::span<const std::uint8_t> modes = listDisplayModes(pixelBits, planar);
    for (const std::uint8_t mode : modes.first(modes.size() - 1)) {
        if (modeTakes(mode, width, lines)) return mode;
    }
    return modes.back();
}

unsigned displayLineBytes(std::uint8_t mode, unsigned lineBytes, bool planar) {
    if (!isPlaneMode(mode) || planar) return lineBytes;
    // At depth 4, 161 image bytes need (161 + 3) / 4 = 41 bytes in each plane.
    const unsigned depth = modeFacts(mode).PixelBits;
    return (lineBytes + depth - 1) / depth;  // 8 / depth pixels to an image byte, 8 to a plane byte
}

unsigned displayLinePixels(std::uint8_t mode, unsigned displayBytes) {
    return displayBytes * modeFacts(mode).PixelsPerByte;
}

double displayPixelAspect(std::uint8_t mode, unsigned pixelBits, bool planar) {
    // Largest first, as a smaller screen fits wherever a larger one does. The first that fits
    // gives the pixel's height over its width on a 4:3 screen: 640 x 480 gives 1.0, 320 x 200
    // gives (3 / 200) / (4 / 320) = 1.2.
    constexpr std::array<std::pair<unsigned, unsigned>, 4> Screens{
        {{640, 480}, {640, 350}, {640, 200}, {320, 200}}};
    constexpr double ScreenWidth = 4.0;
    constexpr double ScreenHeight = 3.0;
    for (const auto& [width, height] : Screens) {
        const unsigned lineBytes =
            planar ? width / PlaneModePixels : (width * pixelBits + ByteBits - 1) / ByteBits;
        const unsigned displayBytes = displayLineBytes(mode, lineBytes, planar);
        if (!whyNotShown(mode, displayBytes, displayBytes, height))
            return (ScreenHeight / height) / (ScreenWidth / width);
    }
    return 1.0;
}

std::optional<std::string> whyNotShown(std::uint8_t mode, unsigned stride, unsigned displayBytes,
                                       unsigned lines) {
    constexpr unsigned AreaBytes = mem::AreaSize;
    if (mode >= DisplayModeCount)
        return "display mode " + std::to_string(mode) + " is outside 0 to 15";
    const DisplayModeFacts& facts = modeFacts(mode);
    if (facts.Text) {
        // A cell takes two bytes, so a row of 160 bytes has 80. In a text mode displayBytes counts
        // cells and the stride is ignored.
        const unsigned cells = facts.RowBytes / 2;
        if (displayBytes > cells) {
            return "a text row of mode " + std::to_string(mode) + " has " + std::to_string(cells) +
                   " cells, the image " + std::to_string(displayBytes);
        }
        if (lines > AreaBytes / facts.RowBytes)
            return std::to_string(lines) + " text rows do not fit the 64 KiB display";
        return std::nullopt;
    }
    if (stride == 0) return "a stride of 0 gives no layout in a graphics mode";
    if (displayBytes > stride) {
        return "a line of " + std::to_string(displayBytes) +
               " display bytes does not fit a stride of " + std::to_string(stride);
    }
    // Returns before lines - 1 below could wrap.
    if (lines == 0) return std::nullopt;
    const unsigned banks = facts.Banks;
    const unsigned limit = banks == 1 ? AreaBytes : BankSize;
    // The last line's row within its bank times the stride, plus its own bytes: 200 lines in 2
    // banks at stride 80 end at 99 * 80 + 80 = 8000.
    if (static_cast<unsigned long>((lines - 1) / banks) * stride + displayBytes > limit) {
        return "the image is too large for the 64 KiB display in mode " + std::to_string(mode);
    }
    return std::nullopt;
}

}  // namespace kt9
