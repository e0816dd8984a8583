// Decoding arbitrary packet streams in calls of arbitrary sizes, with
// sub-headers taken raw between them, from a file or from a memory area.
// Input: a byte choosing the source, 16 bytes of call sizes (0xFF takes 8 raw
// bytes), then the stream.
#include <vector>

#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include "fuzz/harness.hpp"

namespace {

constexpr std::size_t ControlBytes = 17;
constexpr std::size_t DecodeLimit = 1 << 20;  // enough to pass the end of any input

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    static std::array<std::uint8_t, 0x10000> out;
    if (size < ControlBytes) return 0;
    kt9::resetModuleState();
    std::vector<std::uint8_t> stream(data + ControlBytes, data + size);  // exactly the stream: reads past it fault
    if ((data[0] & 1) != 0) {
        file.write(stream.data(), stream.size());
        const kt9::Result opened = kt9::dos::openFile(file.path());
        if (!opened.Ok) return 0;
        kt9::takeImageFile(opened.Value);
        kt9::resetCodec();
    } else {
        kt9::useMemoryStream(stream);
    }
    std::size_t decoded = 0;
    for (std::size_t call = 0; decoded < DecodeLimit && !kt9::codecState.StreamEnded; ++call) {
        const std::uint8_t control = data[1 + call % 16];
        if (control == 0xFF) {
            kt9::takeRawBytes(out.data(), 8);
            decoded += 8;
        } else {
            const auto n = static_cast<std::uint16_t>(control * 97 % 4096);
            kt9::decodeBytes(out.data(), n);
            decoded += n + 1u;
        }
    }
    kt9::closeImageFile();
    return 0;
}
