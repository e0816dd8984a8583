// The packet stream's two endpoints, chosen by the codec state's FileHandle: the open
// image file (not 0) or a memory area the host provides (0).
//
// File source: StreamBuffer[0..127] holds the last block of 128 bytes read,
// BufIndex the next byte to deliver; at BufIndex 0 (nothing read since
// resetCodec) and 128 (all delivered) the next byte comes with a new read of
// 128 bytes, one platform read per block. File sink: one platform write per
// finished packet.
//
// Memory stream: the position is MemWindow + MemOffset in the host's area.
// Each time MemOffset wraps from 0xFFFF to 0, MemWindow moves on by 64 KiB, so
// an area longer than 64 KiB is read or written as one flat run of bytes.
//
// Untrusted input: past the end of the file or of the memory area the source
// delivers zero bytes and sets StreamEnded, so that a reader can stop. A write
// that fails or falls short (or would pass the end of the memory area) is
// recorded in WriteFailure with its code; nothing is reported otherwise.
#pragma once

#include <cstdint>
#include <kt9/codec/codec_state.hpp>
#include <span>

namespace kt9 {

inline constexpr std::uint16_t FileBlockSize = 128;
inline constexpr std::size_t MemWindowSize = 0x10000;

// The next byte of the stream.
std::uint8_t nextStreamByte(CodecRecords& codec);

// The next n bytes of the stream, exactly as n calls of nextStreamByte would
// give them, copied in as few pieces as the source allows.
void readStreamBytes(CodecRecords& codec, std::uint8_t* destination, std::uint16_t n);

// The stream bytes that can be taken in place now, with no read and no window
// change: the rest of the read-ahead block, or of the memory window (within
// the area). May be empty. skipBufferedBytes(k) takes the first k of them.
std::span<const std::uint8_t> bufferedStreamBytes(const CodecState& state);
void skipBufferedBytes(CodecState& state, std::size_t count);

// How many bytes past the end of those bufferedStreamBytes gives may be read,
// though never taken: StreamBuffer's room behind the file's block, none in the
// memory area.
std::size_t readableBeyondBuffered(const CodecState& state);

// Takes the first used bytes of atHand (the bytes bufferedStreamBytes gave),
// then the next byte of the stream as nextStreamByte does, and gives that byte
// with the bytes now at hand in atHand.
std::uint8_t takeStreamByte(CodecRecords& codec, std::span<const std::uint8_t>& atHand,
                            std::size_t used);

// Sends StreamBuffer[0 .. length-1], one finished packet, to the stream.
// length 0 writes nothing.
void emitPacketBuffer(CodecRecords& codec, std::uint16_t length);

// Takes the next n bytes of the stream as they stand (a block's sub-header)
// and starts the run-length state afresh: what was left of a packet is
// dropped. Bytes no read delivers are 0 (and StreamEnded is set).
void takeRawBytes(CodecRecords& codec, std::uint8_t* destination, std::uint16_t n);

// Makes area the stream (FileHandle 0) from its first byte on, for reading or
// writing, and starts a stream there. The codec never goes past the area.
void useMemoryStream(CodecRecords& codec, std::span<std::uint8_t> area);

}  // namespace kt9
