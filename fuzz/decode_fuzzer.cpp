// Decoding arbitrary packet streams in calls of arbitrary sizes, with
// sub-headers taken raw between them, from a file or from a memory area: the
// codec must give the bytes the reference decoder gives, write nothing beyond
// what it is asked for, and stand where the reference stands after every call
// (stream position, end of stream, the packet under way).
// Input: a byte choosing the source, 16 bytes of call sizes (0xFF takes 8 raw
// bytes), then the stream.
#include <array>
#include <cstring>
#include <vector>

#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/platform/dos.hpp>
#include "fuzz/harness.hpp"
#include "fuzz/reference_decoder.hpp"

namespace {

constexpr std::size_t ControlBytes = 17;
constexpr std::uint8_t RawCall = 0xFF;
constexpr std::uint16_t RawBytes = 8;
// Work per input: 16 KiB decoded is twice the longest input, so a stream of
// literals is decoded to its end and past it; zero runs (255 bytes from one
// stream byte) would otherwise blow an input up to 2 MiB of output.
constexpr std::size_t DecodeLimit = 0x4000;
constexpr std::size_t Guard = 32;  // bytes behind each call's output that must stay untouched
constexpr std::uint8_t GuardByte = 0xA5;
constexpr std::size_t MaxCall = 4096;
std::array<std::uint8_t, MaxCall + Guard> out;

[[noreturn]] void finding(const char* what) { kt9::fuzz::finding("decode", what); }

// The file source's position: the bytes all reads delivered, less what the
// read-ahead block holds that was not taken yet.
class FilePosition {
public:
    KT9_FUZZ_HARNESS std::size_t now() {
        const kt9::dos::FileTrace& trace = kt9::dos::fileTrace();
        for (std::size_t i = 0; i < trace.Count; ++i) {
            if (trace.Calls[i].Call == kt9::dos::FileCall::Read) delivered += trace.Calls[i].Done;
        }
        kt9::dos::resetFileTrace();
        const kt9::CodecState& state = kt9::codecState;
        if (state.BufIndex == 0) return delivered;
        return delivered - state.BufFilled + state.BufIndex;
    }

private:
    std::size_t delivered = 0;
};

// The reference takes the same call; the two must agree.
KT9_FUZZ_HARNESS void checkCall(bool raw, std::uint16_t n, kt9::fuzz::ReferenceDecoder& reference, std::size_t position) {
    static std::array<std::uint8_t, MaxCall> expected;
    if (raw) {
        reference.takeRaw(expected.data(), n);
    } else {
        reference.decode(expected.data(), n);
    }
    const kt9::CodecState& state = kt9::codecState;
    if (std::memcmp(out.data(), expected.data(), n) != 0) finding("the bytes differ from the reference decoder's");
    for (std::size_t i = n; i < n + Guard; ++i) {
        if (out[i] != GuardByte) finding("a byte beyond the call's output was written");
    }
    if (state.StreamEnded != reference.ended()) finding("the end of the stream is not where the reference finds it");
    if (state.StreamEnded) return;
    if (position != reference.position()) finding("the stream does not stand where the reference stands");
    if (state.CountLeft != reference.pending()) finding("the packet under way is not the reference's");
    if (state.CountLeft > 0 && ((state.RunFlags & kt9::RepeatPacket) != 0) != reference.repeating()) finding("the kind of packet differs");
    if (reference.repeating() && state.RepeatValue != reference.repeatValue()) finding("the repeated value differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    if (size < ControlBytes) return 0;
    kt9::resetModuleState();
    const bool fromFile = (data[0] & 1) != 0;
    std::vector<std::uint8_t> stream(data + ControlBytes, data + size);  // exactly the stream: reads past it fault
    if (fromFile) {
        file.write(stream.data(), stream.size());
        const kt9::Result opened = kt9::dos::openFile(file.path());
        if (!opened.Ok) return 0;
        kt9::takeImageFile(opened.Value);
        kt9::resetCodec();
        kt9::dos::resetFileTrace();
    } else {
        kt9::useMemoryStream(stream);
    }
    const kt9::CodecState& state = kt9::codecState;
    kt9::fuzz::ReferenceDecoder reference(stream);
    FilePosition filePosition;
    std::size_t decoded = 0;
    for (std::size_t call = 0; decoded < DecodeLimit && !state.StreamEnded; ++call) {
        const std::uint8_t control = data[1 + call % 16];
        const std::uint16_t n = control == RawCall ? RawBytes : static_cast<std::uint16_t>(control * 97 % MaxCall);
        std::memset(out.data(), GuardByte, n + Guard);
        if (control == RawCall) {
            kt9::takeRawBytes(out.data(), n);
        } else {
            kt9::decodeBytes(out.data(), n);
        }
        decoded += n + 1u;
        checkCall(control == RawCall, n, reference, fromFile ? filePosition.now() : state.MemWindow + state.MemOffset);
    }
    kt9::closeImageFile();
    return 0;
}
