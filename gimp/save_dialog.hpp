// The save dialog: the depth, packed or planar, the tags, and for an image
// that is converted the background transparency is laid on. It offers only
// what can be written, says why planes cannot be where they cannot, and
// tells the display mode and size the picture fits (export_choices.hpp).
#pragma once

#include "image_io.hpp"

namespace kt9gimp {

// Shows the dialog for drawable of image with choices as they stand and fills them in;
// false when it is cancelled. Tags that do not read as tags are told and
// asked for again.
bool runSaveDialog(gint32 image, gint32 drawable, SaveChoices& choices);

}  // namespace kt9gimp
