// The library's conversion in a module of its own, which the plug-in loads
// only to write an image of colours: the conversion links libvips, whose
// hundred libraries no Qt program that only reads pictures should load.
#pragma once

#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <string>

namespace kt9qt {

// The module, in a folder beside the plug-in that Qt does not look into for
// plug-ins, and its one entry point.
inline constexpr char ConvertModuleFolder[] = "kt9";
inline constexpr char ConvertModuleName[] = "kt9-convert.so";
inline constexpr char ConvertEntryName[] = "kt9qt_convert";

// Makes pixels into picture as kt9conv save --picture makes one from the
// same pixels; false with the reason in why.
using ConvertEntry = bool (*)(const kt9::RgbImage& pixels, kt9::Picture& picture, std::string& why);

}  // namespace kt9qt
