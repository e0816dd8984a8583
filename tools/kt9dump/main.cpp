#include <csignal>

#include "kt9dump/dump.hpp"

int main(int argc, char** argv) {
    // A closed pipe is then a failed write, reported as such.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 1;
    kt9::dumpImageHeader(argc > 1 ? argv[1] : nullptr);
}
