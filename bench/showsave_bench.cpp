// Showing and saving a whole 64,000-byte image through a real file: 320 by 200
// at 8 bits in mode 15, and 640 by 200 at 4 bits in the four-plane mode 13.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>

namespace kt9::bench {
namespace {

constexpr std::size_t ImageBytes = 64000;

using Area = std::array<std::uint8_t, mem::AreaSize>;

struct Display {
    std::array<Area, 4> Planes{};
};
Display* display = nullptr;

void selectDisplayPlane(std::uint8_t plane) { mem::setTargetArea({InitialDisplaySegment, display->Planes[plane & 3]}); }

struct Picture {
    std::uint8_t Mode;
    std::uint16_t Stride;
    std::uint8_t PixelBits;
    std::uint16_t LinePixels;
};

// Sets up the settings, the header and a picture of flat areas, gradients and noise.
void prepare(const Picture& picture) {
    initDisplaySettings();
    displaySettings.DisplayMode = picture.Mode;
    displaySettings.LineStride = picture.Stride;
    displaySettings.displayPlaneHook = selectDisplayPlane;
    initHeaderRecord();
    headerRecord.Header.PixelBits = picture.PixelBits;
    headerRecord.Header.LinePixels.set(picture.LinePixels);
    headerRecord.Header.FileLines.set(200);
    headerRecord.PaletteInfo.PaletteType = 0x02;
    std::uint32_t noise = 1;
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t i = 0; i < mem::AreaSize; ++i) {
            const std::size_t x = i % picture.Stride;
            const std::size_t y = i / picture.Stride;
            noise = noise * 1103515245u + 12345u;
            std::uint8_t v = static_cast<std::uint8_t>(x < picture.Stride / 3 ? (y / 20) * 16 + p : (x + y) / 3);
            if (x > picture.Stride * 5 / 6) v = static_cast<std::uint8_t>(noise >> 16);
            display->Planes[p][i] = v;
        }
    }
}

std::string tempPath() { return "/tmp/kt9bench-" + std::to_string(::getpid()) + "-image.kt9"; }

void saveFile(benchmark::State& state, const Picture* picture) {
    auto owner = std::make_unique<Display>();
    display = owner.get();
    prepare(*picture);
    const std::string path = tempPath();
    const mem::MemoryArea area{InitialDisplaySegment, display->Planes[0]};
    for (auto _ : state) {
        if (!saveImage(path.c_str(), {}, area).Ok) throw std::runtime_error("save failed");
    }
    ::unlink(path.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}

void showFile(benchmark::State& state, const Picture* picture) {
    auto owner = std::make_unique<Display>();
    display = owner.get();
    prepare(*picture);
    const std::string path = tempPath();
    if (!saveImage(path.c_str(), {}, {InitialDisplaySegment, display->Planes[0]}).Ok) throw std::runtime_error("save failed");
    for (auto _ : state) {
        if (!readImageHeader(path.c_str()).Ok) throw std::runtime_error("read failed");
        mem::setTargetArea({InitialDisplaySegment, display->Planes[0]});
        const Result shown = showImage();
        closeImageFile();
        if (!shown.Ok) throw std::runtime_error("show failed");
    }
    ::unlink(path.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}

const Picture bytePicture{15, 320, 8, 320};
const Picture planePicture{13, 80, 4, 640};

const bool registered = [] {
    benchmark::RegisterBenchmark("show/320x200x8-mode15", showFile, &bytePicture);
    benchmark::RegisterBenchmark("save/320x200x8-mode15", saveFile, &bytePicture);
    benchmark::RegisterBenchmark("show/640x200x4-mode13", showFile, &planePicture);
    benchmark::RegisterBenchmark("save/640x200x4-mode13", saveFile, &planePicture);
    return true;
}();

}  // namespace
}  // namespace kt9::bench
