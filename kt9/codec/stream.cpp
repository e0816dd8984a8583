#include <algorithm>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/errors.hpp>

namespace kt9 {
namespace {

static_assert(FileBlockSize == dos::QuickReadSize, "a block is the platform's quickest read");

void recordWriteFailure(CodecState& state, std::uint16_t code) {
    if (state.WriteFailure == 0) state.WriteFailure = code;
}

// Reads count bytes from the file into destination; what the read does not
// deliver is zero and marks the end of the stream.
void readFromFile(CodecRecords& codec, std::uint8_t* destination, std::uint16_t count) {
    CodecState& state = codec.codecState;
    const Result got = dos::readFile(codec, state.FileHandle, destination, count);
    const std::uint16_t delivered = got.Ok ? got.Value : 0;
    if (delivered < count) {
        std::memset(destination + delivered, 0, count - delivered);
        state.StreamEnded = true;
    }
}

// Reads the next block of the file into StreamBuffer. Bytes past the end of the
// file are zero; they mark the end of the stream only when they are taken.
void readFileBlock(CodecRecords& codec) {
    CodecState& state = codec.codecState;
    const Result got =
        dos::readFile(codec, state.FileHandle, state.StreamBuffer.data(), FileBlockSize);
    state.BufFilled = got.Ok ? got.Value : 0;
    if (state.BufFilled < FileBlockSize) {
        std::memset(state.StreamBuffer.data() + state.BufFilled, 0,
                    FileBlockSize - state.BufFilled);
    }
    state.BufIndex = 0;
}

// Where in StreamBuffer the file byte at index is: index itself, or 0 after
// reading the next block where nothing has been read or the block is taken.
std::uint16_t blockIndex(CodecRecords& codec, std::uint16_t index) {
    if (index != 0 && index != FileBlockSize) return index;
    readFileBlock(codec);
    return 0;
}

// Copies up to n bytes out of the read-ahead block; gives how many.
std::uint16_t copyFromBlock(CodecState& state, std::uint8_t* destination, std::uint16_t n) {
    const std::uint16_t count = std::min<std::uint16_t>(n, FileBlockSize - state.BufIndex);
    std::memcpy(destination, state.StreamBuffer.data() + state.BufIndex, count);
    if (count > 0 && state.BufIndex + count > state.BufFilled) state.StreamEnded = true;
    state.BufIndex = static_cast<std::uint16_t>(state.BufIndex + count);
    return count;
}

// Moves the memory position on by count bytes, count at most what is left of
// the window; at the window's end MemOffset wraps and MemWindow moves on.
void advanceMemory(CodecState& state, std::uint32_t count) {
    const std::uint32_t next = state.MemOffset + count;
    if (next >= MemWindowSize) state.MemWindow += MemWindowSize;
    state.MemOffset = static_cast<std::uint16_t>(next);
}

// The bytes from the memory position to the end of the window, but not past the area.
std::uint32_t memoryRoom(const CodecState& state, std::uint32_t wanted, bool& inArea) {
    const std::size_t at = state.MemWindow + state.MemOffset;
    const std::uint32_t inWindow = std::min<std::uint32_t>(wanted, MemWindowSize - state.MemOffset);
    inArea = at < state.MemAreaSize;
    if (!inArea) return inWindow;
    return static_cast<std::uint32_t>(std::min<std::size_t>(inWindow, state.MemAreaSize - at));
}

void readFromMemory(CodecState& state, std::uint8_t* destination, std::uint32_t n) {
    while (n > 0) {
        bool inArea = false;
        const std::uint32_t count = memoryRoom(state, n, inArea);
        if (inArea) {
            std::memcpy(destination, state.MemArea + state.MemWindow + state.MemOffset, count);
        } else {
            std::memset(destination, 0, count);
            state.StreamEnded = true;
        }
        advanceMemory(state, count);
        destination += count;
        n -= count;
    }
}

void writeToMemory(CodecState& state, const std::uint8_t* source, std::uint32_t n) {
    while (n > 0) {
        bool inArea = false;
        const std::uint32_t count = memoryRoom(state, n, inArea);
        if (!inArea) {
            recordWriteFailure(state, error::MemoryAreaFull);
        } else if (count == 2) {  // a repeat packet: too short to be worth a call
            state.MemArea[state.MemWindow + state.MemOffset] = source[0];
            state.MemArea[state.MemWindow + state.MemOffset + 1] = source[1];
        } else {
            std::memcpy(state.MemArea + state.MemWindow + state.MemOffset, source, count);
        }
        advanceMemory(state, count);
        source += count;
        n -= count;
    }
}

}  // namespace

std::uint8_t nextStreamByte(CodecRecords& codec) {
    CodecState& state = codec.codecState;
    if (state.FileHandle == 0) {
        std::uint8_t byte = 0;
        readFromMemory(state, &byte, 1);
        return byte;
    }
    const std::uint16_t index = blockIndex(codec, state.BufIndex);
    if (index >= state.BufFilled) state.StreamEnded = true;
    state.BufIndex = static_cast<std::uint16_t>(index + 1);
    return state.StreamBuffer[index];
}

void readStreamBytes(CodecRecords& codec, std::uint8_t* destination, std::uint16_t n) {
    CodecState& state = codec.codecState;
    if (state.FileHandle == 0) {
        readFromMemory(state, destination, n);
        return;
    }
    while (n > 0) {
        state.BufIndex = blockIndex(codec, state.BufIndex);
        const std::uint16_t count = copyFromBlock(state, destination, n);
        destination += count;
        n = static_cast<std::uint16_t>(n - count);
    }
}

std::span<const std::uint8_t> bufferedStreamBytes(const CodecState& state) {
    if (state.FileHandle != 0) {
        if (state.BufIndex == 0 || state.BufIndex >= state.BufFilled) return {};
        return {state.StreamBuffer.data() + state.BufIndex,
                static_cast<std::size_t>(state.BufFilled - state.BufIndex)};
    }
    bool inArea = false;
    const std::uint32_t count =
        memoryRoom(state, static_cast<std::uint32_t>(MemWindowSize), inArea);
    if (!inArea) return {};
    return {state.MemArea + state.MemWindow + state.MemOffset, count};
}

std::size_t readableBeyondBuffered(const CodecState& state) {
    return state.FileHandle != 0 ? StreamBufferSize - FileBlockSize : 0;
}

void skipBufferedBytes(CodecState& state, std::size_t count) {
    if (state.FileHandle != 0) {
        state.BufIndex = static_cast<std::uint16_t>(state.BufIndex + count);
    } else {
        advanceMemory(state, static_cast<std::uint32_t>(count));
    }
}

std::uint8_t takeStreamByte(CodecRecords& codec, std::span<const std::uint8_t>& atHand,
                            std::size_t used) {
    CodecState& state = codec.codecState;
    if (state.FileHandle != 0) {  // the file in one step: the block, its byte, the rest
        auto index = blockIndex(codec, static_cast<std::uint16_t>(state.BufIndex + used));
        if (index >= state.BufFilled) state.StreamEnded = true;
        const std::uint8_t byte = state.StreamBuffer[index++];
        state.BufIndex = index;
        atHand = index < state.BufFilled
                     ? std::span<const std::uint8_t>(state.StreamBuffer.data() + index,
                                                     state.BufFilled - index)
                     : std::span<const std::uint8_t>();
        return byte;
    }
    skipBufferedBytes(codec.codecState, used);
    const std::uint8_t byte = nextStreamByte(codec);
    atHand = bufferedStreamBytes(codec.codecState);
    return byte;
}

void emitPacketBuffer(CodecRecords& codec, std::uint16_t length) {
    CodecState& state = codec.codecState;
    if (length == 0) return;
    if (state.FileHandle == 0) {
        writeToMemory(state, state.StreamBuffer.data(), length);
        return;
    }
    const Result put = dos::writeFile(codec, state.FileHandle, state.StreamBuffer.data(), length);
    if (!put.Ok) {
        recordWriteFailure(state, put.Code);
    } else if (put.Value != length) {
        recordWriteFailure(state, error::DiskFull);
    }
}

void takeRawBytes(CodecRecords& codec, std::uint8_t* destination, std::uint16_t n) {
    CodecState& state = codec.codecState;
    if (state.FileHandle == 0) {
        // The memory stream has no read-ahead: take the bytes in place and
        // drop the packet state, keeping the position.
        readFromMemory(state, destination, n);
        state.RunFlags = 0;
        state.CountLeft = 0;
        return;
    }
    if (state.BufIndex == 0) {
        readFromFile(codec, destination, n);
        resetCodec(state);
        return;
    }
    const std::uint16_t copied = copyFromBlock(state, destination, n);
    if (copied == n) {
        const std::uint16_t after = state.BufIndex;
        resetCodec(state);
        state.BufIndex = after;
        return;
    }
    readFromFile(codec, destination + copied, static_cast<std::uint16_t>(n - copied));
    resetCodec(state);
}

void useMemoryStream(CodecRecords& codec, std::span<std::uint8_t> area) {
    CodecState& state = codec.codecState;
    closeImageFile(codec);
    state.FileHandle = 0;
    state.FileOpen = false;
    state.MemArea = area.data();
    state.MemAreaSize = area.size();
    state.MemWindow = 0;
    state.StreamEnded = false;
    state.WriteFailure = 0;
    resetCodec(state);
}

}  // namespace kt9
