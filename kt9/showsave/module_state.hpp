// The module's static state as a whole.
#pragma once

namespace kt9 {

// Puts every record of the module back as at program start: the image file
// closed, the header record, codec state, display settings and transfer state
// initial, the file trace empty. Hosts that drive the module directly call it
// between files; the host API does so around every call.
void resetModuleState();

}  // namespace kt9
