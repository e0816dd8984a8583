// Puts every module's state back to its contents at program start, for the
// tests and the fuzz targets: one image file closed, the records reset.
#pragma once

#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/dos.hpp>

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
