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
#include <kt9/codec/codec_state.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/showsave/loader.hpp>
#include <kt9/showsave/saver.hpp>
#include <vector>

#include "fuzz/harness.hpp"

namespace {

constexpr std::size_t ControlBytes = 18;
// Work per input: at most 2 KiB of image bytes to capture and show (every
// mode, planar images, two lines of 1,024 bytes, a whole 40-column text
// page), and a whole 80-column page of 4,000, the one image that the wide text
// layout can be compared by. Capture, coding and showing cost about 0.1 us a
// byte here: larger images reach no other path.
constexpr std::size_t ImageBytesLimit = 0x800;
constexpr std::size_t WideTextPage = 4000;

struct Filler {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    KT9_FUZZ_HARNESS void into(std::span<std::uint8_t> bytes) {
        for (auto& b : bytes) b = next();
    }
    KT9_FUZZ_HARNESS std::uint8_t next() { return size == 0 ? 0 : bytes[at++ % size]; }
};

KT9_FUZZ_HARNESS std::vector<std::uint8_t> tag(const char* name, std::size_t dataLength,
                                               Filler& fill) {
    std::vector<std::uint8_t> record(6 + dataLength);
    record[0] = static_cast<std::uint8_t>(record.size());
    record[1] = static_cast<std::uint8_t>(record.size() >> 8);
    std::memcpy(&record[2], name, 4);
    for (std::size_t i = 6; i < record.size(); ++i) record[i] = fill.next();
    return record;
}

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("save and show", what);
}

KT9_FUZZ_HARNESS bool withinWorkLimit(std::uint8_t mode) {
    const kt9::ImageHeader& header = mod.headerRecord.Header;
    const std::size_t storedPlanes = kt9::isPlanar(mod.headerRecord) ? header.PixelBits : 1;
    const std::size_t bytes = std::size_t{kt9::computeLineBytes(mod.headerRecord)} *
                              header.FileLines.get() * (mode < 4 ? 2 : storedPlanes);
    return bytes <= ImageBytesLimit || (mode >= 2 && mode < 4 && bytes == WideTextPage);
}

// Whether capture and display visit the same offsets of the same planes in
// the same order, so that showing the saved file writes back, at every offset
// the save read, the byte it read there: the memory must then come back whole.
// Elsewhere they lay lines out differently, and nothing is promised.
KT9_FUZZ_HARNESS bool layoutsAlike(std::uint8_t mode, std::uint16_t stride,
                                   std::uint16_t lineBytes) {
    const bool planar = kt9::isPlanar(mod.headerRecord);
    const std::size_t lines = mod.headerRecord.Header.FileLines.get();
    if (mode < 4) {  // the capture reads the whole page of characters, then of attributes
        const std::uint16_t cells = mode < 2 ? 40 : 80;
        return mod.headerRecord.Header.LinePixels.get() == cells && lines == 25 &&
               lineBytes == cells;
    }
    if (mode >= 9 && mode <= 14) {  // plane bytes at consecutive offsets, or each plane whole
        const unsigned depth = mode == 9 || mode == 12 ? 2 : 4;
        return planar ? lineBytes == stride : lineBytes == depth * stride;
    }
    // Byte lines in the mode's line order; a planar image is captured as one
    // run from offset 0, which only the linear modes lay out alike.
    if (planar) {
        return (mode == 5 || mode == 15) && mod.headerRecord.Header.PixelBits == 1 &&
               lineBytes == stride;
    }
    return lineBytes == stride;
}

// Fills plane with the filling bytes from offset `from` on, round and round,
// doubling what is there already.
KT9_FUZZ_HARNESS void fillPlane(std::span<std::uint8_t, kt9::mem::AreaSize> plane,
                                const Filler& fill, std::size_t from) {
    std::size_t done = 0;
    for (std::size_t i = 0; i < fill.size && done < plane.size(); ++i)
        plane[done++] = fill.bytes[(from + i) % fill.size];
    if (done == 0) return;
    while (done < plane.size()) {
        const std::size_t n = std::min(done, plane.size() - done);
        std::memcpy(plane.data() + done, plane.data(), n);
        done += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    static kt9::fuzz::DisplayPlanes original;
    static kt9::fuzz::DisplayPlanes shown;
    if (size < ControlBytes) return 0;
    kt9::resetModuleState(mod);
    Filler fill{data + ControlBytes, size - ControlBytes};

    const auto mode = static_cast<std::uint8_t>(data[0] & 0x0F);
    const std::uint16_t stride = kt9::fuzz::le16(data + 1);
    kt9::ImageHeader& header = mod.headerRecord.Header;
    header.PixelBits = data[3];
    header.LinePixels.set(kt9::fuzz::le16(data + 4));
    header.FileLines.set(static_cast<std::uint16_t>(kt9::fuzz::le16(data + 6) & 0x3FF));
    mod.headerRecord.PaletteInfo.PaletteType = data[8];
    header.HorSize.set(kt9::fuzz::le16(data + 9));
    header.VerSize.set(kt9::fuzz::le16(data + 11));
    header.SizeUnits = data[13];
    const std::vector<std::uint8_t> newTag =
        data[14] == 0xFF ? std::vector<std::uint8_t>{} : tag("NEWT", data[14], fill);
    std::vector<std::uint8_t> kept;
    for (int k = 0; k < 3; ++k) {
        const std::array<char, 5> name = {'K', 'E', 'P', static_cast<char>('0' + k), 0};
        const std::vector<std::uint8_t> record = tag(name.data(), data[15 + k], fill);
        kept.insert(kept.end(), record.begin(), record.end());
    }
    std::memcpy(mod.headerRecord.TagArea.data(), kept.data(), kept.size());
    fill.into(mod.headerRecord.PaletteData);
    const kt9::ImageHeader written = header;
    const kt9::PaletteInfo info = mod.headerRecord.PaletteInfo;
    const auto palette = mod.headerRecord.PaletteData;

    mod.displaySettings.DisplayMode = mode;
    mod.displaySettings.LineStride = stride;
    if (!withinWorkLimit(mode)) return 0;
    // Only the planes a capture may select are filled (the others are never read).
    const unsigned planes = kt9::isPlaneMode(mode) || kt9::isPlanar(mod.headerRecord) ? 4 : 1;
    for (unsigned p = 0; p < planes; ++p) fillPlane(original.plane(p), fill, std::size_t{p} * 61);
    original.install();
    if (!kt9::saveImage(mod, file.path(), newTag, original.area(0)).Ok) return 0;
    const std::uint16_t lineBytes = mod.headerRecord.LineBytes.get();

    std::vector<std::uint8_t> tags = newTag;
    if (!newTag.empty()) tags.insert(tags.end(), kept.begin(), kept.end());
    kt9::initHeaderRecord(mod.headerRecord);
    if (!kt9::readImageHeader(mod, file.path()).Ok) finding("the saved file does not read");
    const kt9::ImageHeader& back = mod.headerRecord.Header;
    if (back.Id != kt9::Signature || back.Version != 1) finding("signature or version");
    if (back.HeadSize.get() != 16 + tags.size()) finding("HeadSize");
    if (std::memcmp(&back.PixelBits, &written.PixelBits, 10) != 0) finding("header fields");
    if (mod.headerRecord.PaletteInfo.PaletteType != info.PaletteType ||
        mod.headerRecord.PaletteInfo.BitmapBlks != 0)
        finding("palette information");
    const std::size_t paletteBytes = kt9::paletteKind(mod.headerRecord) == 1 ? 48
                                     : kt9::paletteKind(mod.headerRecord) == 2
                                         ? 3u << back.PixelBits
                                         : 0;
    if (std::memcmp(mod.headerRecord.PaletteData.data(), palette.data(), paletteBytes) != 0)
        finding("palette");
    if (!tags.empty() && std::memcmp(mod.headerRecord.TagArea.data(), tags.data(),
                                     std::min(tags.size(), kt9::TagAreaSize)) != 0) {
        finding("tags");
    }

    // Shown over a copy of the memory saved, it must leave that memory as it was.
    const bool alike = layoutsAlike(mode, stride, lineBytes);
    if (alike) {
        for (unsigned p = 0; p < 4; ++p) {
            if ((original.selected >> p & 1) != 0)
                std::memcpy(shown.plane(p).data(), original.plane(p).data(), kt9::mem::AreaSize);
        }
    }
    shown.install();
    const kt9::Result result = kt9::showImage(mod);
    kt9::closeImageFile(mod);
    if (!result.Ok) finding("the saved image does not show");
    if (alike) {
        for (unsigned p = 0; p < 4; ++p) {
            if (((original.selected | shown.selected) >> p & 1) == 0) continue;
            if (std::memcmp(original.plane(p).data(), shown.plane(p).data(), kt9::mem::AreaSize) !=
                0)
                finding("the memory did not come back");
        }
    }
    return 0;
}
