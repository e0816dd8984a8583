/*
 * Prepares the codec's record for a stream and closes its image file, with WriteFailure carrying
 * the first write error through to the close.
 */
#include <kt9/codec/codec_state.hpp>
#include <kt9/platform/dos.hpp>

namespace kt9 {

void initCodecState(CodecState& state) {
    state = CodecState{};
}

void resetCodec(CodecState& state) {
    state.RunFlags = 0;
    state.CountLeft = 0;
    state.MemOffset = 0;
    state.BufIndex = 0;
}

void takeImageFile(CodecState& state, std::uint16_t handle) {
    state.FileHandle = handle;
    state.FileOpen = true;
    state.StreamEnded = false;
    state.WriteFailure = 0;
}

void closeImageFile(CodecRecords& codec) {
    CodecState& state = codec.codecState;
    if (state.FileHandle == 0 || !state.FileOpen) return;
    const Result closed = dos::closeFile(codec, state.FileHandle);
    // The earliest failure wins, so an error from the close cannot hide a write error recorded
    // before it.
    if (!closed.Ok && state.WriteFailure == 0) state.WriteFailure = closed.Code;
    state.FileOpen = false;
}

}  // namespace kt9
