// The file service calls the codec and the header reader make, as the
// platform's trace records them. The trace is a test seam, compiled into the
// platform only with KT9_FILE_TRACE (the debug and sanitizer presets), and so
// are these tests.
#include <gtest/gtest.h>

#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/file_trace.hpp>
#include <string>
#include <utility>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using dos::FileCall;
using dos::FileTrace;
using dos::fileTrace;
using dos::resetFileTrace;
using samples::operator+;
using test::Bytes;
using test::hex;

// Each test opens or creates a file, lets the codec or header reader work on it, and then compares
// the recorded calls with the exact sizes expected. The trace holds only what happened since the
// last resetFileTrace, so where that reset stands decides which calls a test sees.
class FileCalls : public test::DescribedFiles {
  protected:
    // Opens a file of the given bytes as the stream, as the header reader
    // leaves it, and starts the trace afresh.
    void openStream(const Bytes& bytes) {
        const Result opened = dos::openFile(mod, dir.write("stream.bin", bytes).c_str());
        ASSERT_TRUE(opened.Ok);
        takeImageFile(mod.codecState, opened.Value);
        resetCodec(mod.codecState);
        // The reset comes last so that the open is not counted: a test's first recorded read is
        // the first one the codec itself makes.
        resetFileTrace();
    }

    // The sizes asked and delivered of the reads made since openStream.
    static std::vector<std::pair<int, int>> reads() {
        std::vector<std::pair<int, int>> out;
        const FileTrace& trace = fileTrace();
        for (std::size_t i = 0; i < trace.Count; ++i) {
            if (trace.Calls[i].Call == FileCall::Read)
                out.emplace_back(trace.Calls[i].Asked, trace.Calls[i].Done);
        }
        return out;
    }

    // Each byte holds its own position modulo 256, so a value read back shows where in the file it
    // came from; position 256 holds 0 again.
    static Bytes numbered(std::size_t count) {
        Bytes out(count);
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i);
        return out;
    }

    using Reads = std::vector<std::pair<int, int>>;
    Bytes area;
};

TEST_F(FileCalls, ReadsOneBlockOf128BytesAtTheFirstAndThe129thByte) {
    openStream(numbered(300));
    for (int i = 1; i <= 128; ++i) {
        EXPECT_EQ(nextStreamByte(mod), static_cast<std::uint8_t>(i - 1));
        // The count stays at 1 through i = 128: using up the block does not fetch the next one.
        // Only the request for the 129th byte does, and that byte has the value 128.
        EXPECT_EQ(reads().size(), 1u) << i;
    }
    EXPECT_EQ(nextStreamByte(mod), 128);
    EXPECT_EQ(reads(), (Reads{{128, 128}, {128, 128}}));
}

TEST_F(FileCalls, AStreamOf200BytesAtTheEndOfTheFileTakesTwoReads) {
    area = numbered(200);
    useMemoryStream(mod, area);
    // 200 bytes of literal packets that decode to 196 bytes.
    Bytes packets = hex("7F") + Bytes(area.begin(), area.begin() + 127) + hex("45") +
                    Bytes(area.begin(), area.begin() + 69);
    // The first packet is the count 7F and 127 literals, 128 bytes that exactly fill one block.
    // The second is the count 45 (69) and 69 literals, 70 bytes more.
    ASSERT_EQ(packets.size(), 198u);
    // The packet 82 07 is a run of two 7s. It brings the file to 200 bytes, and the decoded length
    // to 127 + 69 + 2 = 198.
    packets = packets + hex("82 07");
    openStream(packets);
    Bytes out(198);
    decodeBytes(mod, out.data(), 198);
    // The second read asks for a whole block and gets the 72 bytes that remain. Such a short read
    // does not end the stream; StreamEnded is set only when a byte is wanted after the last one,
    // and that byte decodes as 0.
    EXPECT_EQ(reads(), (Reads{{128, 128}, {128, 72}}));
    EXPECT_EQ(out[196], 7);
    EXPECT_FALSE(mod.codecState.StreamEnded);
    decodeBytes(mod, out.data(), 1);  // one past the end
    EXPECT_TRUE(mod.codecState.StreamEnded);
    EXPECT_EQ(out[0], 0);
}

// Raw bytes come first from what is left of the current block, and the rest by a read of just the
// missing size. From index 125, bytes 125 to 127 come from the block and 5 more from a read, which
// leaves BufIndex at 0 and byte 133 next.
TEST_F(FileCalls, TakeRawBytesAtEachReadAheadPosition) {
    struct Case {
        std::uint16_t bufIndex;
        Reads readsAfter;  // beyond the first block's read
        std::uint16_t bufIndexAfter;
        std::uint8_t firstTaken;
        std::uint8_t nextByte;
    };
    const Case cases[] = {
        {0, {{8, 8}, {128, 128}}, 0, 0, 8},       {100, {}, 108, 100, 108},
        {120, {{128, 128}}, 128, 120, 128},       {125, {{5, 5}, {128, 128}}, 0, 125, 133},
        {128, {{8, 8}, {128, 128}}, 0, 128, 136},
    };
    for (const Case& c : cases) {
        resetModuleState(mod);
        openStream(numbered(512));
        Reads expected = c.readsAfter;
        // At index 0 no block has been loaded yet, so the initial 128-byte read is expected only
        // when bytes are consumed first.
        if (c.bufIndex != 0) {
            for (std::uint16_t i = 0; i < c.bufIndex; ++i) nextStreamByte(mod);
            expected.insert(expected.begin(), {128, 128});
        }
        std::uint8_t header[8] = {};
        takeRawBytes(mod, header, 8);
        EXPECT_EQ(header[0], c.firstTaken) << c.bufIndex;
        EXPECT_EQ(header[7], static_cast<std::uint8_t>(c.firstTaken + 7)) << c.bufIndex;
        EXPECT_EQ(mod.codecState.BufIndex, c.bufIndexAfter) << c.bufIndex;
        EXPECT_EQ(mod.codecState.CountLeft, 0);
        // This byte must be taken before the reads are compared, because the expected lists
        // include the refill it causes. From index 120, takeRawBytes just empties the block (index
        // 128), and the second block is loaded here.
        EXPECT_EQ(nextStreamByte(mod), c.nextByte) << c.bufIndex;
        EXPECT_EQ(reads(), expected) << c.bufIndex;
        closeImageFile(mod);
    }
}

TEST_F(FileCalls, EveryPacketIsOneWrite) {
    const std::string name = dir.path("out.bin").string();
    const Result created = dos::createFile(mod, name.c_str());
    ASSERT_TRUE(created.Ok);
    takeImageFile(mod.codecState, created.Value);
    resetCodec(mod.codecState);
    resetFileTrace();
    const Bytes input = hex("41 42 42 42 42 43");
    encodeBytes(mod, input.data(), 6);
    // The flush has to come before the close, while the file can still take a packet the encoder
    // holds back.
    flushEncoder(mod);
    closeImageFile(mod);
    const FileTrace& trace = fileTrace();
    ASSERT_EQ(trace.Count, 4u);
    EXPECT_EQ(trace.Calls[0].Asked, 2);
    EXPECT_EQ(trace.Calls[1].Asked, 2);
    EXPECT_EQ(trace.Calls[2].Asked, 2);
    // A lone 41 becomes 01 41, the four 42s become the run 84 42, and the final 43 becomes 01 43:
    // three packets of two bytes, matching the three sizes above.
    EXPECT_EQ(test::readFileBytes(name), hex("01 41 84 42 01 43"));
    EXPECT_EQ(mod.codecState.WriteFailure, 0);
}

TEST_F(FileCalls, TheFirstReadAfterTheLeadTakesHeaderAndTagsInOneRead) {
    samples::FileSpec described = test::describedImage();
    described.PaletteType = 0x02;
    described.PixelBits = 2;  // 12 palette bytes
    described.Palette = Bytes(12, 5);
    described.TagArea = samples::tagRecord("ABCD", {1, 2, 3});
    resetFileTrace();
    ASSERT_TRUE(readImageHeader(mod, write(described).c_str()).Ok);
    const FileTrace& trace = fileTrace();
    // Only the first five calls are pinned down; the reader may make more after the palette.
    ASSERT_GE(trace.Count, 5u);
    EXPECT_EQ(trace.Calls[1].Asked, 6);
    // The tag area's 9 bytes are asked for together with the 10 before them, so a separate read
    // for the tags would fail here.
    EXPECT_EQ(trace.Calls[2].Asked, 10 + 9);
    EXPECT_EQ(trace.Calls[3].Asked, 2);
    EXPECT_EQ(trace.Calls[4].Asked, 12);
}

}  // namespace
}  // namespace kt9
