// Decoding arbitrary packet streams in calls of arbitrary sizes, with
// sub-headers taken raw between them, from a file or from a memory area: the
// codec must give the bytes the reference decoder gives, write nothing beyond
// what it is asked for, and stand where the reference stands after every call
// (stream position, end of stream, the packet under way).
// Input: a byte choosing the source (a memory area, a file, a pipe), 16 bytes of call sizes (0xFF
// takes 8 raw bytes), then the stream.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/showsave/module_state.hpp>
#include <optional>
#include <span>
#include <vector>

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

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("decode", what);
}

// Where the stream stands, as far as the source shows it: in a memory area
// its offset; in a pipe the bytes taken from it, less what the read-ahead
// block still holds; in a file (whose reads are cached) nothing beyond the
// bytes at hand, which must be the stream's next ones.
enum class Source : std::uint8_t { Memory, File, Pipe };

KT9_FUZZ_HARNESS std::optional<std::size_t> streamPosition(Source source, int pipeEnd,
                                                           std::size_t size) {
    const kt9::CodecState& state = mod.codecState;
    switch (source) {
        case Source::Memory:
            return state.MemWindow + state.MemOffset;
        case Source::Pipe: {
            int unread = 0;
            if (::ioctl(pipeEnd, FIONREAD, &unread) != 0) std::abort();
            const std::size_t taken = size - static_cast<std::size_t>(unread);
            return state.BufIndex == 0 ? taken : taken - state.BufFilled + state.BufIndex;
        }
        case Source::File:
            return std::nullopt;
    }
    return std::nullopt;
}

// The reference takes the same call; the two must agree.
KT9_FUZZ_HARNESS void checkCall(bool raw, std::uint16_t n, kt9::fuzz::ReferenceDecoder& reference,
                                std::optional<std::size_t> position,
                                std::span<const std::uint8_t> stream) {
    static std::array<std::uint8_t, MaxCall> expected;
    if (raw) {
        reference.takeRaw(expected.data(), n);
    } else {
        reference.decode(expected.data(), n);
    }
    const kt9::CodecState& state = mod.codecState;
    if (std::memcmp(out.data(), expected.data(), n) != 0)
        finding("the bytes differ from the reference decoder's");
    for (std::size_t i = n; i < n + Guard; ++i) {
        if (out[i] != GuardByte) finding("a byte beyond the call's output was written");
    }
    if (state.StreamEnded != reference.ended())
        finding("the end of the stream is not where the reference finds it");
    if (state.StreamEnded) return;
    if (position && *position != reference.position())
        finding("the stream does not stand where the reference stands");
    const std::span<const std::uint8_t> atHand = kt9::bufferedStreamBytes(mod.codecState);
    const std::span<const std::uint8_t> next =
        stream.subspan(std::min(reference.position(), stream.size()));
    if (atHand.size() > next.size() || !std::equal(atHand.begin(), atHand.end(), next.begin()))
        finding("the bytes at hand are not the stream's next");
    if (state.CountLeft != reference.pending())
        finding("the packet under way is not the reference's");
    if (state.CountLeft > 0 && ((state.RunFlags & kt9::RepeatPacket) != 0) != reference.repeating())
        finding("the kind of packet differs");
    if (reference.repeating() && state.RepeatValue != reference.repeatValue())
        finding("the repeated value differs");
}

// A pipe holding the bytes, its writing end closed: gives the reading end.
int pipeOf(std::span<const std::uint8_t> bytes) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) std::abort();
    if (!bytes.empty() &&
        ::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(ends[1]);
    return ends[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    if (size < ControlBytes) return 0;
    kt9::resetModuleState(mod);
    const auto source = static_cast<Source>(data[0] % 3);
    std::vector<std::uint8_t> stream(data + ControlBytes,
                                     data + size);  // exactly the stream: reads past it fault
    int pipeEnd = -1;
    if (source == Source::Memory) {
        kt9::useMemoryStream(mod, stream);
    } else {
        kt9::Result opened = kt9::failure(0);
        if (source == Source::File) {
            file.write(stream.data(), stream.size());
            opened = kt9::dos::openFile(mod, file.path());
        } else {
            pipeEnd = pipeOf(stream);
            opened = kt9::success(static_cast<std::uint16_t>(pipeEnd));
        }
        if (!opened.Ok) return 0;
        kt9::takeImageFile(mod.codecState, opened.Value);
        kt9::resetCodec(mod.codecState);
    }
    const kt9::CodecState& state = mod.codecState;
    kt9::fuzz::ReferenceDecoder reference(stream);
    std::size_t decoded = 0;
    for (std::size_t call = 0; decoded < DecodeLimit && !state.StreamEnded; ++call) {
        const std::uint8_t control = data[1 + call % 16];
        const std::uint16_t n =
            control == RawCall ? RawBytes
                               : static_cast<std::uint16_t>(std::size_t{control} * 97 % MaxCall);
        std::memset(out.data(), GuardByte, n + Guard);
        if (control == RawCall) {
            kt9::takeRawBytes(mod, out.data(), n);
        } else {
            kt9::decodeBytes(mod, out.data(), n);
        }
        decoded += n + 1u;
        checkCall(control == RawCall, n, reference, streamPosition(source, pipeEnd, stream.size()),
                  stream);
    }
    kt9::closeImageFile(mod);
    return 0;
}
