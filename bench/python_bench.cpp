// The host API's own load of one file, timed for bench/python_bench.py to set
// beside kt9.load of the same file from Python, measured the same way: the
// median over rounds of the mean time of one load, printed in nanoseconds.
//
//     kt9_load_bench FILE LOADS ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <kt9/kt9.hpp>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kt9_load_bench FILE LOADS ROUNDS\n");
        return 2;
    }
    const std::string path = argv[1];
    const long loads = std::atol(argv[2]);
    const long rounds = std::atol(argv[3]);
    if (loads < 1 || rounds < 1) {
        std::fprintf(stderr, "kt9_load_bench: LOADS and ROUNDS must be positive\n");
        return 2;
    }
    std::vector<double> means;
    for (long round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < loads; ++i) {
            kt9::Picture picture;
            if (const std::error_code error = kt9::load(path, picture)) {
                std::fprintf(stderr, "kt9_load_bench: %s: %s\n", path.c_str(), error.message().c_str());
                return 1;
            }
        }
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        means.push_back(spent.count() / static_cast<double>(loads));
    }
    std::nth_element(means.begin(), means.begin() + rounds / 2, means.end());
    std::printf("%.0f\n", means[static_cast<std::size_t>(rounds / 2)]);
    return 0;
}
