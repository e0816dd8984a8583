// The host API's load of one file's bytes, for the npm package's benchmark
// (bench/npm_bench.sh) to set beside the package's decode of the same file:
//
//     kt9_web_loadbench FILE [Google Benchmark's options]
//
// "load" is kt9::load alone; "load+colours" adds kt9::displayColours, as the
// package's decode gives both; "load+rgba" paints the RGBA too, with the
// package's own loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <kt9/kt9.hpp>
#include <vector>

#include "paint.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Work { Load, Colours, Rgba };

void load(benchmark::State& state, const Bytes* bytes, Work work) {
    // The RGBA's room made once, as the package's instances keep theirs.
    std::vector<std::uint8_t> rgba;
    for (auto _ : state) {
        kt9::Picture picture;
        if (const std::error_code failed = kt9::load(*bytes, picture)) {
            state.SkipWithError(failed.message().c_str());
            return;
        }
        benchmark::DoNotOptimize(picture.Pixels.data());
        if (work == Work::Load) continue;
        const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
        benchmark::DoNotOptimize(colours.data());
        if (work == Work::Colours) continue;
        const auto rgba = std::make_unique_for_overwrite<std::uint8_t[]>(picture.Pixels.size() *
                                                                         kt9::web::RgbaBytes);
        kt9::web::paintPixels(picture, colours, rgba.get());
        benchmark::DoNotOptimize(rgba.get());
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
    benchmark::RegisterBenchmark("load", load, &bytes, Work::Load)->UseRealTime();
    benchmark::RegisterBenchmark("load+colours", load, &bytes, Work::Colours)->UseRealTime();
    benchmark::RegisterBenchmark("load+rgba", load, &bytes, Work::Rgba)->UseRealTime();
    argv[1] = argv[0];
    int rest = argc - 1;
    benchmark::Initialize(&rest, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
