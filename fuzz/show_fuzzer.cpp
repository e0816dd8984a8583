// Showing arbitrary file bytes, in a display mode and stride taken from the
// input's last three bytes (modes above 15 included), with real planes.
#include "fuzz/harness.hpp"
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/showsave/loader.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    static kt9::fuzz::Planes planes;
    if (size < 3) return 0;
    kt9::resetModuleState();
    planes.install();
    const std::uint8_t* settings = data + size - 3;
    kt9::displaySettings.DisplayMode = settings[0] & 0x1F;
    kt9::displaySettings.LineStride = kt9::fuzz::le16(settings + 1);
    file.write(data, size - 3);
    if (kt9::readImageHeader(file.path()).Ok) {
        planes.install();
        kt9::showImage();
    }
    kt9::closeImageFile();
    return 0;
}
