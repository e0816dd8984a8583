/*
 * Joins the three version macros into dotted text.
 */
#include <kt9/kt9.hpp>
#include <string>

namespace kt9 {

std::string_view version() {
    // Static, as the returned view points into it and must outlive the call.
    static const std::string text = std::to_string(KT9_VERSION_MAJOR) + "." +
                                    std::to_string(KT9_VERSION_MINOR) + "." +
                                    std::to_string(KT9_VERSION_PATCH);
    return text;
}

}  // namespace kt9
