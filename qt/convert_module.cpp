/*
 * Exports the default-option conversion under an unmangled name, which the plug-in resolves by
 * string.
 */
#include "convert_module.hpp"

extern "C" bool kt9qt_convert(const kt9::RgbImage& pixels, kt9::Picture& picture,
                              std::string& why) {
    kt9::ConvertReport report;
    // A false result means success, and why stays untouched.
    if (!kt9::convert(pixels, kt9::ConvertOptions{}, picture, &report)) return true;
    why = report.Why;
    return false;
}

static_assert(std::is_same_v<decltype(&kt9qt_convert), kt9qt::ConvertEntry>,
              "the entry point is of the type the plug-in calls");
