// The display path: files shown on, and saved from, the emulated display
// through the module's loader and saver.
#include <kt9/codec/codec_state.hpp>
#include <kt9/display.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/attachment.hpp>
#include <kt9/picture/file_io.hpp>
#include <kt9/picture/header.hpp>
#include <kt9/picture/session.hpp>
#include <kt9/platform/errors.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>
#include <string>

namespace kt9 {
namespace {

constexpr unsigned ByteBits = 8;
// The stride is kept in 16 bits, where 65536 would become 0, so a larger one is refused rather
// than cut.
constexpr unsigned MaxStride = 0xFFFF;

// The value of pixel (x, y) in the current graphics mode's layout.
unsigned readDisplayPixel(const DisplaySettings& settings, const EmulatedDisplay& display,
                          std::uint16_t x, std::uint16_t y) {
    const DisplayModeFacts& facts = modeFacts(settings.DisplayMode);
    const std::uint16_t at = displayOffset(settings, x, y);
    if (facts.Planes == 1) {
        // The leftmost pixel sits in the highest bits: with 2 bits a pixel and 4 pixels a byte, x
        // = 5 is the second pixel of its byte, so the shift is 8 - 2 * 2 = 4.
        const unsigned shift = ByteBits - facts.PixelBits * (x % facts.PixelsPerByte + 1);
        return (display.plane(0)[at] >> shift) & ((1u << facts.PixelBits) - 1);
    }
    // Each plane gives one bit, plane p becoming bit p of the value: x = 10 reads bit 7 - 2 = 5 of
    // the byte at the same offset in each plane.
    const unsigned bit = ByteBits - 1 - x % ByteBits;
    unsigned value = 0;
    for (unsigned p = 0; p < facts.Planes; ++p) value |= ((display.plane(p)[at] >> bit) & 1u) << p;
    return value;
}

// Lays the image of the record out in the mode and stride asked for or chosen.
std::error_code layImage(Module& m, const DisplayOptions& options, DisplayLayout& layout) {
    // On failure layout.Why holds the reason, and the fields worked out so far stay filled in. The
    // mode and stride go into the record's settings too, since displayOffset works from those when
    // the display is read back.
    HeaderRecord& headerRecord = m.headerRecord;
    DisplaySettings& displaySettings = m.displaySettings;
    const ImageHeader& header = headerRecord.Header;
    const bool planar = isPlanar(headerRecord);
    // Must come before the cast to 8 bits below, which would let mode 256 through as 0.
    if (options.Mode && *options.Mode >= DisplayModeCount) {
        layout.Why = "display mode " + std::to_string(*options.Mode) + " is outside 0 to 15";
        return makeError(error::BadDisplayMode);
    }
    // Planes beyond the display's count would wrap round in selectPlane and land on the first
    // ones.
    if (planar && header.PixelBits > DisplayPlaneCount) {
        layout.Why = "a planar image of " + std::to_string(header.PixelBits) +
                     " planes; the display has " + std::to_string(DisplayPlaneCount);
        return makeError(error::TooLargeForDisplay);
    }
    const unsigned width = header.LinePixels.get();
    layout.Lines = header.FileLines.get();
    layout.Mode =
        static_cast<std::uint8_t>(options.Mode.value_or(detail::defaultDisplayMode(headerRecord)));
    displaySettings.DisplayMode = layout.Mode;
    const bool text = isTextMode(layout.Mode);
    // A text line is counted in cells, which is also what whyNotShown compares DisplayBytes with
    // in a text mode.
    const unsigned lineBytes = text ? width : countLineBytes(headerRecord);
    layout.DisplayBytes = displayLineBytes(layout.Mode, lineBytes, planar);
    layout.Width = text ? width : displayLinePixels(layout.Mode, layout.DisplayBytes);
    // Whole bytes can hold padding pixels: 321 pixels at 4 to a byte fill 81 bytes, which is 324
    // pixels. From PaletteKindByDepth up the width is cut back to the header's; below it the whole
    // bytes count.
    if (!text && paletteKind(headerRecord) >= PaletteKindByDepth)
        layout.Width = std::min(layout.Width, width);
    // Graphics lines are packed by default. A text mode can do with 0, as whyNotShown does not
    // look at the stride there.
    const unsigned stride = options.Stride.value_or(text ? 0 : layout.DisplayBytes);
    if (stride > MaxStride) {
        layout.Why = "a stride above " + std::to_string(MaxStride);
        return makeError(error::TooLargeForDisplay);
    }
    layout.Stride = static_cast<std::uint16_t>(stride);
    displaySettings.LineStride = layout.Stride;
    if (auto why = whyNotShown(layout.Mode, layout.Stride, layout.DisplayBytes, layout.Lines)) {
        layout.Why = std::move(*why);
        return makeError(error::TooLargeForDisplay);
    }
    return {};
}

// What the display shows of the image, read back through the mode's layout.
void readShown(const DisplaySettings& settings, const EmulatedDisplay& display,
               const DisplayLayout& layout, Picture& shown) {
    shown.Width = layout.Width;
    shown.Height = layout.Lines;
    shown.Text = isTextMode(layout.Mode);
    const DisplayModeFacts& facts = modeFacts(layout.Mode);
    // The depth is the mode's, which can differ from the file's, and the result is not planar
    // because readDisplayPixel has already joined the planes into one value.
    shown.Bits = facts.PixelBits;
    shown.Planar = false;
    for (unsigned y = 0; y < layout.Lines; ++y) {
        for (unsigned x = 0; x < layout.Width; ++x) {
            const auto column = static_cast<std::uint16_t>(x);
            const auto row = static_cast<std::uint16_t>(y);
            if (shown.Text) {
                // The cast on at + 1 below wraps offset 0xFFFF to 0, where 65536 would lie past
                // the end of the plane.
                const std::uint16_t at = displayOffset(settings, column, row);
                shown.Cells.push_back(
                    {display.plane(0)[at], display.plane(0)[static_cast<std::uint16_t>(at + 1)]});
            } else {
                shown.Pixels.push_back(
                    static_cast<std::uint8_t>(readDisplayPixel(settings, display, column, row)));
            }
        }
    }
}

// The module's saver writes into bytes through a file in memory.
std::error_code saveToBytes(Module& m, std::span<const std::uint8_t> newTag,
                            EmulatedDisplay& display, std::vector<std::uint8_t>& bytes) {
    // Must come before the save, which is handed the target area as the attachment has just set
    // it: plane 0.
    const DisplayAttachment attachment(m, display);
    const Result saved = saveImageToBytes(m, bytes, newTag, mem::targetArea(m));
    if (!saved.Ok) {
        // Whatever the saver wrote before it failed is dropped, so the caller never gets part of a
        // file.
        bytes.clear();
        return makeError(saved.Code);
    }
    return {};
}

// The first tag as the saver's new tag, the others into TagArea as the tags it keeps.
void prepareTags(HeaderRecord& headerRecord, const std::vector<Tag>& tags,
                 std::vector<std::uint8_t>& newTag) {
    // Cleared first, so that no older bytes follow the kept tags.
    headerRecord.TagArea.fill(0);
    std::vector<std::uint8_t> kept;
    // Of three tags, the first goes to newTag, the second and third to kept. The copy below has no
    // length check of its own, so the kept records must fit TagArea.
    for (std::size_t i = 0; i < tags.size(); ++i)
        detail::appendTagRecord(tags[i], i == 0 ? newTag : kept);
    std::copy(kept.begin(), kept.end(), headerRecord.TagArea.begin());
}

std::error_code showFile(const detail::Source& source, EmulatedDisplay& display,
                         const DisplayOptions& options, DisplayLayout& layout, Picture& shown) {
    // readShown appends to shown, and a failure on the way must not leave the results of an
    // earlier show.
    shown = Picture{};
    layout = DisplayLayout{};
    const detail::ModuleSession session(display);
    Module& m = session.record();
    if (const std::error_code failed = detail::readHeader(m, source)) return failed;
    // The tag area is the loader's line buffer: take the tags first.
    const HeaderRecord& headerRecord = m.headerRecord;
    shown.Tags = detail::headerTags(headerRecord);
    shown.Palette = detail::headerPalette(headerRecord);
    shown.PaletteKind = paletteKind(headerRecord);
    const ImageHeader& header = headerRecord.Header;
    shown.Size = {header.HorSize.get(), header.VerSize.get(), header.SizeUnits};
    if (const std::error_code failed = layImage(m, options, layout)) return failed;
    // Attached only once the layout is accepted. Being declared after session, it is destroyed
    // first, so the hooks are put back while the session still exists.
    const DisplayAttachment attachment(m, display);
    // A block list's work is bounded as a load's is, by the default pixel limit.
    const Result result = showImage(m, BlockWorkPerPixel * DefaultMaxPixels);
    // A failure here leaves the header's tags, palette and size in shown, but no pixels or cells.
    if (!result.Ok) return makeError(result.Code);
    readShown(m.displaySettings, display, layout, shown);
    return {};
}

}  // namespace

std::error_code show(const std::filesystem::path& path, EmulatedDisplay& display,
                     const DisplayOptions& options, DisplayLayout& layout, Picture& shown) {
    return showFile(path, display, options, layout, shown);
}

std::error_code show(std::span<const std::uint8_t> bytes, EmulatedDisplay& display,
                     const DisplayOptions& options, DisplayLayout& layout, Picture& shown) {
    return showFile(bytes, display, options, layout, shown);
}

// Fills a fresh session's record from image, then has the saver read the display. Nothing touches
// bytes until saveToBytes, so an earlier refusal leaves them as they were.
std::error_code saveDisplay(EmulatedDisplay& display, const DisplayImage& image,
                            std::vector<std::uint8_t>& bytes) {
    if (const std::error_code failed = detail::checkTags(image.Tags)) return failed;
    // Bounds the copy into the record's palette data below; shorter data is accepted and leaves
    // the remaining bytes there alone.
    if (image.PaletteData.size() > PaletteDataSize) return makeError(error::PaletteNotWritable);
    {
        const detail::ModuleSession session(display);
        Module& m = session.record();
        HeaderRecord& headerRecord = m.headerRecord;
        DisplaySettings& displaySettings = m.displaySettings;
        ImageHeader& header = headerRecord.Header;
        header.PixelBits = image.PixelBits;
        header.LinePixels.set(image.LinePixels);
        header.FileLines.set(image.FileLines);
        header.HorSize.set(image.Size.Horizontal);
        header.VerSize.set(image.Size.Vertical);
        header.SizeUnits = image.Size.Units;
        headerRecord.PaletteInfo.PaletteType = image.PaletteType;
        std::copy(image.PaletteData.begin(), image.PaletteData.end(),
                  headerRecord.PaletteData.begin());
        // Has to pass before the mode is used to look anything up.
        if (image.Mode >= DisplayModeCount) return makeError(error::BadDisplayMode);
        displaySettings.DisplayMode = image.Mode;
        displaySettings.LineStride = image.Stride;
        const bool text = isTextMode(image.Mode);
        // countLineBytes works from the record, so the header fields above must be set by now.
        const unsigned lineBytes = text ? image.LinePixels : countLineBytes(headerRecord);
        const unsigned displayBytes =
            displayLineBytes(image.Mode, lineBytes, isPlanar(headerRecord));
        // Only the code goes back to the caller; the reason's text is dropped, as there is no
        // layout to carry it.
        if (whyNotShown(image.Mode, image.Stride, displayBytes, image.FileLines))
            return makeError(error::TooLargeForDisplay);
        std::vector<std::uint8_t> newTag;
        prepareTags(headerRecord, image.Tags, newTag);
        return saveToBytes(m, newTag, display, bytes);
    }
}

std::error_code saveDisplay(const std::filesystem::path& path, EmulatedDisplay& display,
                            const DisplayImage& image) {
    // The whole file is built in memory first, so a save that fails there never touches the file
    // at path.
    std::vector<std::uint8_t> bytes;
    if (const std::error_code failed = saveDisplay(display, image, bytes)) return failed;
    return detail::replaceFile(path, bytes);
}

}  // namespace kt9
