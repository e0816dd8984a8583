// Showing and saving a whole 64,000-byte image through a real file: 320 by 200
// at 8 bits in mode 15, and 640 by 200 at 4 bits in the four-plane mode 13,
// packed and stored plane by plane.
// Beside them the floor: reading the same file whole and decoding its bitmap
// over the memory stream, with no display. Wall time, as a user waits for it;
// each save writes a new file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/display.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/picture/attachment.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/module_state.hpp>
#include <kt9/showsave/saver.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/module.hpp"

namespace kt9::bench {
namespace {

constexpr std::size_t ImageBytes = 64000;

struct Picture {
    std::uint8_t Mode;
    std::uint16_t Stride;
    std::uint8_t PixelBits;
    std::uint16_t LinePixels;
    std::uint8_t PaletteType = PaletteKindByDepth;
};

// Sets up the settings, the header and a picture of flat areas, gradients and
// noise on display, whose planes the hooks select while it is attached.
void prepare(const Picture& picture, EmulatedDisplay& display) {
    resetModuleState(mod);
    mod.displaySettings.DisplayMode = picture.Mode;
    mod.displaySettings.LineStride = picture.Stride;
    mod.headerRecord.Header.PixelBits = picture.PixelBits;
    mod.headerRecord.Header.LinePixels.set(picture.LinePixels);
    mod.headerRecord.Header.FileLines.set(200);
    mod.headerRecord.PaletteInfo.PaletteType = picture.PaletteType;
    std::uint32_t noise = 1;
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t i = 0; i < mem::AreaSize; ++i) {
            const std::size_t x = i % picture.Stride;
            const std::size_t y = i / picture.Stride;
            noise = noise * 1103515245u + 12345u;
            std::uint8_t v =
                static_cast<std::uint8_t>(x < picture.Stride / 3 ? (y / 20) * 16 + p : (x + y) / 3);
            if (x > picture.Stride * 5 / 6) v = static_cast<std::uint8_t>(noise >> 16);
            display.plane(p)[i] = v;
        }
    }
}

std::string tempPath() {
    return "/tmp/kt9bench-" + std::to_string(::getpid()) + "-image.kt9";
}

void saveFile(benchmark::State& state, const Picture* picture) {
    EmulatedDisplay display;
    prepare(*picture, display);
    const DisplayAttachment attachment(mod, display);
    const std::string path = tempPath();
    const mem::MemoryArea area = mem::targetArea(mod);
    std::size_t saved = 0;
    for (auto _ : state) {
        const std::string name = path + std::to_string(saved++);
        if (!saveImage(mod, name.c_str(), {}, area).Ok) throw std::runtime_error("save failed");
        state.PauseTiming();
        ::unlink(name.c_str());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}

void showFile(benchmark::State& state, const Picture* picture) {
    EmulatedDisplay display;
    prepare(*picture, display);
    const DisplayAttachment attachment(mod, display);
    const mem::MemoryArea area = mem::targetArea(mod);
    const std::string path = tempPath();
    if (!saveImage(mod, path.c_str(), {}, area).Ok) throw std::runtime_error("save failed");
    for (auto _ : state) {
        if (!readImageHeader(mod, path.c_str()).Ok) throw std::runtime_error("read failed");
        mem::setTargetArea(mod, area);
        const Result shown = showImage(mod);
        closeImageFile(mod);
        if (!shown.Ok) throw std::runtime_error("show failed");
    }
    ::unlink(path.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}

// Reads a file whole into into, which has room for it; gives its size.
std::size_t readWhole(const std::string& path, std::vector<std::uint8_t>& into) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t got = ::read(fd, into.data(), into.size());
    ::close(fd);
    if (got <= 0) throw std::runtime_error("read failed");
    return static_cast<std::size_t>(got);
}

// Where the bitmap of a file saved by prepare's description begins: after the
// header and tags (HeadSize), the palette information and the palette of 2^PixelBits entries.
std::size_t bitmapOffset(const std::vector<std::uint8_t>& file, const Picture& picture) {
    constexpr std::size_t HeadSizeAt = 4;
    constexpr std::size_t PaletteInfoSize = 2;
    constexpr std::size_t EntryBytes = 3;
    const std::size_t headSize = file[HeadSizeAt] | (file[HeadSizeAt + 1] << 8);
    return headSize + PaletteInfoSize + (EntryBytes << picture.PixelBits);
}

// Reads the file whole and decodes its bitmap over the memory stream into a
// buffer, line after line, as showing does but with no display: the first line
// in full, each further one as a change to a copy of the line before.
void decodeFloor(benchmark::State& state, const Picture* picture) {
    EmulatedDisplay display;
    prepare(*picture, display);
    const DisplayAttachment attachment(mod, display);
    const std::string path = tempPath();
    if (!saveImage(mod, path.c_str(), {}, mem::targetArea(mod)).Ok)
        throw std::runtime_error("save failed");
    std::vector<std::uint8_t> file(2 * mem::AreaSize);
    file.resize(readWhole(path, file));
    const std::size_t offset = bitmapOffset(file, *picture);
    const std::size_t lineBytes = picture->LinePixels * picture->PixelBits / 8;
    constexpr std::size_t Lines = 200;
    std::vector<std::uint8_t> image(lineBytes * Lines);
    std::array<std::uint8_t, ChangeMaskSize> mask{};
    for (auto _ : state) {
        readWhole(path, file);
        useMemoryStream(mod, std::span(file).subspan(offset));
        decodeBytes(mod, image.data(), static_cast<std::uint16_t>(lineBytes));
        for (std::size_t y = 1; y < Lines; ++y) {
            const std::span<std::uint8_t> line(image.data() + y * lineBytes, lineBytes);
            std::memcpy(line.data(), line.data() - lineBytes, lineBytes);
            decodeChangedLine(mod, line, mask);
        }
        benchmark::DoNotOptimize(image.data());
    }
    if (mod.codecState.StreamEnded) throw std::runtime_error("the floor decoded past the bitmap");
    if (std::memcmp(image.data(), display.plane(0).data(), 16) != 0 && picture->Mode == 15)
        throw std::runtime_error("the floor decoded something else");
    ::unlink(path.c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}

const Picture bytePicture{15, 320, 8, 320};
const Picture planePicture{13, 80, 4, 640};
const Picture planarPicture{13, 80, 4, 640, PaletteKindByDepth | PlanarFlag};

const bool registered = [] {
    for (const auto& [name, picture] : {std::pair{"320x200x8-mode15", &bytePicture},
                                        std::pair{"640x200x4-mode13", &planePicture}}) {
        benchmark::RegisterBenchmark((std::string("floor/") + name).c_str(), decodeFloor, picture)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("show/") + name).c_str(), showFile, picture)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("save/") + name).c_str(), saveFile, picture)
            ->UseRealTime();
    }
    // Stored plane by plane: the lines go to and from the planes as they stand.
    benchmark::RegisterBenchmark("show/640x200x4-planar-mode13", showFile, &planarPicture)
        ->UseRealTime();
    benchmark::RegisterBenchmark("save/640x200x4-planar-mode13", saveFile, &planarPicture)
        ->UseRealTime();
    return true;
}();

}  // namespace
}  // namespace kt9::bench
