// Loads a shared object with dlopen, as a viewer loads a plug-in, and prints
// what its description of a file says.
// Usage: kt9_load_plugin PLUGIN FILE
#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <cstdio>

using Describe = void (*)(const char* path, char* text, std::size_t size);

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kt9_load_plugin PLUGIN FILE\n");
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "kt9_load_plugin: %s\n", dlerror());
        return 1;
    }
    auto describe = reinterpret_cast<Describe>(dlsym(plugin, "kt9_plugin_describe"));
    if (describe == nullptr) {
        std::fprintf(stderr, "kt9_load_plugin: %s\n", dlerror());
        return 1;
    }
    std::array<char, 256> text{};
    describe(argv[2], text.data(), text.size());
    std::printf("%s\n", text.data());
    dlclose(plugin);
    return 0;
}
