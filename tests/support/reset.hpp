// Puts every module's state back to its contents at program start, for the
// tests and the fuzz targets: one image file closed, the records reset.
#pragma once

#include "codec/codec_state.hpp"
#include "display/geometry.hpp"
#include "display/transfer.hpp"
#include "imagefile/records.hpp"
#include "platform/dos.hpp"

namespace kt9::test {

inline void resetModules() {
    closeImageFile();
    initHeaderRecord();
    initCodecState();
    dos::resetFileTrace();
    initDisplaySettings();
    initTransferState();
}

}  // namespace kt9::test
