// Run-length packets (docs/format.md, "Packets"). A count byte c begins each
// packet: 0x01-0x7F, c literal bytes follow; 0x81-0xFF, one value byte follows,
// repeated c - 0x80 times; 0x00 and 0x80, 255 zero bytes, nothing follows.
//
// The packets depend on the bytes alone, never on how callers divide them
// among calls: the state between calls lives in the codec state. One stream, read
// or written, at a time; resetCodec starts it.
#pragma once

#include <cstdint>
#include <kt9/codec/codec_state.hpp>

namespace kt9 {

// Writes the next n decoded bytes of the stream to destination[0 .. n-1].
// Stream bytes are taken only as the packets need them, never ahead. Every
// byte sequence decodes; past the end of the source the bytes come from zeros
// (the codec state's StreamEnded tells).
void decodeBytes(CodecRecords& codec, std::uint8_t* destination, std::uint16_t n);

// Feeds source[0 .. n-1] to the encoder. Each packet completed on the way goes
// to emitPacketBuffer at once; the one still open stays in the codec state. The
// encoder writes literal packets of 1 to 127 bytes and repeat packets of 4 to
// 127 copies, nothing else.
void encodeBytes(CodecRecords& codec, const std::uint8_t* source, std::uint16_t n);

// Sends the packet still being gathered; ends the stream.
void flushEncoder(CodecRecords& codec);

}  // namespace kt9
