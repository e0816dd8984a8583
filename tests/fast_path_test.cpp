// The fast paths against the plain ones: the codec's packets, reads, writes
// and state must not depend on how callers divide the bytes among calls, and
// must be what a byte-by-byte model of the packet rules gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/errors.hpp>
#include <kt9/platform/file_trace.hpp>
#include <kt9/showsave/module_state.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/planes.hpp"
#include "tests/support/test_support.hpp"

namespace kt9 {
namespace {

using test::Bytes;
using samples::operator+;

// ---- the packet rules, one byte at a time, written apart from the codec

class ModelEncoder {
  public:
    // The encoder is in one of two states: counting a repeat, with literal empty, or gathering
    // literal bytes, at most 130 of them. A run is recognised only at its fourth equal byte, so
    // the three before it must still be in literal at that point.
    void push(std::uint8_t byte) {
        if (repeating) {
            // A repeat packet holds at most 127 copies. A 128th equal byte closes it and starts
            // again as a literal byte: 131 equal bytes give repeats of 127 and 4, but 130 give a
            // repeat of 127 and a literal packet of 3.
            if (byte == value && copies < 127) {
                ++copies;
                return;
            }
            sendRepeat();
        }
        const std::size_t n = literal.size();
        // This comes before the limit of 130 below. With 130 bytes held and the last three equal
        // to byte, the first 127 go out as one full literal packet and the run begins with 4
        // copies.
        if (n >= 3 && literal[n - 1] == byte && literal[n - 2] == byte && literal[n - 3] == byte) {
            if (n > 3) sendLiteral(n - 3);
            // The last three bytes are dropped without being sent, because copies = 4 counts them
            // together with the current byte.
            literal.clear();
            repeating = true;
            value = byte;
            copies = 4;
            return;
        }
        // One packet takes 127 bytes, but three more are held back since they may turn out to
        // begin a run. Once 127 are sent, those three stay and the new byte makes four.
        if (n == 130) {
            sendLiteral(127);
            literal.erase(literal.begin(), literal.begin() + 127);
        }
        literal.push_back(byte);
    }
    // Sends what is still held; a repeat and literal bytes are never pending together. The last
    // literal bytes are not cleared, so call this once, after the last push.
    Bytes finish() {
        if (repeating) sendRepeat();
        // Between 128 and 130 bytes need two packets: 129 bytes give one of 127 and one of 2.
        if (literal.size() > 127) {
            sendLiteral(127);
            literal.erase(literal.begin(), literal.begin() + 127);
        }
        if (!literal.empty()) sendLiteral(literal.size());
        return packets;
    }
    const std::vector<std::size_t>& packetSizes() const { return sizes; }

  private:
    // copies lies between 4 and 127 here, so the count byte is 0x84 to 0xFF. The high bit marks
    // the repeat, and the single value byte follows.
    void sendRepeat() {
        packets.push_back(static_cast<std::uint8_t>(0x80 | copies));
        packets.push_back(value);
        sizes.push_back(2);
        repeating = false;
    }
    // Copies the first count bytes out but leaves them in literal; removing them is up to the
    // caller. count must be 1 to 127: a larger one would set the high bit and read as a repeat,
    // and 0 stands for 255 zeros when decoded.
    void sendLiteral(std::size_t count) {
        packets.push_back(static_cast<std::uint8_t>(count));
        packets.insert(packets.end(), literal.begin(),
                       literal.begin() + static_cast<std::ptrdiff_t>(count));
        sizes.push_back(count + 1);
    }

    Bytes packets;
    // The length of each packet including its count byte, in the order sent. File writes are
    // compared with it.
    std::vector<std::size_t> sizes;
    Bytes literal;
    bool repeating = false;
    std::uint8_t value = 0;
    unsigned copies = 0;
};

// If sizes is given it is overwritten, not appended to; its entries add up to the length of the
// returned packets.
Bytes modelEncode(const Bytes& input, std::vector<std::size_t>* sizes = nullptr) {
    ModelEncoder model;
    for (std::uint8_t b : input) model.push(b);
    Bytes packets = model.finish();
    if (sizes != nullptr) *sizes = model.packetSizes();
    return packets;
}

// Reading: decode n bytes, or take n bytes raw (dropping what is left of a
// packet). Bytes past the stream's end are 0.
struct Step {
    bool Raw;
    std::size_t Count;
};

// The position and the rest of the current packet are kept between calls of run, so one packet can
// be spread over several steps. The stream is held by reference and must outlive the decoder.
class ModelDecoder {
  public:
    explicit ModelDecoder(const Bytes& stream) : bytes(stream) {}
    Bytes run(const Step& step) {
        Bytes out;
        // Raw bytes start at the position already reached. Inside a literal packet they are taken
        // from its remaining bytes, and the byte after them is then read as a count byte, whatever
        // it was meant to be.
        if (step.Raw) {
            for (std::size_t k = 0; k < step.Count; ++k) out.push_back(take());
            left = 0;
            return out;
        }
        while (out.size() < step.Count) {
            // A packet is opened only when another byte is wanted, so a step that ends exactly
            // with a packet leaves the next count byte unread.
            if (left == 0) {
                const std::uint8_t count = take();
                left = count & 0x7F;
                // A count of 0 means 255 zeros with no value byte, whether written 0x00 or 0x80.
                // Otherwise 0x85 0x07 gives five bytes of 7, and 0x03 is followed by three literal
                // bytes.
                repeat = (count & 0x80) != 0 || left == 0;
                value = 0;
                if (left == 0) {
                    left = 255;
                } else if (repeat) {
                    value = take();
                }
            }
            out.push_back(repeat ? value : take());
            --left;
        }
        return out;
    }
    // Reading exactly the last byte leaves position equal to the size, which is not yet the end; a
    // byte beyond it must have been asked for.
    bool ended() const { return position > bytes.size(); }

  private:
    // position moves on past the end too. A zero taken there as a count byte yields 255 zeros, so
    // decoding beyond the end asks for one stream byte per 255 bytes produced.
    std::uint8_t take() {
        const std::uint8_t b = position < bytes.size() ? bytes[position] : 0;
        ++position;
        return b;
    }

    const Bytes& bytes;
    std::size_t position = 0;
    std::size_t left = 0;
    bool repeat = false;
    std::uint8_t value = 0;
};

// ---- inputs

// Pieces of runs and of bytes from a small alphabet (which make short runs of
// their own), with lengths near the packet limits.
Bytes randomRuns(std::mt19937& random, std::size_t pieces) {
    // 127 is the longest packet, 130 the most literal bytes the model holds, and 254 two full
    // packets; the neighbours of each are here as well.
    static const std::size_t lengths[] = {1,   2,   3,   4,   5,   7,   8,   16,  17,  126, 127,
                                          128, 129, 130, 131, 132, 254, 255, 256, 257, 258, 1000};
    Bytes out;
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::size_t length = lengths[random() % std::size(lengths)];
        const unsigned kind = random() % 3;
        const auto value = static_cast<std::uint8_t>(random() % 3);
        for (std::size_t i = 0; i < length; ++i) {
            if (kind == 0) {
                out.push_back(value);
            } else if (kind == 1) {
                // With three values only, chance runs of three and four equal bytes are frequent,
                // which is where literal and repeat part ways.
                out.push_back(static_cast<std::uint8_t>(random() % 3));
            } else {
                out.push_back(static_cast<std::uint8_t>(random()));
            }
        }
    }
    return out;
}

// Call sizes of 1 byte to 64 KiB, many near the packet limits.
std::vector<std::size_t> randomCalls(std::mt19937& random, std::size_t total) {
    // 65535 is the largest size possible, because callers cast each size to 16 bits.
    static const std::size_t sizes[] = {1,   2,   3,   4,   5,   6,   7,   15,   16,   17,   126,
                                        127, 128, 129, 130, 131, 255, 256, 1024, 4096, 65535};
    std::vector<std::size_t> calls;
    for (std::size_t sum = 0; sum < total;) {
        std::size_t size =
            random() % 4 == 0 ? 1 + random() % 65535 : sizes[random() % std::size(sizes)];
        // The last size is cut so that the calls add up to exactly total. A total of 0 gives no
        // calls.
        size = std::min(size, total - sum);
        calls.push_back(size);
        sum += size;
    }
    return calls;
}

// Random packets of every kind, and long runs of full repeat packets.
Bytes randomPackets(std::mt19937& random, std::size_t count) {
    Bytes out;
    for (std::size_t p = 0; p < count; ++p) {
        const unsigned kind = random() % 9;
        if (kind == 8) {
            const auto value = static_cast<std::uint8_t>(random() % 2);
            // Up to four full repeats and a closing one of 1 to 127 copies share one value, so
            // together they decode to a single run of at most 5 * 127 = 635 bytes.
            for (std::size_t k = random() % 5; k > 0; --k) {
                out.push_back(0xFF);
                out.push_back(value);
            }
            out.push_back(static_cast<std::uint8_t>(0x81 + random() % 127));
            out.push_back(value);
        } else if (kind == 0) {
            out.push_back(random() % 2 == 0 ? 0x00 : 0x80);
        } else if (kind < 4) {
            out.push_back(static_cast<std::uint8_t>(0x81 + random() % 127));
            out.push_back(static_cast<std::uint8_t>(random()));
        } else {
            // Kind 4 gives literal packets of 125 to 127 bytes, kinds 5 to 7 lengths spread over 1
            // to 127.
            const std::size_t n = kind == 4 ? 127 - random() % 3 : 1 + random() % 127;
            out.push_back(static_cast<std::uint8_t>(n));
            for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    return out;
}

// ---- the codec's state, as far as it has meaning

struct EncoderState {
    std::uint8_t RunFlags;
    std::uint16_t BufIndex;
    Bytes Gathered;  // the packet held in StreamBuffer
    // Counted from the start of the stream: the window's base plus the offset within it.
    std::size_t Position;
    std::uint16_t WriteFailure;
    bool operator==(const EncoderState&) const = default;
};

// Only the part of StreamBuffer that belongs to the pending packet is copied: nothing at index 0,
// two bytes for a repeat (count and value), otherwise BufIndex bytes. Anything beyond that is no
// part of the state and must not make a comparison fail.
EncoderState encoderState() {
    const std::size_t held = mod.codecState.BufIndex == 0 ? 0
                             : (mod.codecState.RunFlags & RepeatPacket) != 0
                                 ? 2
                                 : mod.codecState.BufIndex;
    return {mod.codecState.RunFlags, mod.codecState.BufIndex,
            Bytes(mod.codecState.StreamBuffer.begin(),
                  mod.codecState.StreamBuffer.begin() + static_cast<std::ptrdiff_t>(held)),
            mod.codecState.MemWindow + mod.codecState.MemOffset, mod.codecState.WriteFailure};
}

struct DecoderState {
    std::uint8_t RunFlags;
    std::uint8_t CountLeft;
    std::uint8_t RepeatValue;
    std::size_t Position;
    std::uint16_t BufIndex;
    bool StreamEnded;
    bool operator==(const DecoderState&) const = default;
};

// RepeatValue counts only while a repeat packet still has bytes left. At other times 0 is put in
// its place, so a leftover value cannot make two equal states differ.
DecoderState decoderState() {
    const bool repeating =
        mod.codecState.CountLeft != 0 && (mod.codecState.RunFlags & RepeatPacket) != 0;
    return {mod.codecState.RunFlags,
            mod.codecState.CountLeft,
            repeating ? mod.codecState.RepeatValue : std::uint8_t{0},
            mod.codecState.MemWindow + mod.codecState.MemOffset,
            mod.codecState.BufIndex,
            mod.codecState.StreamEnded};
}

using Trace = std::vector<std::pair<dos::FileCall, std::uint16_t>>;

// The file service calls since the trace was last reset; only the builds
// that trace them (KT9_FILE_TRACE) see any.
Trace fileCalls() {
    Trace out;
#ifdef KT9_FILE_TRACE
    const dos::FileTrace& trace = dos::fileTrace();
    // Count is held to the capacity, so a larger count does not lead to reads past the stored
    // calls.
    for (std::size_t i = 0; i < std::min(trace.Count, dos::TraceCapacity); ++i)
        out.emplace_back(trace.Calls[i].Call, trace.Calls[i].Asked);
#endif
    return out;
}

// Called once the file is open, so that the trace holds what the codec does and not the opening.
// Without tracing it does nothing.
void resetFileCalls() {
#ifdef KT9_FILE_TRACE
    dos::resetFileTrace();
#endif
}

// The tests share the module state mod, so each helper resets it first; two runs over the same
// input then differ only in how the calls divide it.
class FastPath : public test::ModuleTest {
  protected:
    // Encodes input into an area of areaSize bytes in the calls given; the
    // state after each call is kept.
    Bytes encodeToMemory(const Bytes& input, const std::vector<std::size_t>& calls,
                         std::size_t areaSize, std::vector<EncoderState>& states) {
        resetModuleState(mod);
        // The filler 0xEE lets a test see which bytes of the area were left unwritten.
        Bytes area(areaSize, 0xEE);
        useMemoryStream(mod, area);
        std::size_t at = 0;
        for (std::size_t size : calls) {
            encodeBytes(mod, input.data() + at, static_cast<std::uint16_t>(size));
            at += size;
            states.push_back(encoderState());
        }
        flushEncoder(mod);
        // The state after the flush is added as one more entry, so states grows by calls.size() +
        // 1 and its last entry is the final state.
        states.push_back(encoderState());
        return area;
    }

    Bytes encodeToFile(const Bytes& input, const std::vector<std::size_t>& calls,
                       std::vector<std::size_t>& writes) {
        resetModuleState(mod);
        const std::string name = dir.path("encoded.bin").string();
        const Result created = dos::createFile(mod, name.c_str());
        EXPECT_TRUE(created.Ok);
        takeImageFile(mod.codecState, created.Value);
        resetCodec(mod.codecState);
        // Drops the calls made while creating the file; they would otherwise be mixed with those
        // of the encoder.
        resetFileCalls();
        std::size_t at = 0;
        for (std::size_t size : calls) {
            encodeBytes(mod, input.data() + at, static_cast<std::uint16_t>(size));
            at += size;
        }
        flushEncoder(mod);
        // The trace is read after the flush, so the last packet is included, and before closing,
        // so that closing adds nothing to it.
        for (const auto& [call, asked] : fileCalls()) {
            if (call == dos::FileCall::Write) writes.push_back(asked);
        }
        closeImageFile(mod);
        EXPECT_EQ(mod.codecState.WriteFailure, 0);
        return test::readFileBytes(name);
    }

    test::TempDir dir;
};

TEST_F(FastPath, EncodingGivesTheModelsPacketsHoweverTheBytesAreDivided) {
    // A fixed seed gives the same sequence on every run, so the round number in a failure message
    // is enough to find the input again.
    std::mt19937 random(15);
    for (int round = 0; round < 60; ++round) {
        const Bytes input = randomRuns(random, 1 + random() % 40);
        std::vector<std::size_t> sizes;
        const Bytes expected = modelEncode(input, &sizes);
        const std::vector<std::size_t> calls = randomCalls(random, input.size());

        std::vector<EncoderState> fast;
        const Bytes area = encodeToMemory(input, calls, expected.size() + 200, fast);
        EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected)
            << "round " << round;
        EXPECT_EQ(Bytes(area.begin() + static_cast<std::ptrdiff_t>(expected.size()), area.end()),
                  Bytes(200, 0xEE))
            << "nothing written past the packets, round " << round;

        // One byte a call takes the plain steps only; the state after each
        // call is the same.
        std::vector<std::size_t> bytewise(input.size(), 1);
        std::vector<EncoderState> plain;
        encodeToMemory(input, bytewise, expected.size() + 200, plain);
        std::size_t at = 0;
        for (std::size_t call = 0; call < calls.size(); ++call) {
            at += calls[call];
            // plain has one state per byte, so the state after byte number at is entry at - 1.
            // Calls of 3 and 5 bytes compare fast[0] with plain[2] and fast[1] with plain[7].
            ASSERT_EQ(fast[call], plain[at - 1]) << "round " << round << " after byte " << at;
        }
        EXPECT_EQ(fast.back(), plain.back());

        std::vector<std::size_t> writes;
        EXPECT_EQ(encodeToFile(input, calls, writes), expected) << "round " << round;
#ifdef KT9_FILE_TRACE
        // The model's sizes include the count byte: a literal packet of 127 must appear as one
        // write of 128 bytes. Splitting or joining writes fails here even if the file's contents
        // are right.
        EXPECT_EQ(writes, sizes) << "one write a packet, round " << round;
#endif
    }
}

TEST_F(FastPath, LongInputsCrossWindowsAsThePlainStepsDo) {
    std::mt19937 random(1515);
    Bytes input;
    while (input.size() < 200000) {
        const Bytes piece = randomRuns(random, 8);
        input.insert(input.end(), piece.begin(), piece.end());
    }
    const Bytes expected = modelEncode(input);
    std::vector<std::size_t> calls;
    // Calls of 65535 bytes, the most a 16-bit count can hold, with a shorter one for the rest.
    for (std::size_t at = 0; at < input.size(); at += 65535)
        calls.push_back(std::min<std::size_t>(65535, input.size() - at));
    std::vector<EncoderState> states;
    const Bytes area = encodeToMemory(input, calls, expected.size() + 16, states);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(states.back().Position, expected.size());
    // The window is the position rounded down to a multiple of 65536, and MemOffset holds the
    // remainder: a position of 150000 means window 131072 and offset 18928.
    EXPECT_EQ(mod.codecState.MemWindow, expected.size() & ~std::size_t{0xFFFF});
}

TEST_F(FastPath, AnAreaThatFillsIsWrittenAsFarAsThePlainStepsWriteIt) {
    std::mt19937 random(151515);
    for (int round = 0; round < 40; ++round) {
        const Bytes input = randomRuns(random, 1 + random() % 20);
        const Bytes expected = modelEncode(input);
        // The area is 0 to 299 bytes shorter than the packets need, but never below 0. With no
        // shortfall the packets fit exactly, and that must not count as a failure.
        const std::size_t areaSize =
            expected.size() - std::min<std::size_t>(expected.size(), random() % 300);
        std::vector<EncoderState> fast;
        // The whole input goes in as one call. It fits the 16-bit count, since 20 pieces of at
        // most 1000 bytes make 20000.
        const Bytes area = encodeToMemory(input, {input.size()}, areaSize, fast);
        // The entire area is compared, so a packet that does not fit must still be written in
        // part, up to the area's last byte.
        EXPECT_EQ(area,
                  Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(areaSize)))
            << "round " << round;
        EXPECT_EQ(fast.back().WriteFailure, areaSize < expected.size() ? error::MemoryAreaFull : 0)
            << "round " << round;
        std::vector<EncoderState> plain;
        encodeToMemory(input, std::vector<std::size_t>(input.size(), 1), areaSize, plain);
        // The state includes Position and WriteFailure, so both ways must also agree on where they
        // stand after the area has filled.
        EXPECT_EQ(fast.back(), plain.back()) << "round " << round;
    }
}

// Decoding steps, some taking raw bytes between the packets or inside one.
std::vector<Step> randomSteps(std::mt19937& random, std::size_t total) {
    std::vector<Step> steps;
    for (std::size_t size : randomCalls(random, total)) {
        steps.push_back({false, size});
        // Raw bytes come on top of total, which counts decoded bytes only.
        if (random() % 6 == 0) steps.push_back({true, 1 + random() % 9});
    }
    return steps;
}

TEST_F(FastPath, DecodingGivesTheModelsBytesAndReadsHoweverTheCallsAreDivided) {
    std::mt19937 random(1516);
    for (int round = 0; round < 60; ++round) {
        const Bytes stream = randomPackets(random, 1 + random() % 600);
        // Adds up the decoded length from the count bytes alone. 0x00, then 0x85 with its value,
        // then 0x03 with three bytes give 255 + 5 + 3 = 263 from 7 stream bytes. Raw steps shift
        // the packet boundaries, so the sum only guides how much to ask for.
        std::size_t decoded = 0;
        for (std::size_t at = 0; at < stream.size();) {
            const std::uint8_t c = stream[at];
            decoded += (c & 0x7F) == 0 ? 255 : (c & 0x7F);
            at += (c & 0x7F) == 0 ? 1 : (c & 0x80) != 0 ? 2 : 1 + c;
        }
        // A little past the end, so that the zeros there are decoded too.
        const std::vector<Step> steps = randomSteps(random, decoded + random() % 3 * 100);
        std::vector<Step> bytewise;
        for (const Step& step : steps) {
            if (step.Raw) {
                // Raw steps stay whole while a decoding step of n bytes becomes n steps of one;
                // the index arithmetic at the end of the test relies on this.
                bytewise.push_back(step);
            } else {
                bytewise.insert(bytewise.end(), step.Count, Step{false, 1});
            }
        }
        for (bool file : {false, true}) {
            // The same steps three ways: the model, our calls, one byte a call.
            const auto run = [&](const std::vector<Step>& which, std::vector<DecoderState>* states,
                                 Trace* trace) {
                resetModuleState(mod);
                Bytes area = stream;
                if (file) {
                    const std::string name = dir.write("stream.bin", stream);
                    const Result opened = dos::openFile(mod, name.c_str());
                    EXPECT_TRUE(opened.Ok);
                    takeImageFile(mod.codecState, opened.Value);
                    resetCodec(mod.codecState);
                } else {
                    useMemoryStream(mod, area);
                }
                // Placed after the opening, so that the two traces compared below hold the reads
                // of decoding alone.
                resetFileCalls();
                Bytes out;
                for (const Step& step : which) {
                    // Prefilled so that a byte the codec fails to store shows up as 0xEE instead
                    // of passing for a decoded zero.
                    Bytes piece(step.Count, 0xEE);
                    if (step.Raw) {
                        takeRawBytes(mod, piece.data(), static_cast<std::uint16_t>(step.Count));
                    } else {
                        decodeBytes(mod, piece.data(), static_cast<std::uint16_t>(step.Count));
                    }
                    out.insert(out.end(), piece.begin(), piece.end());
                    if (states != nullptr && (step.Raw || step.Count > 0))
                        states->push_back(decoderState());
                }
                if (trace != nullptr) *trace = fileCalls();
                closeImageFile(mod);
                return out;
            };
            ModelDecoder model(stream);
            Bytes expected;
            for (const Step& step : steps) {
                const Bytes piece = model.run(step);
                expected.insert(expected.end(), piece.begin(), piece.end());
            }
            std::vector<DecoderState> fast;
            std::vector<DecoderState> plain;
            Trace fastTrace;
            Trace plainTrace;
            EXPECT_EQ(run(steps, &fast, &fastTrace), expected)
                << "round " << round << (file ? " file" : " memory");
            EXPECT_EQ(run(bytewise, &plain, &plainTrace), expected) << "round " << round;
            // The file must be read with the same calls and sizes however the output is divided.
            // In builds without tracing both lists are empty and compare equal.
            EXPECT_EQ(fastTrace, plainTrace) << "the same reads, round " << round;
            // This looks at the state left by the bytewise run, the last one to use mod.
            EXPECT_EQ(mod.codecState.StreamEnded, model.ended()) << "round " << round;
            // The state after each of our calls is the one after its last byte.
            std::size_t at = 0;
            // p counts the bytewise steps used so far: one for a raw step, Count for a decoding
            // step. Steps of decode 300, raw 5, decode 2 compare fast[0], fast[1] and fast[2] with
            // plain[299], plain[300] and plain[302].
            for (std::size_t s = 0, p = 0; s < steps.size(); ++s) {
                if (!steps[s].Raw && steps[s].Count == 0) continue;
                p += steps[s].Raw ? 1 : steps[s].Count;
                ASSERT_EQ(fast[at], plain[p - 1])
                    << "round " << round << " step " << s << (file ? " file" : " memory");
                ++at;
            }
        }
    }
}

// ---- change-mask lines against a model

struct LineChange {
    Bytes Mask;
    Bytes Changed;
};

// The mask has one bit per byte of the line, highest bit first, rounded up to whole bytes: a line
// of 13 takes 2, and a change at index 10 sets 0x20 in the second. Changed gets only the new
// values, in line order. next must be at least as long as line.
LineChange modelChange(const Bytes& line, const Bytes& next) {
    LineChange change{Bytes((line.size() + 7) / 8, 0), {}};
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == next[i]) continue;
        change.Mask[i / 8] = static_cast<std::uint8_t>(change.Mask[i / 8] | (0x80 >> (i % 8)));
        change.Changed.push_back(next[i]);
    }
    return change;
}

// A line changed at random: single bytes, runs, whole groups of eight.
Bytes changedLine(std::mt19937& random, const Bytes& line) {
    Bytes next = line;
    const unsigned style = random() % 4;
    for (std::size_t i = 0; i < next.size(); ++i) {
        // Style 0 changes about a third of the bytes, style 1 every third group of eight as a
        // whole, style 2 about one byte in fifty, and style 3 all of them.
        const bool change = style == 0   ? random() % 3 == 0
                            : style == 1 ? (i / 8) % 3 == 0
                            : style == 2 ? random() % 50 == 0
                                         : true;
        // Adds 1 to 255 modulo 256, so a byte picked for change always gets a different value.
        if (change) next[i] = static_cast<std::uint8_t>(next[i] + 1 + random() % 255);
    }
    return next;
}

TEST_F(FastPath, ChangedLinesCodeAsTheModelSaysAndDecodeBack) {
    std::mt19937 random(1517);
    const std::size_t lengths[] = {1,   7,   8,   9,   15,   16,   17,   31,   127,
                                   128, 130, 255, 320, 1000, 1023, 1024, 1025, 2500};
    for (int round = 0; round < 80; ++round) {
        const std::size_t length = lengths[random() % std::size(lengths)];
        Bytes line(length);
        for (auto& b : line) b = static_cast<std::uint8_t>(random() % 3);
        const Bytes next = changedLine(random, line);
        const LineChange change = modelChange(line, next);

        Bytes area(4 * length + 64, 0xEE);
        useMemoryStream(mod, area);
        Bytes coded = line;
        Bytes gathered = next;
        // One byte more than the mask needs; it is left out of the span passed on and must still
        // be 0xEE afterwards.
        Bytes mask(change.Mask.size() + 1, 0xEE);
        encodeChangedLine(mod, coded, gathered, std::span(mask).first(change.Mask.size()));
        flushEncoder(mod);
        EXPECT_EQ(coded, next) << "round " << round;
        EXPECT_EQ(Bytes(mask.begin(), mask.end() - 1), change.Mask) << "round " << round;
        EXPECT_EQ(mask.back(), 0xEE) << "round " << round;
        // Gathering packs the changes in place. If the second and fourth bytes of {a, b, c, d}
        // changed, the result is {b, d, c, d}: two changes in front, then the old contents from
        // index 2 on.
        Bytes expectedGathered = change.Changed;
        expectedGathered.insert(expectedGathered.end(),
                                next.begin() + static_cast<std::ptrdiff_t>(change.Changed.size()),
                                next.end());
        EXPECT_EQ(gathered, expectedGathered)
            << "the changes at the front, the rest as it was; round " << round;
        // Mask and changed bytes are coded as one stream with a single flush at the end, so a
        // packet may begin in the mask and run on into the changes.
        const Bytes packets = modelEncode(change.Mask + change.Changed);
        const std::size_t written = mod.codecState.MemWindow + mod.codecState.MemOffset;
        EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(written)), packets)
            << "round " << round;

        // The stream is cut to the bytes written, so reading even one byte too many would set
        // StreamEnded.
        useMemoryStream(mod, std::span(area).first(written));
        Bytes decoded = line;
        Bytes decodedMask(change.Mask.size());
        decodeChangedLine(mod, decoded, decodedMask);
        EXPECT_EQ(decoded, next) << "round " << round;
        EXPECT_EQ(decodedMask, change.Mask);
        // The offset alone is enough here: the area is at most 4 * 2500 + 64 = 10064 bytes, well
        // inside the first window.
        EXPECT_EQ(mod.codecState.MemOffset, written)
            << "every byte taken, none more; round " << round;
        EXPECT_FALSE(mod.codecState.StreamEnded);
    }
}

TEST_F(FastPath, MaskBitsPastTheLineTakeNoBytes) {
    for (std::size_t length : {1, 5, 13, 1021}) {
        const std::size_t maskLength = (length + 7) / 8;
        // Every mask bit is set, including those past the line. At length 13 the mask has 16 bits,
        // three of them spare; if those took bytes as well, the 0x99 would be gone before the
        // final read.
        Bytes stream = modelEncode(Bytes(maskLength, 0xFF) + Bytes(length, 0x42) + Bytes{0x99});
        useMemoryStream(mod, stream);
        Bytes line(length, 0);
        Bytes mask(maskLength);
        decodeChangedLine(mod, line, mask);
        EXPECT_EQ(line, Bytes(length, 0x42)) << length;
        std::uint8_t after = 0;
        decodeBytes(mod, &after, 1);
        EXPECT_EQ(after, 0x99) << length;
    }
}

// ---- plane bytes against the pixel-by-pixel loops

// The plane modes and their planes, as the mode table gives them.
constexpr std::pair<std::uint8_t, unsigned> PlaneModes[] = {{9, 2},  {10, 4}, {11, 4},
                                                            {12, 2}, {13, 4}, {14, 4}};
// Ties three rows of the list above to the mode table, so a change to their plane counts stops the
// build instead of leaving the tests with stale numbers.
static_assert(DisplayModes[9].Planes == 2 && DisplayModes[10].Planes == 4 &&
              DisplayModes[13].Planes == 4);

struct PlaneModel {
    // One byte per plane. Writing shifts pixels in from the low end, capturing shifts them out
    // from the high end.
    std::array<std::uint8_t, 4> Lanes{};
    // Pixels still to go before the plane bytes are complete or used up; starts at 8 and goes back
    // to 8 after each.
    std::uint16_t Count = 8;
};

TEST_F(FastPath, PlaneLinesAreWrittenAsThePixelLoopsWriteThem) {
    std::mt19937 random(1518);
    for (const auto& planeMode : PlaneModes) {
        const std::uint8_t mode = planeMode.first;
        const unsigned bits = planeMode.second;
        const unsigned perByte = 8 / bits;
        resetModuleState(mod);
        test::Planes planes;
        test::useMode(mode, 50);
        // Many of these lengths end in the middle of a plane byte: 5 source bytes at 2 bits are 20
        // pixels, which is two plane bytes and 4 pixels over.
        const auto lineBytes = static_cast<std::uint16_t>(1 + random() % 41);
        beginLineOutput(mod, {false, static_cast<std::uint8_t>(bits), 30, lineBytes});
        std::array<Bytes, 4> expected;
        for (auto& plane : expected) plane.assign(mem::AreaSize, 0);
        std::vector<test::Selection> selections;
        PlaneModel model;
        std::uint16_t position = static_cast<std::uint16_t>(random() % 100);
        std::uint16_t modelPosition = position;
        for (int line = 0; line < 30; ++line) {
            Bytes source(lineBytes);
            for (auto& b : source) b = static_cast<std::uint8_t>(random());
            writeDisplayLine(mod, source, position);
            std::uint16_t store = modelPosition;
            for (std::uint8_t byte : source) {
                for (unsigned q = 0; q < perByte; ++q) {
                    // The leftmost pixel is in the highest bits. At 2 bits the byte 0xB4 gives the
                    // pixels 2, 3, 1, 0. Bit p of each then goes to plane p.
                    const unsigned pixel = (byte >> (8 - bits * (q + 1))) & ((1U << bits) - 1);
                    for (unsigned p = 0; p < model.Lanes.size() && p < bits; ++p) {
                        model.Lanes[p] =
                            static_cast<std::uint8_t>((model.Lanes[p] << 1) | ((pixel >> p) & 1));
                    }
                }
                // Neither Count nor Lanes is reset between lines, so leftover pixels become the
                // first part of the next line's first plane byte.
                model.Count = static_cast<std::uint16_t>(model.Count - perByte);
                if (model.Count != 0) continue;
                model.Count = 8;
                for (std::uint8_t p = 0; p < bits; ++p) {
                    // Each finished group of 8 pixels selects the planes in rising order, one
                    // store for each; the order is compared at the end along with the contents.
                    selections.push_back({true, p});
                    expected[p][store] = model.Lanes[p];
                }
                ++store;
            }
            // Lines lie 50 bytes apart, the value given to useMode, however many bytes the source
            // line has.
            modelPosition = static_cast<std::uint16_t>(modelPosition + 50);
            ASSERT_EQ(position, modelPosition);
            ASSERT_EQ(mod.transferState.PlaneBytes, model.Lanes)
                << "mode " << int{mode} << " line " << line;
            ASSERT_EQ(mod.transferState.TransferCount, model.Count);
        }
        for (unsigned p = 0; p < 4; ++p) {
            // Whole planes are compared, so a stray store at any offset is caught, as is one to a
            // plane that the mode does not use.
            EXPECT_TRUE(std::equal(expected[p].begin(), expected[p].end(), planes.plane(p).begin()))
                << "mode " << int{mode} << " plane " << p;
        }
        EXPECT_EQ(planes.selections, selections) << "mode " << int{mode};
    }
}

TEST_F(FastPath, PlaneBytesAreCapturedAsThePixelLoopsTakeThem) {
    std::mt19937 random(1519);
    for (const auto& planeMode : PlaneModes) {
        const std::uint8_t mode = planeMode.first;
        const unsigned bits = planeMode.second;
        const unsigned perByte = 8 / bits;
        resetModuleState(mod);
        test::Planes planes;
        for (unsigned p = 0; p < 4; ++p) {
            for (auto& b : planes.plane(p)) b = static_cast<std::uint8_t>(random());
        }
        planes.target();
        test::useMode(mode, 50);
        const auto from = static_cast<std::uint16_t>(mem::AreaSize - 1 -
                                                     random() % 200);  // wraps past the area's end
        // Set before beginByteCapture, because the first plane bytes are already fetched from this
        // position when capture begins.
        mod.transferState.CapturePosition = from;
        beginByteCapture(mod, {false, static_cast<std::uint8_t>(bits), 30, 40});
        Bytes captured;
        for (const std::size_t size : randomCalls(random, 2000)) {
            Bytes piece(size);
            captureBytes(mod, piece.data(), static_cast<std::uint16_t>(size));
            captured.insert(captured.end(), piece.begin(), piece.end());
        }
        // The model: the plane bytes at each offset, taken a pixel at a time.
        std::vector<test::Selection> selections;
        std::uint16_t at = from;
        PlaneModel model;
        // Loads one byte from each plane at the same offset, records the selections in rising
        // order, and moves on; the 16-bit cast makes the offset wrap to 0.
        const auto fetch = [&] {
            for (std::uint8_t p = 0; p < bits; ++p) {
                selections.push_back({true, p});
                model.Lanes[p] = planes.plane(p)[at];
            }
            at = static_cast<std::uint16_t>(at + 1);
        };
        // The model reads ahead: once before the first byte, then again as soon as 8 pixels are
        // used up, even if no more bytes are wanted. For 2000 bytes at 2 bits that makes 1 + 1000
        // fetches.
        fetch();
        Bytes expected;
        for (std::size_t i = 0; i < captured.size(); ++i) {
            unsigned out = 0;
            for (unsigned q = 0; q < perByte; ++q) {
                // Planes are taken from the highest down, so plane p ends up as bit p of the
                // pixel. With top bits 1 in plane 1 and 0 in plane 0 the pixel is 2.
                for (unsigned p = bits; p-- > 0;) {
                    out = (out << 1) | (model.Lanes[p] >> 7);
                    model.Lanes[p] = static_cast<std::uint8_t>(model.Lanes[p] << 1);
                }
            }
            expected.push_back(static_cast<std::uint8_t>(out));
            model.Count = static_cast<std::uint16_t>(model.Count - perByte);
            if (model.Count == 0) {
                model.Count = 8;
                fetch();
            }
        }
        EXPECT_EQ(captured, expected) << "mode " << int{mode};
        EXPECT_EQ(planes.selections, selections) << "mode " << int{mode};
        // Because of the reading ahead, this is one past the plane bytes now held, not the offset
        // of the next pixel.
        EXPECT_EQ(mod.transferState.CapturePosition, at);
        EXPECT_EQ(mem::targetArea(mod).Bytes.data(), planes.plane(0).data())
            << "the target area kept";
    }
}

// Captures in the calls given, from the same start each time.
Bytes captureInCalls(const ImageShape& shape, std::uint16_t from,
                     const std::vector<std::size_t>& calls, test::Planes& planes) {
    planes.target();
    planes.selections.clear();
    // The order matters: the state is initialised first, then the start is set, and only then does
    // capture begin from it. The final state and the selections remain for the caller to compare.
    initTransferState(mod.transferState);
    mod.transferState.CapturePosition = from;
    beginByteCapture(mod, shape);
    Bytes out;
    for (const std::size_t size : calls) {
        Bytes piece(size);
        captureBytes(mod, piece.data(), static_cast<std::uint16_t>(size));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

TEST_F(FastPath, RunsOfLinesAndPlanesAreCapturedAsByteAfterByte) {
    std::mt19937 random(1520);
    test::Planes planes;
    for (unsigned p = 0; p < 4; ++p) {
        for (auto& b : planes.plane(p)) b = static_cast<std::uint8_t>(random());
    }
    const std::uint8_t modes[] = {4, 5, 6, 7, 8, 15, 9, 13};
    for (int round = 0; round < 40; ++round) {
        const std::uint8_t mode = modes[random() % std::size(modes)];
        // A quarter of the rounds use a stride of 0; the others can be shorter or longer than the
        // line's bytes, so lines may overlap or leave gaps.
        const auto stride = static_cast<std::uint16_t>(random() % 4 == 0 ? 0 : 1 + random() % 400);
        test::useMode(mode, stride);
        // Modes from 9 up always get a planar shape here, the lower ones in about a quarter of the
        // rounds.
        const bool planar = mode >= 9 || random() % 4 == 0;
        const ImageShape shape{planar, static_cast<std::uint8_t>(planar ? 1 + random() % 4 : 8),
                               static_cast<std::uint16_t>(1 + random() % 30),
                               static_cast<std::uint16_t>(1 + random() % 300)};
        const auto from = static_cast<std::uint16_t>(
            random() % 4 == 0 ? mem::AreaSize - 1 - random() % 300 : random() % 2000);
        // total is drawn without regard to the shape, so a capture may stop within a line or go on
        // after the last line of the last plane.
        const std::size_t total = 1 + random() % 9000;
        const std::vector<std::size_t> calls = randomCalls(random, total);
        const Bytes fast = captureInCalls(shape, from, calls, planes);
        // State and selections are copied now, because the next captureInCalls resets both.
        const TransferState fastState = mod.transferState;
        const std::vector<test::Selection> fastSelections = planes.selections;
        // No separate model is used in this test; the reference is the same capture made one byte
        // per call.
        const Bytes plain = captureInCalls(shape, from, std::vector<std::size_t>(total, 1), planes);
        EXPECT_EQ(fast, plain) << "round " << round << " mode " << int{mode};
        EXPECT_EQ(fastSelections, planes.selections) << "round " << round;
        EXPECT_EQ(fastState.CapturePosition, mod.transferState.CapturePosition)
            << "round " << round;
        EXPECT_EQ(fastState.TransferCount, mod.transferState.TransferCount) << "round " << round;
        EXPECT_EQ(fastState.CurrentPlane, mod.transferState.CurrentPlane) << "round " << round;
    }
}

}  // namespace
}  // namespace kt9
