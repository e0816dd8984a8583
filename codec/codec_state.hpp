// The bitmap stream codec's one record: run-length state, the read-ahead or
// packet buffer, the memory-stream position and the open image file's handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kt9 {

inline constexpr std::size_t StreamBufferSize = 256;

struct CodecState {
    std::uint8_t RunFlags;     // bit 0: the current packet is a repeat (a zero run is one)
    std::uint8_t RepeatValue;  // decoding: the value the current repeat packet repeats
    std::uint8_t CountLeft;    // decoding: bytes of the current packet still to deliver
    std::uint16_t MemOffset;   // memory stream: position within MemWindow
    std::uint16_t BufIndex;    // see the stream endpoints
    std::array<std::uint8_t, StreamBufferSize> StreamBuffer;
    std::uint16_t FileHandle;  // 0: no file; the stream is the memory area
    bool FileOpen;             // FileHandle names a file not closed yet
    std::uint8_t* MemWindow;   // memory stream: start of the current 64 KiB window
};

extern CodecState codecState;

// Puts codecState back to its contents at program start (every field 0).
void initCodecState();

// Starts a packet stream: the decoder stands between packets, the encoder has
// gathered nothing. FileHandle, MemWindow, RepeatValue and StreamBuffer keep
// their values.
void resetCodec();

// Makes handle the open image file, the stream's endpoint.
void takeImageFile(std::uint16_t handle);

// Closes the open image file, if there is one. FileHandle keeps its value, but
// the file is closed only once: the number may name another file by then.
void closeImageFile();

}  // namespace kt9
