// Writes the bundled sample files into the folder given.
#include <cstdio>
#include <fstream>
#include <string>

#include "samples/sample_set.hpp"

// The folder must already exist, since opening a stream creates no directories; the first failure
// ends the run with status 1, leaving earlier files written.
int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: kt9samples FOLDER\n");
        return 1;
    }
    for (const auto& [name, bytes] : kt9::samples::sampleFiles()) {
        const std::string path = std::string(argv[1]) + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Flushing brings out errors still hidden by buffering; a failed open shows here too, as
        // the stream stays failed.
        if (!out.flush()) {
            (void)std::fprintf(stderr, "kt9samples: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
