#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/module_state.hpp>

namespace kt9 {

void resetModuleState() {
    closeImageFile();
    initHeaderRecord();
    initCodecState();
    initDisplaySettings();
    initTransferState();
    ImageStartOffset = 0;
    mem::resetTargetArea();
}

}  // namespace kt9
