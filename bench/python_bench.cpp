// The host API's own load of one file, timed for bench/python_bench.py to set
// beside kt9.load of the same file from Python, measured the same way: the
// median over rounds of the mean time of one load, printed in nanoseconds.
//
//     kt9_load_bench FILE LOADS ROUNDS
#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <kt9/kt9.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A count of at least 1, or 0 for what is not one.
long parseCount(std::string_view text) {
    long value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failed == std::errc{} && end == text.data() + text.size() && value > 0 ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long loads = argc == 4 ? parseCount(argv[2]) : 0;
    const long rounds = argc == 4 ? parseCount(argv[3]) : 0;
    if (loads == 0 || rounds == 0) {
        std::cerr << "usage: kt9_load_bench FILE LOADS ROUNDS (LOADS and ROUNDS at least 1)\n";
        return 2;
    }
    const std::string path = argv[1];
    std::vector<double> means;
    for (long round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < loads; ++i) {
            kt9::Picture picture;
            if (const std::error_code error = kt9::load(path, picture)) {
                std::cerr << "kt9_load_bench: " << path << ": " << error.message() << '\n';
                return 1;
            }
        }
        const std::chrono::duration<double, std::nano> spent =
            std::chrono::steady_clock::now() - start;
        means.push_back(spent.count() / static_cast<double>(loads));
    }
    const auto middle = means.begin() + rounds / 2;
    std::nth_element(means.begin(), middle, means.end());
    std::cout << static_cast<long>(*middle) << '\n';
    return 0;
}
