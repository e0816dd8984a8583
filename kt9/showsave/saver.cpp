#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/showsave/saver.hpp>

namespace kt9 {
namespace {

HeaderRecord& record = headerRecord;

constexpr std::uint8_t MaxPaletteBits = 8;  // 256 entries fill PaletteData
constexpr std::uint32_t MaxField = 0xFFFF;

// The lines the bitmap stores: both passes of a text image, every plane of a
// planar graphics image.
std::uint32_t storedLines() {
    const std::uint32_t lines = record.Header.FileLines.get();
    if (isTextMode(displaySettings.DisplayMode)) return 2 * lines;
    return isPlanar(record) ? lines * record.Header.PixelBits : lines;
}

std::uint16_t paletteBytes() {
    switch (paletteKind(record)) {
        case PaletteKindSixteen:
            return SixteenPaletteSize;
        case PaletteKindByDepth:
            return static_cast<std::uint16_t>(3u << record.Header.PixelBits);
        default:
            return 0;
    }
}

// The code of the first field that keeps the description from being written,
// or 0 when a file can hold it.
std::uint16_t whyNotWritable(std::span<const std::uint8_t> newTag) {
    const std::uint16_t lineBytes = computeLineBytes();
    if (lineBytes == 0 || lineBytes > MaxLineBytes) return error::LineLengthNotWritable;
    if (record.Header.FileLines.get() == 0) return error::NoLinesNotWritable;
    // A text image is read back with lines of LinePixels bytes: lines of any
    // other length would make a file no reader can show.
    if (isTextMode(displaySettings.DisplayMode) && lineBytes != record.Header.LinePixels.get())
        return error::TextLineNotWritable;
    if (!isTextMode(displaySettings.DisplayMode) && isPlanar(record) &&
        record.Header.PixelBits == 0)
        return error::NoPlanesNotWritable;
    if (paletteKind(record) == PaletteKindByDepth && record.Header.PixelBits > MaxPaletteBits)
        return error::PaletteNotWritable;
    if (storedLines() > MaxField) return error::FieldOverflow;
    if (!newTag.empty()) {
        if (newTag.size() < TagRecordSize) return error::NewTagShort;
        const std::uint16_t tagLength = loadLe16(newTag.data());
        if (tagLength > newTag.size()) return error::NewTagShort;
    }
    return 0;
}

// Writes count bytes of the header parts; a failure is kept like the codec's.
void writeHeaderPart(const void* bytes, std::uint16_t count) {
    if (count == 0 || codecState.WriteFailure != 0) return;
    const Result put = dos::writeFile(codecState.FileHandle, bytes, count);
    if (!put.Ok) {
        codecState.WriteFailure = put.Code;
    } else if (put.Value != count) {
        codecState.WriteFailure = error::DiskFull;
    }
}

void saveTextLines(std::uint32_t lines, std::uint16_t lineBytes) {
    std::uint8_t* const line = record.lineBuffer().data();
    for (std::uint32_t n = 0; n < lines && codecState.WriteFailure == 0; ++n) {
        captureBytes(line, lineBytes);
        encodeBytes(line, lineBytes);
    }
}

// The first line in full, every further one as a change mask and the bytes
// that differ from the line before.
void saveGraphicsLines(std::uint32_t lines, std::uint16_t lineBytes) {
    std::uint8_t* const line = record.lineBuffer().data();
    std::uint8_t* const changed = record.changedBytes().data();
    captureBytes(line, lineBytes);
    encodeBytes(line, lineBytes);
    for (std::uint32_t n = 1; n < lines && codecState.WriteFailure == 0; ++n) {
        captureBytes(changed, lineBytes);
        encodeChangedLine(record.lineBuffer().first(lineBytes),
                          record.changedBytes().first(lineBytes), record.ChangeMask);
    }
}

}  // namespace

Result saveImage(const char* name, std::span<const std::uint8_t> newTag, mem::MemoryArea area) {
    if (displaySettings.DisplayMode >= DisplayModeCount) return failure(error::BadDisplayMode);
    if (const std::uint16_t why = whyNotWritable(newTag)) return failure(why);
    TagRecord tag{};
    if (!newTag.empty()) std::memcpy(&tag, newTag.data(), sizeof tag);
    const std::uint16_t tagLength = tag.TagLength.get();

    record.Header.Id = Signature;
    record.Header.Version = FormatVersion;
    record.PaletteInfo.BitmapBlks = 0;
    const std::uint16_t kept = mergeTag(newTag.empty() ? nullptr : &tag);
    if (std::uint32_t{ImageHeaderSize} + tagLength + kept > MaxField)
        return failure(error::FieldOverflow);

    const Result created = dos::createFile(name);
    if (!created.Ok) return failure(created.Code);
    takeImageFile(created.Value);
    writeHeaderPart(&record.Header, ImageHeaderSize);
    if (!newTag.empty()) writeHeaderPart(newTag.data(), tagLength);
    writeHeaderPart(record.TagArea.data(), kept);
    writeHeaderPart(&record.PaletteInfo, sizeof(PaletteInfo));
    writeHeaderPart(record.PaletteData.data(), paletteBytes());

    resetCodec();
    const std::uint16_t lineBytes = computeLineBytes();
    const ImageShape shape{isPlanar(record), record.Header.PixelBits, record.Header.FileLines.get(),
                           lineBytes};
    mem::setTargetArea(area);
    transferState.CapturePosition = 0;
    beginByteCapture(shape);
    if (isTextMode(displaySettings.DisplayMode)) {
        saveTextLines(storedLines(), lineBytes);
    } else {
        saveGraphicsLines(storedLines(), lineBytes);
    }
    flushEncoder();
    closeImageFile();
    if (codecState.WriteFailure != 0) return failure(codecState.WriteFailure);
    return success();
}

}  // namespace kt9
