/*
 * Closes the image file first, while codecState still holds its handle, then sets the records up
 * again in place.
 */
#include <kt9/showsave/module_state.hpp>

namespace kt9 {

void resetModuleState(Module& module) {
    closeImageFile(module);
    initHeaderRecord(module.headerRecord);
    initCodecState(module.codecState);
    initDisplaySettings(module.displaySettings);
    initTransferState(module.transferState);
    module.ImageStartOffset = 0;
    mem::resetTargetArea(module);
}

}  // namespace kt9
