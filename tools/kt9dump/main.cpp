#include <csignal>

#include "kt9dump/dump.hpp"

int main(int argc, char** argv) {
    // A closed pipe is then a failed write, reported as such.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 1;
    // The program's one module record; it lives until the program ends.
    kt9::Module module;
    kt9::dumpImageHeader(module, argc > 1 ? argv[1] : nullptr);
}
