// The bitmap stream codec's one record: run-length state, the read-ahead or
// packet buffer, the memory-stream position and the open image file's handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <kt9/platform/dos.hpp>

namespace kt9 {

inline constexpr std::size_t StreamBufferSize = 256;

inline constexpr std::uint8_t RepeatPacket = 0x01;  // RunFlags bit 0

struct CodecState {
    std::uint8_t RunFlags;     // bit 0: the current packet is a repeat (a zero run is one)
    std::uint8_t RepeatValue;  // decoding: the value the current repeat packet repeats
    std::uint8_t CountLeft;    // decoding: bytes of the current packet still to deliver
    std::uint16_t MemOffset;   // memory stream: position within the current window
    std::uint16_t BufIndex;    // see codec/stream.hpp
    std::array<std::uint8_t, StreamBufferSize> StreamBuffer;
    std::uint16_t FileHandle;  // 0: no file; the stream is the memory area
    bool FileOpen;             // FileHandle names a file not closed yet
    std::size_t MemWindow;     // memory stream: start of the current 64 KiB window, from MemArea
    std::uint8_t* MemArea;     // memory stream: the host's area and its size
    std::size_t MemAreaSize;
    std::uint16_t BufFilled;     // file source: bytes of StreamBuffer the last read delivered
    bool StreamEnded;            // the source ran out: bytes past its end were taken as 0
    std::uint16_t WriteFailure;  // 0, or the code of the first write that failed or fell short
};

// The codec's record and the file services its file endpoint goes through:
// what the codec works on, one for each caller (the module's record is one).
struct CodecRecords : dos::Files {
    CodecState codecState{};
};

// Puts the record back to its contents at program start (every field 0).
void initCodecState(CodecState& state);

// Starts a packet stream: the decoder stands between packets, the encoder has
// gathered nothing. FileHandle, MemWindow, RepeatValue and StreamBuffer keep
// their values.
void resetCodec(CodecState& state);

// Makes handle the open image file, the stream's endpoint, with no end of
// stream or write failure seen yet.
void takeImageFile(CodecState& state, std::uint16_t handle);

// Closes the open image file, if there is one. FileHandle keeps its value, but
// the file is closed only once: the number may name another file by then. A
// write failure that the close reports is recorded in WriteFailure.
void closeImageFile(CodecRecords& codec);

}  // namespace kt9
