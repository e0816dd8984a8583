// The host API's load of a 320 by 200, 8-bit picture against the module's own
// show of the same file into a 64 KiB area, both from a real file; and the
// host API's loads and saves from and to bytes on one thread and on eight at
// once (items: loads or saves a second, of all threads together), of that
// picture and of the same 64,000 bytes as 640 by 200 at 4 bits, packed and
// planar.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/kt9.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/loader.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/module.hpp"

namespace kt9::bench {
namespace {

// Benchmarks of the host API and of the module, fed from one generated picture pattern.
// Function-local statics make the file, the saved bytes and the pixels once per process, and from
// then on they are only read. Outputs are locals of each benchmark function, so eight threads
// share nothing but const input. The module's show works on the shared record mod and runs on one
// thread.
constexpr unsigned Width = 320;
constexpr unsigned Height = 200;
constexpr std::uint8_t BytePixelMode = 15;

// A picture of flat areas, gradients and noise, width by Height at bits.
Picture benchPicture(unsigned width = Width, unsigned bits = 8, bool planar = false) {
    Picture picture;
    picture.Width = width;
    picture.Height = Height;
    picture.Bits = bits;
    picture.Planar = planar;
    std::uint32_t noise = 1;
    const unsigned values = 1u << bits;
    for (unsigned y = 0; y < Height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // The generator steps at every pixel, used or not, from a fixed seed, so the same
            // arguments give the same picture on each call.
            noise = noise * 1103515245u + 12345u;
            // At width 320, columns 0 to 105 are bars 20 lines high, with values 0, 16, up to 144;
            // the rest rises by one every three pixels along a line and down a column.
            unsigned v = x < width / 3 ? (y / 20) * 16 : (x + y) / 3;
            // Columns 267 to 319 at width 320. The shift drops the low bits, which repeat after
            // short periods in a generator modulo 2^32.
            if (x > width * 5 / 6) v = noise >> 16;
            // Wraps the value to the depth. At 4 bits each bar is a multiple of 16 and becomes 0,
            // so the bars merge into one flat area.
            picture.Pixels.push_back(static_cast<std::uint8_t>(v % values));
        }
    }
    return picture;
}

// The same 64,000 bytes as 640 by 200 pixels of 4 bits.
constexpr unsigned NibbleWidth = 640;
// Two pixels to a byte: 640 * 200 / 2 = 64,000.
constexpr unsigned NibbleBits = 4;

struct BenchPicture {
    const char* Name;
    Picture Pixels;
    std::vector<std::uint8_t> Saved;
};

BenchPicture makeBenchPicture(const char* name, Picture picture) {
    BenchPicture made{name, std::move(picture), {}};
    // A true result is an error. It saves from made.Pixels because the parameter has been moved
    // from.
    if (save(made.Pixels, made.Saved))
        throw std::runtime_error("cannot save the benchmark picture");
    return made;
}

const std::vector<BenchPicture>& benchPictures() {
    // The registered benchmarks keep pointers to these elements, so the vector must outlive them
    // and must not grow after this.
    static const std::vector<BenchPicture> pictures = [] {
        std::vector<BenchPicture> made;
        made.push_back(makeBenchPicture("640x200x4", benchPicture(NibbleWidth, NibbleBits)));
        made.push_back(
            makeBenchPicture("640x200x4-planar", benchPicture(NibbleWidth, NibbleBits, true)));
        return made;
    }();
    return pictures;
}

void loadPictureBytes(benchmark::State& state, const BenchPicture* bench) {
    Picture picture;
    for (auto _ : state) {
        if (load(bench->Saved, picture)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(picture.Pixels.data());
    }
    // Checked once after the loop, so the comparison is not timed; it covers the last load only.
    if (picture.Pixels != bench->Pixels.Pixels) state.SkipWithError("loaded other pixels");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void savePictureBytes(benchmark::State& state, const BenchPicture* bench) {
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        if (save(bench->Pixels, bytes)) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    // Holds only if saving the same picture gives the same bytes each time.
    if (bytes != bench->Saved) state.SkipWithError("saved other bytes");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The picture saved once, to a file and as bytes.
const std::filesystem::path& pictureFile() {
    static const std::filesystem::path file = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / "kt9bench-api-320x200x8.kt9";
        if (save(path, benchPicture()))
            throw std::runtime_error("cannot write the benchmark picture");
        return path;
    }();
    return file;
}

const std::vector<std::uint8_t>& pictureBytes() {
    // Eight threads may get here together: one runs the initializer while the others wait, and all
    // do so before their timed loops.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> saved;
        if (save(benchPicture(), saved))
            throw std::runtime_error("cannot save the benchmark picture");
        return saved;
    }();
    return bytes;
}

void apiLoadBytes(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = pictureBytes();
    Picture picture;
    for (auto _ : state) {
        if (load(bytes, picture)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(picture.Pixels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The same through a context the host keeps for its calls.
void apiLoadBytesKept(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = pictureBytes();
    // One context per benchmark thread, kept across its iterations and never shared.
    Context context;
    Picture picture;
    for (auto _ : state) {
        if (context.load(bytes, picture)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(picture.Pixels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void apiSaveBytes(benchmark::State& state) {
    static const Picture picture = benchPicture();
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        if (save(picture, bytes)) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void apiSaveBytesKept(benchmark::State& state) {
    static const Picture picture = benchPicture();
    Context context;
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        if (context.save(picture, bytes)) state.SkipWithError("save failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void apiLoad(benchmark::State& state) {
    Picture picture;
    for (auto _ : state) {
        if (load(pictureFile(), picture)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(picture.Pixels.data());
    }
    // Counts the 64,000 pixel bytes, not the file's size, so the rate compares directly with
    // moduleShow's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Width * Height);
}

void moduleShow(benchmark::State& state) {
    static std::array<std::uint8_t, mem::AreaSize> area{};
    const std::string name = pictureFile().string();
    for (auto _ : state) {
        // Comes before the settings below, which are made anew on the reset record in each pass.
        resetModuleState(mod);
        mod.displaySettings.DisplayMode = BytePixelMode;
        // One byte a pixel, so 200 lines take 64,000 bytes and fit the 64 KiB area.
        mod.displaySettings.LineStride = Width;
        mem::setTargetArea(mod, {mod.displaySettings.DisplaySegment, area});
        // showImage runs only once the header has been read.
        if (!readImageHeader(mod, name.c_str()).Ok || !showImage(mod).Ok)
            state.SkipWithError("show failed");
        // Runs after a failed show too, and before the next pass resets the record that holds the
        // file handle.
        closeImageFile(mod);
        benchmark::DoNotOptimize(area.data());
    }
    resetModuleState(mod);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Width * Height);
}

BENCHMARK(apiLoad)->Name("api/load/320x200x8")->UseRealTime();
BENCHMARK(apiLoadBytes)->Name("api/load-bytes/320x200x8")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(apiLoadBytesKept)
    ->Name("api/load-bytes-context/320x200x8")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(apiSaveBytes)->Name("api/save-bytes/320x200x8")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(apiSaveBytesKept)
    ->Name("api/save-bytes-context/320x200x8")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(moduleShow)->Name("module/show/320x200x8-mode15")->UseRealTime();

// Initialized before main, so these benchmarks are registered by the time any run. Calling
// benchPictures() builds the pictures on demand, whatever the order of other static initializers.
const bool registered = [] {
    for (const BenchPicture& picture : benchPictures()) {
        benchmark::RegisterBenchmark((std::string("api/load-bytes/") + picture.Name).c_str(),
                                     loadPictureBytes, &picture)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("api/save-bytes/") + picture.Name).c_str(),
                                     savePictureBytes, &picture)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
}  // namespace kt9::bench
