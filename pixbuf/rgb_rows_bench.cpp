// The loader's ways of turning a 320 x 200 picture's indices into RGB, side
// by side in one run: the plain loop, pshufb (up to 16 colours) and the
// AVX-512 VBMI byte permute, for 16 and 256 colours, each where this
// processor has it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rgb_rows.hpp"

namespace {

using kt9::pixbuf::Expansion;

constexpr std::size_t Width = 320;
constexpr std::size_t Height = 200;

void BM_ExpandRows(benchmark::State& state, Expansion expansion, std::size_t count) {
    if (!kt9::pixbuf::processorHas(expansion)) {
        state.SkipWithError("this processor lacks the way");
        return;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<kt9::Rgb> colours(count);
    for (kt9::Rgb& c : colours) {
        c = {static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
             static_cast<std::uint8_t>(byte(random))};
    }
    std::vector<std::uint8_t> indices(Width * Height);
    for (std::uint8_t& i : indices) i = static_cast<std::uint8_t>(byte(random) % count);
    std::vector<std::uint8_t> out(Width * Height * kt9::pixbuf::RgbChannels);
    const kt9::pixbuf::RowExpander expand = kt9::pixbuf::expanderFor(expansion);
    for (auto _ : state) {
        const kt9::pixbuf::ColourTables tables = kt9::pixbuf::makeColourTables(colours);
        for (std::size_t y = 0; y < Height; ++y) {
            expand(tables, indices.data() + y * Width, Width,
                   out.data() + y * Width * kt9::pixbuf::RgbChannels);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Width * Height));
}

BENCHMARK_CAPTURE(BM_ExpandRows, Plain16, Expansion::Plain, 16);
BENCHMARK_CAPTURE(BM_ExpandRows, Ssse3_16, Expansion::Ssse3, 16);
BENCHMARK_CAPTURE(BM_ExpandRows, Vbmi16, Expansion::Vbmi, 16);
BENCHMARK_CAPTURE(BM_ExpandRows, Plain256, Expansion::Plain, 256);
BENCHMARK_CAPTURE(BM_ExpandRows, Vbmi256, Expansion::Vbmi, 256);

}  // namespace

BENCHMARK_MAIN();
