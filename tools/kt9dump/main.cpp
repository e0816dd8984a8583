#include <csignal>

#include "kt9dump/dump.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is then a failed write, reported as such
    kt9::dumpImageHeader(argc > 1 ? argv[1] : nullptr);
}
