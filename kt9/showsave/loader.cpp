#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/showsave/loader.hpp>

namespace kt9 {

namespace {

bool streamEnded(const Module& m) {
    return m.codecState.StreamEnded;
}

ImageShape currentShape(const HeaderRecord& record) {
    return {isPlanar(record), record.Header.PixelBits, record.Header.FileLines.get(),
            record.LineBytes.get()};
}

// Every line stored in full: the characters, then the attributes one byte on.
Result showTextBitmap(Module& m) {
    HeaderRecord& record = m.headerRecord;
    const std::uint16_t lineBytes = record.LineBytes.get();
    const std::uint16_t lines = record.Header.FileLines.get();
    for (std::uint16_t pass = 0; pass < 2; ++pass) {
        std::uint16_t position = static_cast<std::uint16_t>(m.ImageStartOffset + pass);
        for (std::uint16_t n = 0; n < lines; ++n) {
            decodeBytes(m, record.lineBuffer().data(), lineBytes);
            if (streamEnded(m)) return failure(error::FileEndsEarly);
            writeDisplayLine(m, record.lineBuffer(), position);
        }
    }
    return success();
}

// One run of lines, plane after plane; the first line of each plane after the
// first is coded against the last line of the plane before.
Result showGraphicsBitmap(Module& m) {
    HeaderRecord& record = m.headerRecord;
    const std::uint16_t lineBytes = record.LineBytes.get();
    const std::uint16_t lines = record.Header.FileLines.get();
    decodeBytes(m, record.lineBuffer().data(), lineBytes);
    if (streamEnded(m)) return failure(error::FileEndsEarly);
    std::uint16_t position = m.ImageStartOffset;
    writeDisplayLine(m, record.lineBuffer(), position);
    std::uint16_t left = static_cast<std::uint16_t>(lines - 1);
    for (;;) {
        for (; left > 0; --left) {
            decodeChangedLine(m, record.lineBuffer().first(lineBytes), record.ChangeMask);
            if (streamEnded(m)) return failure(error::FileEndsEarly);
            writeDisplayLine(m, record.lineBuffer(), position);
        }
        if (!isPlanar(record)) return success();
        const auto next = static_cast<std::uint8_t>(m.transferState.CurrentPlane + 1);
        if (next == record.Header.PixelBits) return success();
        m.transferState.CurrentPlane = next;
        selectPlane(m, next);
        position = m.ImageStartOffset;
        left = lines;
    }
}

}  // namespace

Result showBitmap(Module& m) {
    HeaderRecord& record = m.headerRecord;
    const std::uint8_t mode = m.displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) return failure(error::BadDisplayMode);
    if (isTextMode(mode)) {
        record.LineBytes = record.Header.LinePixels;
    } else {
        computeLineBytes(record);
    }
    if (record.LineBytes.get() > MaxLineBytes) return failure(error::LineTooLong);
    const bool noPlanes = !isTextMode(mode) && isPlanar(record) && record.Header.PixelBits == 0;
    if (record.LineBytes.get() == 0 || record.Header.FileLines.get() == 0 || noPlanes)
        return success();
    beginLineOutput(m, currentShape(record));
    return isTextMode(mode) ? showTextBitmap(m) : showGraphicsBitmap(m);
}

Result showImage(Module& m) {
    HeaderRecord& record = m.headerRecord;
    if (m.displaySettings.DisplayMode >= DisplayModeCount) return failure(error::BadDisplayMode);
    m.ImageStartOffset = 0;
    if (record.PaletteInfo.BitmapBlks == 0) return showBitmap(m);
    const Le16 linePixels = record.Header.LinePixels;
    const Le16 fileLines = record.Header.FileLines;
    Result shown = success();
    for (;;) {
        takeRawBytes(m, reinterpret_cast<std::uint8_t*>(&record.BlockHeader),
                     sizeof(BlockSubHeader));
        if (streamEnded(m)) {
            shown = failure(error::FileEndsEarly);
            break;
        }
        const BlockSubHeader& block = record.BlockHeader;
        if (block.HorSize.get() == 0) break;
        m.ImageStartOffset =
            displayOffset(m.displaySettings, block.HorPos.get(), block.VerPos.get());
        record.Header.LinePixels = block.HorSize;
        record.Header.FileLines = block.VerSize;
        shown = showBitmap(m);
        if (!shown.Ok) break;
    }
    record.Header.LinePixels = linePixels;
    record.Header.FileLines = fileLines;
    return shown;
}

}  // namespace kt9
