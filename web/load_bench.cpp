// The host API's load of one file's bytes, for the npm package's benchmark
// (bench/npm_bench.sh) to set beside the package's decode of the same file:
//
//     kt9_web_loadbench FILE [Google Benchmark's options]
//
// "load" is kt9::load alone; "load+colours" adds kt9::displayColours, as the
// package's decode gives both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <kt9/kt9.hpp>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void load(benchmark::State& state, const Bytes* bytes, bool colours) {
    for (auto _ : state) {
        kt9::Picture picture;
        if (const std::error_code failed = kt9::load(*bytes, picture)) {
            state.SkipWithError(failed.message().c_str());
            return;
        }
        benchmark::DoNotOptimize(picture.Pixels.data());
        if (colours) benchmark::DoNotOptimize(kt9::displayColours(picture).data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)std::fprintf(stderr, "usage: kt9_web_loadbench FILE [benchmark options]\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || bytes.empty()) {
        (void)std::fprintf(stderr, "kt9_web_loadbench: cannot read %s\n", argv[1]);
        return 1;
    }
    benchmark::RegisterBenchmark("load", load, &bytes, false)->UseRealTime();
    benchmark::RegisterBenchmark("load+colours", load, &bytes, true)->UseRealTime();
    argv[1] = argv[0];
    int rest = argc - 1;
    benchmark::Initialize(&rest, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
