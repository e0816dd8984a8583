/*
 * Checks a run-length codec in both directions against tables of hand-written packets, then with
 * random data, file streams and memory areas larger than 64 KiB. The Codec fixture points the
 * module at its own byte vector, pushes data through encodeBytes and flushEncoder or pulls it
 * through decodeBytes, and divides the work into calls of chosen sizes, because the codec state
 * must carry over from call to call. A stream has to be set before the first call, and an encoder
 * has to be flushed before its output is read. MemOffset, MemWindow, CountLeft, StreamEnded and
 * WriteFailure in the shared codecState show where each step left the stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/errors.hpp>
#include <random>
#include <string>
#include <vector>

#include "samples/file_builder.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using test::Bytes;
using test::hex;

Bytes repeated(std::uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

// Both ends are included. The counter is wider than a byte, so a last of FF would still end the
// loop instead of wrapping to 0.
Bytes counting(std::uint8_t first, std::uint8_t last) {
    Bytes out;
    for (unsigned b = first; b <= last; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

using samples::operator+;

// The memory stream works directly on area, so area must keep its size and place while a stream is
// in use. Both helpers set the stream anew, which lets a test decode right after encoding.
class Codec : public test::ModuleTest {
  protected:
    // Encodes input into the memory area in calls of the sizes given (cycled), then flushes.
    Bytes encode(const Bytes& input, const std::vector<std::size_t>& callSizes) {
        // Twice the input is enough: the worst growth is a lone byte, which becomes two (41 gives
        // 01 41). The filler EE makes unwritten bytes easy to tell from output.
        area.assign(input.size() * 2 + 16, 0xEE);
        useMemoryStream(mod, area);
        std::size_t at = 0;
        // The list of sizes must not be empty and must hold at least one size above zero, or the
        // loop would not advance. A size of 0 is passed on as a real call, to show that an empty
        // call changes nothing.
        for (std::size_t call = 0; at < input.size(); ++call) {
            const std::size_t size =
                std::min(callSizes[call % callSizes.size()], input.size() - at);
            encodeBytes(mod, input.data() + at, static_cast<std::uint16_t>(size));
            at += size;
        }
        // The last packet may still be gathering, since the encoder cannot know that a run or
        // literal has ended until more input or a flush comes.
        flushEncoder(mod);
        EXPECT_EQ(mod.codecState.WriteFailure, 0);
        return Bytes(area.begin(),
                     area.begin() + static_cast<std::ptrdiff_t>(mod.codecState.MemOffset));
    }

    // Decodes count bytes from stream in calls of the sizes given (cycled);
    // each call must leave every byte beyond its own alone.
    Bytes decode(const Bytes& stream, std::size_t count,
                 const std::vector<std::size_t>& callSizes) {
        // Callers may pass the result of encode, which is a copy, so replacing area here does not
        // disturb it.
        area = stream;
        useMemoryStream(mod, area);
        Bytes out(count, 0xEE);
        std::size_t at = 0;
        for (std::size_t call = 0; at < count; ++call) {
            const std::size_t size = std::min(callSizes[call % callSizes.size()], count - at);
            decodeBytes(mod, out.data() + at, static_cast<std::uint16_t>(size));
            at += size;
            // Checks the bytes after the current call only; they still hold the EE from the start,
            // as later calls have not reached them. A repeat longer than the call must be cut at
            // its end.
            const bool beyondUntouched =
                std::all_of(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(),
                            [](std::uint8_t b) { return b == 0xEE; });
            EXPECT_TRUE(beyondUntouched)
                << "a call of " << size << " bytes wrote past them, at " << at;
        }
        return out;
    }

    Bytes area;
};

struct EncodingCase {
    Bytes input;
    Bytes packets;
};

// The literal packet of the 127 counting bytes 00 .. 7E.
const Bytes literal7E = hex("7F") + counting(0x00, 0x7E);

// A count byte with the high bit set repeats one value, otherwise that many literal bytes follow;
// both hold at most 127. Only runs of 4 or more become repeats, so 130 equal bytes give FF 55 and
// a literal of the 3 left over, while 131 leave 4 and give FF 55, 84 55. For 300, 127 + 127 leave
// 46, which is 2E, hence AE. literal7E must be defined above this table, as both are built at
// start-up in order of definition.
const EncodingCase encodingTable[] = {
    {{}, {}},
    {hex("41"), hex("01 41")},
    {hex("41 42 43"), hex("03 41 42 43")},
    {hex("41 41 41"), hex("03 41 41 41")},
    {hex("41 41 41 41"), hex("84 41")},
    {hex("41 41 41 42"), hex("04 41 41 41 42")},
    {hex("41 41 41 41 42"), hex("84 41, 01 42")},
    {hex("41 42 42 42 42 43"), hex("01 41, 84 42, 01 43")},
    {hex("41 42 43 44 44 44 44 44 45 46"), hex("03 41 42 43, 85 44, 02 45 46")},
    {hex("41 41 41 41 42 42 42 42"), hex("84 41, 84 42")},
    {repeated(0x55, 127), hex("FF 55")},
    {repeated(0x55, 128), hex("FF 55, 01 55")},
    {repeated(0x55, 130), hex("FF 55, 03 55 55 55")},
    {repeated(0x55, 131), hex("FF 55, 84 55")},
    {repeated(0x00, 255), hex("FF 00, FF 00, 01 00")},
    {repeated(0x00, 258), hex("FF 00, FF 00, 84 00")},
    {repeated(0x55, 300), hex("FF 55, FF 55, AE 55")},
    {counting(0x00, 0x7E), literal7E},
    {counting(0x00, 0x7F), literal7E + hex("01 7F")},
    {counting(0x00, 0x81), literal7E + hex("03 7F 80 81")},
    {counting(0x00, 0x82), literal7E + hex("04 7F 80 81 82")},
    {counting(0x00, 0x7D) + repeated(0x99, 4), hex("7E") + counting(0x00, 0x7D) + hex("84 99")},
    {counting(0x00, 0x7E) + repeated(0x99, 4), literal7E + hex("84 99")},
    {counting(0x00, 0x81) + repeated(0x99, 4), literal7E + hex("03 7F 80 81 84 99")},
};

TEST_F(Codec, EncodesEachRowOfTheTableHoweverTheInputIsDivided) {
    // The packets must depend on the bytes alone, not on the calls. The divisions take the input
    // whole, byte by byte, with empty calls between, and with sizes at or next to the 127-byte
    // limit.
    const std::vector<std::vector<std::size_t>> divisions = {
        {65535}, {1}, {0, 1, 0, 2}, {3, 0, 127}, {2, 5, 128, 1}};
    for (const EncodingCase& row : encodingTable) {
        for (const auto& division : divisions) {
            EXPECT_EQ(encode(row.input, division), row.packets)
                << "row of " << row.input.size() << " bytes, first call size " << division[0];
        }
    }
}

// An empty call with a null pointer must be accepted, and the flush must not emit a packet with a
// count of 0, which the decoder would read as 255 zeros.
TEST_F(Codec, FlushWithNothingGatheredWritesNothing) {
    area.assign(8, 0xEE);
    useMemoryStream(mod, area);
    encodeBytes(mod, nullptr, 0);
    flushEncoder(mod);
    EXPECT_EQ(mod.codecState.MemOffset, 0);
    EXPECT_EQ(mod.codecState.MemWindow, 0u);
    EXPECT_EQ(area, Bytes(8, 0xEE));
}

struct DecodingCase {
    Bytes packets;
    Bytes decoded;
    std::vector<std::size_t> callSizes;  // cycled
};

// Holds streams that the encoder would not write too, such as a repeat of one (81 41). A count of
// 0 stands for 255 zero bytes, so FF 00 80 00 01 41 gives 127 + 255 + 255 = 637 zeros and then 41.
// Call sizes such as 254 and 4 end a call exactly between two packets, others in the middle of
// one.
const DecodingCase decodingTable[] = {
    {hex("00 02 41 42"), repeated(0, 255) + hex("41 42"), {65535}},
    {hex("81 41 01 42"), hex("41 42"), {65535}},
    {hex("03 41 42 43 84 58"), hex("41 42 43 58 58"), {65535}},
    {hex("01 41 84 42 01 43"), hex("41 42 42 42 42 43"), {2, 3, 1}},
    {hex("01 41 84 42 01 43"), hex("41 42 42 42 42 43"), {1}},
    // Full repeat packets next to each other: only those of one value join.
    {hex("FF 00 FF 01 84 01"), repeated(0, 127) + repeated(1, 131), {258}},
    {hex("FF 01 FF 01 84 01"), repeated(1, 258), {258}},
    {hex("FF 01 FF 01 84 01"), repeated(1, 258), {254, 4}},
    {hex("FF 01 FF 01 FF 01"), repeated(1, 381), {200}},
    {hex("FF 01 FF 01 FF 01 FF 02"), repeated(1, 381) + repeated(2, 127), {255, 256, 257}},
    // A zero run (count byte 00 or 80) takes no value byte, also after FF 00.
    {hex("FF 00 80 03 41 42 43"), repeated(0, 382) + hex("41 42 43"), {385}},
    {hex("FF 00 00 03 41 42 43"), repeated(0, 382) + hex("41 42 43"), {385}},
    {hex("FF 00 80 00 01 41"), repeated(0, 637) + hex("41"), {65535}},
    {hex("FF 00 80 00 01 41"), repeated(0, 637) + hex("41"), {300, 255}},
    {hex("80 FF 00 81 00 02 41 42"), repeated(0, 383) + hex("41 42"), {1000}},
};

TEST_F(Codec, DecodesEachRowOfTheTable) {
    for (const DecodingCase& row : decodingTable) {
        EXPECT_EQ(decode(row.packets, row.decoded.size(), row.callSizes), row.decoded)
            << "packets of " << row.packets.size() << " bytes, first call size "
            << row.callSizes[0];
        // Holds for rows that stop inside a repeat as well: the count and value bytes are taken
        // when the repeat begins, not when it is used up.
        EXPECT_EQ(mod.codecState.MemOffset, row.packets.size()) << "every packet byte taken";
        EXPECT_FALSE(mod.codecState.StreamEnded);
    }
}

// Of the 255 zeros that 80 stands for, 3 are handed out and 252 stay in CountLeft for the next
// call.
TEST_F(Codec, AZeroRunTakesNoValueByteAndStaysPending) {
    EXPECT_EQ(decode(hex("80 41"), 3, {65535}), hex("00 00 00"));
    EXPECT_EQ(mod.codecState.MemOffset, 1);  // the 41 was not taken
    EXPECT_EQ(mod.codecState.CountLeft, 252);
}

// The packet 84 58 gives two bytes to each call. The second call is served from the state alone,
// so the offset stays at 6, and StreamEnded stays false although no stream bytes are left.
TEST_F(Codec, ARepeatGoesOnInTheNextCall) {
    EXPECT_EQ(decode(hex("03 41 42 43 84 58"), 5, {65535}), hex("41 42 43 58 58"));
    EXPECT_EQ(mod.codecState.MemOffset, 6);
    Bytes more(2);
    decodeBytes(mod, more.data(), 2);
    EXPECT_EQ(more, hex("58 58"));
    EXPECT_EQ(mod.codecState.MemOffset, 6);
    EXPECT_FALSE(mod.codecState.StreamEnded);
}

TEST_F(Codec, RoundTripsRandomRunsAndLiteralsOfEveryBoundaryLength) {
    std::mt19937 random(20261221);
    // The lengths lie around the places where packets change: 4, the shortest repeat; 127, the
    // longest packet; 254, two full packets; and 258, two full packets with a shortest repeat
    // after them.
    const std::size_t boundaries[] = {1,   2,   3,   4,   5,   126, 127, 128,
                                      129, 130, 131, 254, 255, 256, 257, 258};
    for (int round = 0; round < 300; ++round) {
        Bytes input;
        const int pieces = 1 + static_cast<int>(random() % 12);
        for (int p = 0; p < pieces; ++p) {
            const std::size_t length = boundaries[random() % std::size(boundaries)];
            if (random() % 2 == 0) {
                // Few distinct values are used here and in the literals, so neighbouring pieces
                // often join into longer runs, and literals contain short runs by chance.
                input = input + repeated(static_cast<std::uint8_t>(random() % 3), length);
            } else {
                for (std::size_t i = 0; i < length; ++i)
                    input.push_back(static_cast<std::uint8_t>(random() % 4));
            }
        }
        // The middle size may be 0, but the first and last are at least 1, so encode always gets
        // on. The fixed seed makes a failing round repeatable.
        const std::vector<std::size_t> calls = {1 + random() % 300, random() % 4, 1 + random() % 9};
        const Bytes packets = encode(input, calls);
        EXPECT_EQ(decode(packets, input.size(),
                         {1 + random() % 600, 1 + random() % 3, 250 + random() % 20}),
                  input)
            << "round " << round;
        EXPECT_FALSE(mod.codecState.StreamEnded);
        EXPECT_EQ(mod.codecState.MemOffset, packets.size()) << "decoding used every packet byte";
    }
}

class FileStream : public Codec {
  protected:
    // Opens a file of the given bytes as the stream, as the header reader leaves it.
    void openStream(const Bytes& bytes) {
        const std::string name = dir.write("stream.bin", bytes);
        const Result opened = dos::openFile(mod, name.c_str());
        ASSERT_TRUE(opened.Ok);
        takeImageFile(mod.codecState, opened.Value);
        resetCodec(mod.codecState);
    }

    test::TempDir dir;
};

// After 3 of the 5 bytes of 85 33, two are still owed. Had the raw read left them pending, the
// next decode would give 33 33 instead of starting at the packet 02 AA BB.
TEST_F(FileStream, TakeRawBytesDropsAnUnfinishedRepeat) {
    openStream(hex("85 33 01 02 03 04 05 06 07 08 02 AA BB"));
    std::uint8_t out[3] = {};
    decodeBytes(mod, out, 3);
    EXPECT_EQ(out[2], 0x33);
    std::uint8_t header[8] = {};
    takeRawBytes(mod, header, 8);
    EXPECT_EQ(header[0], 1);
    EXPECT_EQ(header[7], 8);
    decodeBytes(mod, out, 2);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xBB);
}

TEST_F(FileStream, TakeRawBytesPastTheEndGivesZerosAndMarksTheEnd) {
    openStream(hex("01 02 03"));
    // Filled with EE first, so that the five zeros after the three real bytes must have been
    // written by the call.
    std::uint8_t header[8];
    std::memset(header, 0xEE, sizeof header);
    takeRawBytes(mod, header, 8);
    EXPECT_EQ(Bytes(header, header + 8), hex("01 02 03 00 00 00 00 00"));
    EXPECT_TRUE(mod.codecState.StreamEnded);
}

// On Linux, /dev/full opens normally but fails each write for lack of space. The result is checked
// only after closing, by which time anything buffered has had to be written.
TEST_F(FileStream, AFullDiskIsRecorded) {
    const Result full = dos::createFile(mod, "/dev/full");
    ASSERT_TRUE(full.Ok);
    takeImageFile(mod.codecState, full.Value);
    resetCodec(mod.codecState);
    const Bytes input = hex("41 42 42 42 42 43");
    encodeBytes(mod, input.data(), 6);
    flushEncoder(mod);
    closeImageFile(mod);
    EXPECT_EQ(mod.codecState.WriteFailure, error::DiskFull);
}

// Lays packet out in StreamBuffer and sends it, as the encoder does.
void emitPacket(const Bytes& packet) {
    // The packet must fit StreamBuffer, as nothing here checks its length.
    std::copy(packet.begin(), packet.end(), mod.codecState.StreamBuffer.begin());
    emitPacketBuffer(mod, static_cast<std::uint16_t>(packet.size()));
}

// Bytes of alternating 0 and 1, which the encoder writes as literal packets:
// 511 packets of 127 bytes and one of 125 make 65,534 bytes of stream.
Bytes alternating(std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i % 2);
    return out;
}
// This is 65,022 input bytes, which still fits the 16-bit size of one call. The stream is larger
// by the 512 count bytes: 65,022 + 512 = 65,534.
constexpr std::size_t BytesFilling65534 = 511 * 127 + 125;

TEST_F(Codec, TheMemoryStreamCrosses64KiBBoundaries) {
    area.assign(3 * MemWindowSize, 0xEE);
    useMemoryStream(mod, area);
    const Bytes input = alternating(BytesFilling65534);
    encodeBytes(mod, input.data(), static_cast<std::uint16_t>(input.size()));
    flushEncoder(mod);
    EXPECT_EQ(mod.codecState.MemOffset, 65534);
    EXPECT_EQ(mod.codecState.MemWindow, 0u);
    // Four bytes from offset 65,534 put two at the end of the first window and two at the start of
    // the next, so the offset becomes 2 and the window moves up by one.
    emitPacket(hex("03 41 42 43"));
    EXPECT_EQ(mod.codecState.MemOffset, 2);
    EXPECT_EQ(mod.codecState.MemWindow, MemWindowSize);
    EXPECT_EQ(Bytes(area.begin() + 65534, area.begin() + 65539), hex("03 41 42 43 EE"));

    // Reading the area back from its start gives the same bytes in order.
    useMemoryStream(mod, area);
    Bytes decoded(input.size() + 3);
    decodeBytes(mod, decoded.data(), static_cast<std::uint16_t>(decoded.size()));
    EXPECT_EQ(decoded, input + hex("41 42 43"));
    EXPECT_EQ(mod.codecState.MemWindow, MemWindowSize);
    EXPECT_EQ(mod.codecState.MemOffset, 2);
}

// 65,534 + 2 is exactly the window size. The offset must become 0 with the window already moved
// on, so that the next packet lands at 65,536 and not over the start of the area.
TEST_F(Codec, APacketEndingAtAWindowsEndLeavesOffsetZero) {
    area.assign(2 * MemWindowSize, 0xEE);
    useMemoryStream(mod, area);
    const Bytes input = alternating(BytesFilling65534);
    encodeBytes(mod, input.data(), static_cast<std::uint16_t>(input.size()));
    flushEncoder(mod);
    emitPacket(hex("01 41"));
    EXPECT_EQ(mod.codecState.MemOffset, 0);
    EXPECT_EQ(mod.codecState.MemWindow, MemWindowSize);
    emitPacket(hex("01 42"));
    EXPECT_EQ(area[65536], 0x01);
    EXPECT_EQ(area[65537], 0x42);
    EXPECT_EQ(mod.codecState.MemOffset, 2);
}

TEST_F(Codec, TheMemoryStreamNeverLeavesItsArea) {
    area.assign(3, 0x05);
    useMemoryStream(mod, area);
    std::uint8_t out[8];
    decodeBytes(mod, out, 8);  // 05 05 05: a packet of 5 literal bytes, two of them past the end
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 0);
    EXPECT_TRUE(mod.codecState.StreamEnded);

    // Sets the stream back to the start of the same three bytes. The packet 03 01 02 03 needs
    // four, so the first three are stored, the last is dropped and the failure is recorded.
    useMemoryStream(mod, area);
    const Bytes input = hex("01 02 03");
    encodeBytes(mod, input.data(), 3);
    flushEncoder(mod);
    EXPECT_EQ(area, hex("03 01 02"));
    EXPECT_EQ(mod.codecState.WriteFailure, error::MemoryAreaFull);
}

}  // namespace
}  // namespace kt9
