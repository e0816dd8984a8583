// A shared object of a host's own with the kt9 libraries linked into it, as a
// viewer plug-in or a language binding is: it loads a KT9 file through the
// host API and tells what the picture is.
#include <cstddef>
#include <cstdio>
#include <kt9/kt9.hpp>
#include <system_error>

// Writes "WIDTH x HEIGHT, BITS bits, ENTRIES palette entries" into text, or
// "error: " and the library's message.
extern "C" void kt9_plugin_describe(const char* path, char* text, std::size_t size) {
    kt9::Picture picture;
    if (const std::error_code error = kt9::load(path, picture)) {
        std::snprintf(text, size, "error: %s", error.message().c_str());
        return;
    }
    std::snprintf(text, size, "%u x %u, %u bits, %zu palette entries", picture.Width,
                  picture.Height, picture.Bits, picture.Palette.size());
}
