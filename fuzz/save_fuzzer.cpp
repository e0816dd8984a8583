// Saving arbitrary memory under arbitrary header fields, then reading and
// showing the file: the header, palette and tags must come back as written,
// and the memory too wherever capture and display lay lines out alike.
//
// Input: mode, stride (2), PixelBits, LinePixels (2), FileLines (2),
// PaletteType, HorSize (2), VerSize (2), SizeUnits, the new tag's data length
// (255: no new tag), three kept tags' data lengths; then the bytes that fill
// the tags, the palette and the planes, used round and round.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/harness.hpp"
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>

namespace {

using kt9::headerRecord;

constexpr std::size_t ControlBytes = 18;

struct Filler {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t next() { return size == 0 ? 0 : bytes[at++ % size]; }
};

std::vector<std::uint8_t> tag(const char* name, std::size_t dataLength, Filler& fill) {
    std::vector<std::uint8_t> record(6 + dataLength);
    record[0] = static_cast<std::uint8_t>(record.size());
    record[1] = static_cast<std::uint8_t>(record.size() >> 8);
    std::memcpy(&record[2], name, 4);
    for (std::size_t i = 6; i < record.size(); ++i) record[i] = fill.next();
    return record;
}

[[noreturn]] void finding(const char* what) {
    (void)std::fprintf(stderr, "save and show: %s\n", what);
    __builtin_trap();
}

// Whether `bytes` bytes from offset 0 of each of `planes` planes are the same
// in both sets of planes (offsets wrap within 64 KiB).
bool samePlanes(const kt9::fuzz::Planes& a, const kt9::fuzz::Planes& b, std::size_t planes, std::size_t bytes) {
    for (std::size_t p = 0; p < planes; ++p) {
        if (std::memcmp(a.Bytes[p].data(), b.Bytes[p].data(), std::min(bytes, kt9::mem::AreaSize)) != 0) return false;
    }
    return true;
}

// Where the saved layout is the shown one, the bytes that must come back.
// Gives the planes and bytes to compare, or 0 planes where nothing is promised.
std::pair<std::size_t, std::size_t> promisedBytes(std::uint8_t mode, std::uint16_t stride, std::uint16_t lineBytes) {
    const bool planar = kt9::isPlanar(headerRecord);
    const std::size_t lines = headerRecord.Header.FileLines.get();
    const unsigned bits = headerRecord.Header.PixelBits;
    if (mode < 4) {
        const std::uint16_t cells = mode < 2 ? 40 : 80;
        if (headerRecord.Header.LinePixels.get() == cells && lines == 25 && lineBytes == cells) return {1, 50u * cells};
        return {0, 0};
    }
    if (mode == 5 || mode == 15) {
        if (lineBytes == stride && (!planar || bits == 1)) return {1, lines * stride};
        return {0, 0};
    }
    if (mode < 9) return {0, 0};
    const unsigned depth = mode == 9 || mode == 12 ? 2 : 4;
    if (planar) return lineBytes == stride && bits <= 4 ? std::pair{std::size_t{bits}, lines * stride} : std::pair{std::size_t{0}, std::size_t{0}};
    if (lineBytes == depth * stride) return {depth, lines * stride};
    return {0, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    static kt9::fuzz::Planes original;
    static kt9::fuzz::Planes shown;
    if (size < ControlBytes) return 0;
    kt9::resetModuleState();
    Filler fill{data + ControlBytes, size - ControlBytes};

    const auto mode = static_cast<std::uint8_t>(data[0] & 0x0F);
    const std::uint16_t stride = kt9::fuzz::le16(data + 1);
    kt9::ImageHeader& header = headerRecord.Header;
    header.PixelBits = data[3];
    header.LinePixels.set(kt9::fuzz::le16(data + 4));
    header.FileLines.set(static_cast<std::uint16_t>(kt9::fuzz::le16(data + 6) & 0x3FF));
    headerRecord.PaletteInfo.PaletteType = data[8];
    header.HorSize.set(kt9::fuzz::le16(data + 9));
    header.VerSize.set(kt9::fuzz::le16(data + 11));
    header.SizeUnits = data[13];
    const std::vector<std::uint8_t> newTag = data[14] == 0xFF ? std::vector<std::uint8_t>{} : tag("NEWT", data[14], fill);
    std::vector<std::uint8_t> kept;
    for (int k = 0; k < 3; ++k) {
        const std::array<char, 5> name = {'K', 'E', 'P', static_cast<char>('0' + k), 0};
        const std::vector<std::uint8_t> record = tag(name.data(), data[15 + k], fill);
        kept.insert(kept.end(), record.begin(), record.end());
    }
    std::memcpy(headerRecord.TagArea.data(), kept.data(), kept.size());
    for (auto& b : headerRecord.PaletteData) b = fill.next();
    const kt9::ImageHeader written = header;
    const kt9::PaletteInfo info = headerRecord.PaletteInfo;
    const auto palette = headerRecord.PaletteData;

    original.install();
    for (std::size_t p = 0; p < 4 && fill.size > 0; ++p) {  // the filling bytes over and over, each plane from elsewhere
        auto& plane = original.Bytes[p];
        for (std::size_t at = 0; at < plane.size();) {
            const std::size_t from = (at + p * 61) % fill.size;
            const std::size_t n = std::min(plane.size() - at, fill.size - from);
            std::memcpy(plane.data() + at, fill.bytes + from, n);
            at += n;
        }
    }
    kt9::displaySettings.DisplayMode = mode;
    kt9::displaySettings.LineStride = stride;
    // Keep each input quick: at most 32 KiB of image bytes to capture and show.
    const std::size_t storedPlanes = kt9::isPlanar(headerRecord) ? header.PixelBits : 1;
    if (std::size_t{kt9::computeLineBytes()} * header.FileLines.get() * (mode < 4 ? 2 : storedPlanes) > 0x8000) return 0;
    if (!kt9::saveImage(file.path(), newTag, original.area(0)).Ok) return 0;
    const std::uint16_t lineBytes = headerRecord.LineBytes.get();

    std::vector<std::uint8_t> tags = newTag;
    if (!newTag.empty()) tags.insert(tags.end(), kept.begin(), kept.end());
    kt9::initHeaderRecord();
    if (!kt9::readImageHeader(file.path()).Ok) finding("the saved file does not read");
    const kt9::ImageHeader& back = headerRecord.Header;
    if (back.Id != kt9::Signature || back.Version != 1) finding("signature or version");
    if (back.HeadSize.get() != 16 + tags.size()) finding("HeadSize");
    if (std::memcmp(&back.PixelBits, &written.PixelBits, 10) != 0) finding("header fields");
    if (headerRecord.PaletteInfo.PaletteType != info.PaletteType || headerRecord.PaletteInfo.BitmapBlks != 0) finding("palette information");
    const std::size_t paletteBytes = kt9::paletteKind(headerRecord) == 1 ? 48 : kt9::paletteKind(headerRecord) == 2 ? 3u << back.PixelBits : 0;
    if (std::memcmp(headerRecord.PaletteData.data(), palette.data(), paletteBytes) != 0) finding("palette");
    if (!tags.empty() && std::memcmp(headerRecord.TagArea.data(), tags.data(), std::min(tags.size(), kt9::TagAreaSize)) != 0) {
        finding("tags");
    }

    shown.install();
    const kt9::Result result = kt9::showImage();
    kt9::closeImageFile();
    if (!result.Ok) finding("the saved image does not show");
    const auto [planes, bytes] = promisedBytes(mode, stride, lineBytes);
    if (!samePlanes(original, shown, planes, bytes)) finding("the memory did not come back");
    return 0;
}
