// Shows a KT9 file into a memory area of 64 KiB and prints how many of its
// bytes are not zero: the smallest host of the kt9 library.
#include <array>
#include <cstdio>

#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/platform/memory.hpp>
#include <kt9/showsave/loader.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kt9_example FILE\n");
        return 1;
    }
    static std::array<std::uint8_t, kt9::mem::AreaSize> area{};
    kt9::displaySettings.DisplayMode = 15;
    kt9::displaySettings.LineStride = 320;
    const kt9::Result read = kt9::readImageHeader(argv[1]);
    if (!read.Ok) {
        std::fprintf(stderr, "kt9_example: %s: %s\n", argv[1], kt9::describeError(read.Code));
        return 1;
    }
    kt9::mem::setTargetArea({kt9::displaySettings.DisplaySegment, area});
    const kt9::Result shown = kt9::showImage();
    kt9::closeImageFile();
    if (!shown.Ok) {
        std::fprintf(stderr, "kt9_example: %s: %s\n", argv[1], kt9::describeError(shown.Code));
        return 1;
    }
    std::size_t set = 0;
    for (std::uint8_t byte : area) set += byte != 0;
    std::printf("%zu\n", set);
    return 0;
}
