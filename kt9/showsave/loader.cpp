/*
 * Puts a loaded image on the display, either as one bitmap or block by block. showImage chooses: a
 * plain image goes straight to showBitmap, while for blocks walkBlocks drives a BlockShower, which
 * writes each block's place and size into the module's record and calls showBitmap again.
 * showBitmap checks the sizes and has walkBitmap feed the lines to a DisplaySink. The steps pass
 * their state through the Module, so the header fields must be set before showBitmap runs.
 */
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/bitmap_walker.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/showsave/loader.hpp>

namespace kt9 {

namespace {

// Reads LineBytes as it stands, so showBitmap must work it out first.
ImageShape currentShape(const HeaderRecord& record) {
    return {isPlanar(record), record.Header.PixelBits, record.Header.FileLines.get(),
            record.LineBytes.get()};
}

// Lays each line out on the display from the bitmap's start: a text image's
// characters, then its attributes one byte on; a planar image's planes in
// turn, each selected before its first line.
class DisplaySink {
  public:
    explicit DisplaySink(Module& m) : m(m) {}
    void beginRun(unsigned run) {
        const bool text = isTextMode(m.displaySettings.DisplayMode);
        // Each run starts again from the image's start. With a start of 160, text characters begin
        // at 160 and attributes at 161, while planes all begin at 160.
        position = static_cast<std::uint16_t>(m.ImageStartOffset + (text ? run : 0));
        // Run 0 selects nothing here, so the first plane must be in force before the walk starts.
        if (text || run == 0) return;
        m.transferState.CurrentPlane = static_cast<std::uint8_t>(run);
        selectPlane(m, m.transferState.CurrentPlane);
    }
    void takeLine(std::span<const std::uint8_t> line) { writeDisplayLine(m, line, position); }

  private:
    Module& m;
    std::uint16_t position = 0;
};

}  // namespace

Result showBitmap(Module& m) {
    HeaderRecord& record = m.headerRecord;
    const std::uint8_t mode = m.displaySettings.DisplayMode;
    if (mode >= DisplayModeCount) return failure(error::BadDisplayMode);
    if (isTextMode(mode)) {
        // Characters and attributes are separate runs, so a text line of 80 columns is 80 bytes in
        // each.
        record.LineBytes = record.Header.LinePixels;
    } else {
        computeLineBytes(record);
    }
    if (record.LineBytes.get() > MaxLineBytes) return failure(error::LineTooLong);
    const bool noPlanes = !isTextMode(mode) && isPlanar(record) && record.Header.PixelBits == 0;
    // An empty image counts as shown, and its bitmap is not walked; a line that is too long has
    // already failed above, even with no lines to show.
    if (record.LineBytes.get() == 0 || record.Header.FileLines.get() == 0 || noPlanes)
        return success();
    beginLineOutput(m, currentShape(record));
    const bool text = isTextMode(mode);
    const StoredBitmap bitmap{text, record.LineBytes.get(), record.Header.FileLines.get(),
                              countStoredRuns(text, isPlanar(record), record.Header.PixelBits)};
    DisplaySink sink(m);
    return walkBitmap(m, bitmap, record.lineBuffer(), record.ChangeMask, sink);
}

namespace {

// Each block shown where it lies, as a bitmap of its own size.
class BlockShower {
  public:
    explicit BlockShower(Module& m) : m(m) {}
    // Gives the bytes the block decodes to, leaving the header untouched: 4 runs of 80 bytes over
    // 200 lines make 64000. The product is taken in 64 bits because the sizes alone can fill 32.
    std::uint64_t blockWork(const BlockSubHeader& block) {
        const HeaderRecord& record = m.headerRecord;
        const bool text = isTextMode(m.displaySettings.DisplayMode);
        const std::uint64_t lineBytes =
            text ? block.HorSize.get() : countLineBytes(record, block.HorSize.get());
        const std::uint64_t runs = countStoredRuns(text, isPlanar(record), record.Header.PixelBits);
        return runs * lineBytes * block.VerSize.get();
    }
    Result showBlock(const BlockSubHeader& block) {
        m.ImageStartOffset =
            displayOffset(m.displaySettings, block.HorPos.get(), block.VerPos.get());
        // showBitmap takes its size from the header, so the block's size stands in for the image's
        // until showImage puts that back.
        m.headerRecord.Header.LinePixels = block.HorSize;
        m.headerRecord.Header.FileLines = block.VerSize;
        return showBitmap(m);
    }

  private:
    Module& m;
};

}  // namespace

Result showImage(Module& m, std::uint64_t blockWorkLimit) {
    HeaderRecord& record = m.headerRecord;
    // Checked before the walk as well, since blockWork and showBlock use the mode before
    // showBitmap can refuse it.
    if (m.displaySettings.DisplayMode >= DisplayModeCount) return failure(error::BadDisplayMode);
    m.ImageStartOffset = 0;
    if (record.PaletteInfo.BitmapBlks == 0) return showBitmap(m);
    const Le16 linePixels = record.Header.LinePixels;
    const Le16 fileLines = record.Header.FileLines;
    BlockShower shower(m);
    // The result is held so that the image's own size is restored after a failed walk too.
    // LineBytes and ImageStartOffset are not restored here.
    const Result shown = walkBlocks(m, record.BlockHeader, blockWorkLimit, shower);
    record.Header.LinePixels = linePixels;
    record.Header.FileLines = fileLines;
    return shown;
}

}  // namespace kt9
