// The one walk over a bitmap's stored lines and a block list's blocks, for
// every reader of them: the display path lays each line out on the display,
// the picture path unpacks it into pixels. The lines are decoded in the same
// calls whoever walks them.
#pragma once

#include <cstdint>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/errors.hpp>
#include <limits>
#include <span>

namespace kt9 {

// How one bitmap is stored: text lines in full in two runs (characters, then
// attributes), or graphics lines in one run a plane, the first line in full
// and every further one as a change to the line before.
struct StoredBitmap {
    bool Text;
    std::uint16_t LineBytes;
    std::uint16_t Lines;  // of one run
    unsigned Runs;        // text: 2; graphics: the planes
};

// Decodes the bitmap from the stream into line (LineBytes long), handing
// sink.beginRun(k) the start of each run and sink.takeLine(line) each line.
// Fails with FileEndsEarly when the stream ends inside it; the lines before
// have been handed on.
template <class Sink>
Result walkBitmap(CodecRecords& codec, const StoredBitmap& bitmap, std::span<std::uint8_t> line,
                  std::span<std::uint8_t> mask, Sink& sink) {
    line = line.first(bitmap.LineBytes);
    for (unsigned run = 0; run < bitmap.Runs; ++run) {
        sink.beginRun(run);
        for (unsigned y = 0; y < bitmap.Lines; ++y) {
            if (bitmap.Text || (run == 0 && y == 0)) {
                decodeBytes(codec, line.data(), bitmap.LineBytes);
            } else {
                decodeChangedLine(codec, line, mask);
            }
            if (codec.codecState.StreamEnded) return failure(error::FileEndsEarly);
            sink.takeLine(std::span<const std::uint8_t>(line));
        }
    }
    return success();
}

// Blocks may lie anywhere, beyond the picture too, and each is decoded to
// find the next: the bytes they decode to together are held to this many a
// pixel of the pixel limit, so that a short file of zero runs cannot claim
// endless work.
inline constexpr std::uint64_t BlockWorkPerPixel = 2;
inline constexpr std::uint64_t UnboundedWork = std::numeric_limits<std::uint64_t>::max();

// Takes each block's sub-header out of the stream into block and hands it
// to eachBlock.showBlock(block) (which gives a Result), until the closing
// sub-header (HorSize 0). Fails with FileEndsEarly where the stream ends in
// or before a sub-header, with BlockWorkTooLarge before a block whose bytes
// (eachBlock.blockWork(block)) would take the blocks' bytes beyond
// workLimit, and as a block fails.
template <class EachBlock>
Result walkBlocks(CodecRecords& codec, BlockSubHeader& block, std::uint64_t workLimit,
                  EachBlock& eachBlock) {
    std::uint64_t work = 0;
    for (;;) {
        takeRawBytes(codec, reinterpret_cast<std::uint8_t*>(&block), sizeof(BlockSubHeader));
        if (codec.codecState.StreamEnded) return failure(error::FileEndsEarly);
        if (block.HorSize.get() == 0) return success();
        const std::uint64_t bytes = eachBlock.blockWork(block);
        work = bytes > workLimit - work ? UnboundedWork : work + bytes;
        if (work > workLimit) return failure(error::BlockWorkTooLarge);
        if (const Result shown = eachBlock.showBlock(block); !shown.Ok) return shown;
    }
}

}  // namespace kt9
