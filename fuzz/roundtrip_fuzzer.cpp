// Encoding arbitrary bytes in calls of arbitrary sizes, then decoding the
// packets, must give back the bytes: anything else stops the fuzzer.
// Input: 4 bytes of call sizes, then the bytes.
#include <cstdio>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <vector>

#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 0x10000) return 0;
    kt9::resetModuleState(mod);
    const std::uint8_t* input = data + 4;
    const std::size_t length = size - 4;
    std::vector<std::uint8_t> packets(length + length / 127 + 8);  // the largest the packets can be
    kt9::useMemoryStream(mod, packets);
    for (std::size_t at = 0, call = 0; at < length; ++call) {
        std::size_t n = std::min<std::size_t>(data[call % 4], length - at);
        if (n == 0 && call % 4 == 3) n = 1;  // calls of 0 bytes, but never only those
        kt9::encodeBytes(mod, input + at, static_cast<std::uint16_t>(n));
        at += n;
    }
    kt9::flushEncoder(mod);
    if (mod.codecState.WriteFailure != 0) {
        (void)std::fprintf(stderr, "the packets of %zu bytes did not fit %zu bytes\n", length,
                           packets.size());
        __builtin_trap();
    }
    packets.resize(mod.codecState.MemWindow + mod.codecState.MemOffset);
    for (std::size_t i = 0; i < packets.size();) {  // only the packets the encoder may write
        const std::uint8_t count = packets[i];
        const bool literal = count >= 1 && count <= 127;
        const bool repeat = count >= 0x84;
        if (!literal && !repeat) __builtin_trap();
        i += literal ? count + 1u : 2u;
    }
    std::vector<std::uint8_t> back(length + 1, 0xEE);
    kt9::useMemoryStream(mod, packets);
    for (std::size_t at = 0, call = 0; at < length; ++call) {
        const std::size_t n = std::min<std::size_t>(data[(call + 2) % 4] + 1u, length - at);
        kt9::decodeBytes(mod, back.data() + at, static_cast<std::uint16_t>(n));
        at += n;
    }
    if (mod.codecState.StreamEnded || std::memcmp(back.data(), input, length) != 0 ||
        mod.codecState.MemWindow + mod.codecState.MemOffset != packets.size()) {
        (void)std::fprintf(stderr, "round trip of %zu bytes differs\n", length);
        __builtin_trap();
    }
    return 0;
}
