// The save dialog: the depth, packed or planar, and the tags.
#pragma once

#include "image_io.hpp"

namespace kt9gimp {

// Shows the dialog for image with choices as they stand and fills them in;
// false when it is cancelled. Tags that do not read as tags are told and
// asked for again.
bool runSaveDialog(gint32 image, SaveChoices& choices);

}  // namespace kt9gimp
