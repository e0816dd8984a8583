#include <kt9/codec/codec_state.hpp>
#include <kt9/platform/dos.hpp>

namespace kt9 {

CodecState codecState{};

void initCodecState() {
    codecState = CodecState{};
}

void resetCodec() {
    codecState.RunFlags = 0;
    codecState.CountLeft = 0;
    codecState.MemOffset = 0;
    codecState.BufIndex = 0;
}

void takeImageFile(std::uint16_t handle) {
    codecState.FileHandle = handle;
    codecState.FileOpen = true;
    codecState.StreamEnded = false;
    codecState.WriteFailure = 0;
}

void closeImageFile() {
    if (codecState.FileHandle == 0 || !codecState.FileOpen) return;
    const Result closed = dos::closeFile(codecState.FileHandle);
    if (!closed.Ok && codecState.WriteFailure == 0) codecState.WriteFailure = closed.Code;
    codecState.FileOpen = false;
}

}  // namespace kt9
