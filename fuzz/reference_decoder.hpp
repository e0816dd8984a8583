// A packet decoder written from the packet table alone, one byte at a time,
// for the fuzz targets to hold the codec against. It knows nothing of the
// codec's state record, its read-ahead or its endpoints: only the stream's
// bytes and a position in them.
//
//   count byte 0x01-0x7F: that many literal bytes follow
//   count byte 0x81-0xFF: one value byte follows, repeated count - 0x80 times
//   count byte 0x00, 0x80: 255 zero bytes, nothing follows
//
// Past the end of the stream every byte taken is 0, and ended() tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/harness.hpp"

namespace kt9::fuzz {

class ReferenceDecoder {
  public:
    explicit ReferenceDecoder(std::span<const std::uint8_t> stream) : bytes(stream) {}

    // The next decoded byte.
    KT9_FUZZ_HARNESS std::uint8_t decodeByte() {
        if (left == 0) {
            const std::uint8_t count = take();
            left = count & 0x7F;
            repeat = (count & 0x80) != 0;
            value = 0;
            if (left == 0) {
                left = 255;
                repeat = true;
            } else if (repeat) {
                value = take();
            }
        }
        --left;
        return repeat ? value : take();
    }

    KT9_FUZZ_HARNESS void decode(std::uint8_t* destination, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) destination[i] = decodeByte();
    }

    // The next n stream bytes as they stand; the packet under way is dropped.
    KT9_FUZZ_HARNESS void takeRaw(std::uint8_t* destination, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) destination[i] = take();
        left = 0;
        repeat = false;
    }

    std::size_t position() const { return at; }
    bool ended() const { return pastEnd; }
    // Bytes of the packet under way still to come (0: between packets), its
    // kind and its value.
    unsigned pending() const { return left; }
    bool repeating() const { return left > 0 && repeat; }
    std::uint8_t repeatValue() const { return value; }

  private:
    KT9_FUZZ_HARNESS std::uint8_t take() {
        if (at < bytes.size()) return bytes[at++];
        ++at;
        pastEnd = true;
        return 0;
    }

    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    unsigned left = 0;
    bool repeat = false;
    std::uint8_t value = 0;
    bool pastEnd = false;
};

}  // namespace kt9::fuzz
