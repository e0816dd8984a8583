#include "kt9conv/load_failure.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace kt9::conv {
namespace {

// What glibc's loader says where a mapping or an allocation of its own
// failed for want of memory, or where a file's read failed with ENOMEM.
constexpr std::array<std::string_view, 4> LackOfMemory{
    "failed to map segment", "cannot map zero-fill pages", "cannot allocate", "out of memory"};

bool saysLackOfMemory(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(LackOfMemory.begin(), LackOfMemory.end(), [&](std::string_view cause) {
        return text.find(cause) != std::string::npos;
    });
}

}  // namespace

std::string whyNotLoaded(const std::string& what, const char* loaderText) {
    const std::string text = loaderText != nullptr ? loaderText : "";
    if (saysLackOfMemory(text)) return what + " cannot be loaded for lack of memory";
    return what + " cannot be loaded: " + (text.empty() ? "the loader gives no reason" : text);
}

}  // namespace kt9::conv
