// libvips as the import module uses it: started once, its images held by
// owners, and the one error buffer it keeps for the whole process.
#pragma once

#include <vips/vips.h>

#include <functional>
#include <memory>
#include <string>

namespace kt9::conv {

struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

// libvips's own reason for the last failure, its first line.
std::string vipsReason();

// Starts libvips once, whichever thread asks first, its heap tuned for many
// pictures or for one; false with the reason.
bool startVips(bool manyPictures, std::string& error);

// Loads libvips's HEIF plug-in once; false with the reason.
bool loadHeifPlugin(std::string& error);

// Runs import (told false) beside other imports; where it failed while
// another ran, runs it again (told true: it starts over) alone, so that the
// reason libvips gives is its own.
bool runWithOwnReason(const std::function<bool(bool again)>& import);

}  // namespace kt9::conv
