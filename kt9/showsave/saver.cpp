#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/showsave/saver.hpp>

namespace kt9 {
namespace {

constexpr std::uint32_t MaxField = 0xFFFF;

// The lines the bitmap stores: both passes of a text image, every plane of a
// planar graphics image.
std::uint32_t storedLines(const Module& m) {
    const HeaderRecord& record = m.headerRecord;
    return countStoredRuns(isTextMode(m.displaySettings.DisplayMode), isPlanar(record),
                           record.Header.PixelBits) *
           std::uint32_t{record.Header.FileLines.get()};
}

// The code of the first field that keeps the description from being written,
// or 0 when a file can hold it.
std::uint16_t whyNotSaved(const Module& m, std::span<const std::uint8_t> newTag) {
    if (const std::uint16_t why =
            whyNotWritable(m.headerRecord, isTextMode(m.displaySettings.DisplayMode)))
        return why;
    if (!newTag.empty()) {
        if (newTag.size() < TagRecordSize) return error::NewTagShort;
        const std::uint16_t tagLength = loadLe16(newTag.data());
        if (tagLength > newTag.size()) return error::NewTagShort;
    }
    return 0;
}

// Writes count bytes of the header parts; a failure is kept like the codec's.
void writeHeaderPart(CodecRecords& codec, const void* bytes, std::uint16_t count) {
    CodecState& codecState = codec.codecState;
    if (count == 0 || codecState.WriteFailure != 0) return;
    const Result put = dos::writeFile(codec, codecState.FileHandle, bytes, count);
    if (!put.Ok) {
        codecState.WriteFailure = put.Code;
    } else if (put.Value != count) {
        codecState.WriteFailure = error::DiskFull;
    }
}

void saveTextLines(Module& m, std::uint32_t lines, std::uint16_t lineBytes) {
    std::uint8_t* const line = m.headerRecord.lineBuffer().data();
    for (std::uint32_t n = 0; n < lines && m.codecState.WriteFailure == 0; ++n) {
        captureBytes(m, line, lineBytes);
        encodeBytes(m, line, lineBytes);
    }
}

// The first line in full, every further one as a change mask and the bytes
// that differ from the line before.
void saveGraphicsLines(Module& m, std::uint32_t lines, std::uint16_t lineBytes) {
    HeaderRecord& record = m.headerRecord;
    std::uint8_t* const line = record.lineBuffer().data();
    std::uint8_t* const changed = record.changedBytes().data();
    captureBytes(m, line, lineBytes);
    encodeBytes(m, line, lineBytes);
    for (std::uint32_t n = 1; n < lines && m.codecState.WriteFailure == 0; ++n) {
        captureBytes(m, changed, lineBytes);
        encodeChangedLine(m, record.lineBuffer().first(lineBytes),
                          record.changedBytes().first(lineBytes), record.ChangeMask);
    }
}

// The checks before anything is written and the tag merge; gives the new
// tag's record and the bytes of TagArea kept behind it.
Result prepareSave(Module& m, std::span<const std::uint8_t> newTag, TagRecord& tag,
                   std::uint16_t& kept) {
    HeaderRecord& record = m.headerRecord;
    if (m.displaySettings.DisplayMode >= DisplayModeCount) return failure(error::BadDisplayMode);
    if (const std::uint16_t why = whyNotSaved(m, newTag)) return failure(why);
    tag = TagRecord{};
    if (!newTag.empty()) std::memcpy(&tag, newTag.data(), sizeof tag);
    const std::uint16_t tagLength = tag.TagLength.get();

    record.Header.Id = Signature;
    record.Header.Version = FormatVersion;
    record.PaletteInfo.BitmapBlks = 0;
    kept = mergeTag(record, newTag.empty() ? nullptr : &tag);
    if (std::uint32_t{ImageHeaderSize} + tagLength + kept > MaxField)
        return failure(error::FieldOverflow);
    return success();
}

// Writes the image to the file just created, whose handle is handle, and closes it.
Result writeImage(Module& m, std::uint16_t handle, std::span<const std::uint8_t> newTag,
                  const TagRecord& tag, std::uint16_t kept, mem::MemoryArea area) {
    HeaderRecord& record = m.headerRecord;
    takeImageFile(m.codecState, handle);
    writeHeaderPart(m, &record.Header, ImageHeaderSize);
    if (!newTag.empty()) writeHeaderPart(m, newTag.data(), tag.TagLength.get());
    writeHeaderPart(m, record.TagArea.data(), kept);
    writeHeaderPart(m, &record.PaletteInfo, sizeof(PaletteInfo));
    writeHeaderPart(m, record.PaletteData.data(),
                    static_cast<std::uint16_t>(
                        countPaletteBytes(paletteKind(record), record.Header.PixelBits)));

    resetCodec(m.codecState);
    const std::uint16_t lineBytes = computeLineBytes(record);
    const ImageShape shape{isPlanar(record), record.Header.PixelBits, record.Header.FileLines.get(),
                           lineBytes};
    mem::setTargetArea(m, area);
    m.transferState.CapturePosition = 0;
    beginByteCapture(m, shape);
    if (isTextMode(m.displaySettings.DisplayMode)) {
        saveTextLines(m, storedLines(m), lineBytes);
    } else {
        saveGraphicsLines(m, storedLines(m), lineBytes);
    }
    flushEncoder(m);
    closeImageFile(m);
    if (m.codecState.WriteFailure != 0) return failure(m.codecState.WriteFailure);
    return success();
}

// Both targets check the tag first, so a refused save never creates its target.
template <typename CreateTarget>
Result saveThrough(Module& m, std::span<const std::uint8_t> newTag, mem::MemoryArea area,
                   CreateTarget createTarget) {
    TagRecord tag{};
    std::uint16_t kept = 0;
    if (const Result prepared = prepareSave(m, newTag, tag, kept); !prepared.Ok) return prepared;
    const Result created = createTarget();
    if (!created.Ok) return failure(created.Code);
    return writeImage(m, created.Value, newTag, tag, kept, area);
}

}  // namespace

Result saveImage(Module& m, const char* name, std::span<const std::uint8_t> newTag,
                 mem::MemoryArea area) {
    return saveThrough(m, newTag, area, [&] { return dos::createFile(m, name); });
}

Result saveImageToBytes(Module& m, std::vector<std::uint8_t>& bytes,
                        std::span<const std::uint8_t> newTag, mem::MemoryArea area) {
    return saveThrough(m, newTag, area, [&] { return dos::createMemoryFile(m, bytes); });
}

}  // namespace kt9
