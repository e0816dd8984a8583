// Showing arbitrary file bytes, in a display mode and stride taken from the
// input's last three bytes (modes above 15 included), with real planes. An
// independent slow path shows the same file into a second set of planes: it
// decodes each bitmap whole with the reference decoder, then lays its lines
// one at a time by the layout rules of the mode. Both must give the same
// result, the same display memory, and the header's sizes back afterwards.
#include <array>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/display/geometry.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/platform/errors.hpp>
#include <kt9/showsave/loader.hpp>
#include <optional>
#include <vector>

#include "fuzz/harness.hpp"
#include "fuzz/reference_decoder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kt9::fuzz::DisplayPlanes;

// Work per input: at most 4 KiB of image lines laid, counted over every block
// and plane. Lines of up to 1,024 bytes, every mode, block lists and planar
// images all fit; what does not is a zero run of 255 bytes a stream byte
// blown up to megabytes of lines, which reach no other path.
constexpr std::size_t LaidBytesLimit = 0x1000;

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("show", what);
}

std::uint16_t cut(unsigned value) {
    return static_cast<std::uint16_t>(value);
}

// The slow path: what showImage must do, from the file's bytes and the header
// the reader loaded.
class SlowShow {
  public:
    SlowShow(DisplayPlanes& planes, std::span<const std::uint8_t> stream, std::uint8_t mode,
             std::uint16_t stride)
        : decoder(stream), mode(mode), stride(stride) {
        for (std::size_t p = 0; p < memory.size(); ++p) memory[p] = planes.plane(p).data();
    }

    // The result showImage must give, or nothing when the input is over the work limit.
    KT9_FUZZ_HARNESS std::optional<std::uint16_t> show() {
        const kt9::HeaderRecord& record = mod.headerRecord;
        if (mode >= kt9::DisplayModeCount) return kt9::error::BadDisplayMode;
        if (record.PaletteInfo.BitmapBlks == 0)
            return showBitmap(0, record.Header.LinePixels.get(), record.Header.FileLines.get());
        for (;;) {
            std::array<std::uint8_t, 8> block{};
            decoder.takeRaw(block.data(), block.size());
            if (decoder.ended()) return kt9::error::FileEndsEarly;
            const std::uint16_t width = kt9::fuzz::le16(&block[0]);
            if (width == 0) return 0;
            const std::optional<std::uint16_t> shown =
                showBitmap(offsetOf(kt9::fuzz::le16(&block[4]), kt9::fuzz::le16(&block[6])), width,
                           kt9::fuzz::le16(&block[2]));
            if (shown != std::uint16_t{0}) return shown;
        }
    }
    // Bit p set: plane p was written.
    unsigned touched = 1;

  private:
    // The start offset of position (x, y).
    KT9_FUZZ_HARNESS std::uint16_t offsetOf(std::uint16_t x, std::uint16_t y) const {
        if (mode < 4) return cut((mode < 2 ? 80u : 160u) * (y & 0xFF) + 2u * x);
        switch (mode) {
            case 4:
                return cut(cut(y / 2u * stride) + 0x2000u * (y % 2) + x / 4u);
            case 6:
                return cut(cut(y / 4u * stride) + ((y & 1) != 0 ? 0x4000u : 0) +
                           ((y & 2) != 0 ? 0x2000u : 0) + x / 8u);
            case 7:
            case 8:
                return cut(cut(y / 4u * stride) + 0x2000u * (y % 4) + x / 8u);
            case 15:
                return cut(cut(unsigned{y} * stride) + x);
            default:
                return cut(cut(unsigned{y} * stride) + x / 8u);
        }
    }

    // The start of the display line after the one starting at line.
    KT9_FUZZ_HARNESS std::uint16_t nextLine(std::uint16_t line) const {
        switch (mode) {
            case 4: {
                const std::uint16_t other = line ^ 0x2000u;
                return (other & 0x2000u) != 0 ? other : cut(other + stride);
            }
            case 6:
                if ((line & 0x4000u) == 0) return cut(line + 0x4000u);
                return line < 0x6000u ? cut(line - 0x2000u) : cut(line - 0x6000u + stride);
            case 7:
            case 8: {
                const std::uint16_t next = cut(line + 0x2000u);
                return next < 0x8000u ? next : cut(next - 0x8000u + stride);
            }
            default:
                return cut(line + stride);
        }
    }

    KT9_FUZZ_HARNESS void store(unsigned plane, std::uint16_t offset, std::uint8_t value) {
        touched |= 1u << plane;
        memory[plane][offset] = value;
    }

    // The lines of one bitmap, decoded whole, one after the other in lines:
    // as many as came before the stream ran out. Gives whether it ran out.
    KT9_FUZZ_HARNESS bool decodeLines(bool text, std::size_t count, std::size_t lineBytes) {
        lines.assign(count * lineBytes, 0);
        mask.assign((lineBytes + 7) / 8, 0);
        for (std::size_t n = 0; n < count; ++n) {
            std::uint8_t* line = &lines[n * lineBytes];
            if (text || n == 0) {
                decoder.decode(line, lineBytes);
            } else {
                std::copy_n(line - lineBytes, lineBytes, line);
                decoder.decode(mask.data(), mask.size());
                for (std::size_t i = 0; i < lineBytes; ++i) {
                    if ((mask[i / 8] & (0x80u >> (i % 8))) != 0) line[i] = decoder.decodeByte();
                }
            }
            if (decoder.ended()) {
                lines.resize(n * lineBytes);
                return true;
            }
        }
        return false;
    }

    KT9_FUZZ_HARNESS std::optional<std::uint16_t> showBitmap(std::uint16_t start,
                                                             std::uint16_t linePixels,
                                                             std::uint16_t fileLines) {
        const kt9::HeaderRecord& record = mod.headerRecord;
        const bool text = mode < 4;
        const bool planar = (record.PaletteInfo.PaletteType & 0x80) != 0;
        const unsigned kind = record.PaletteInfo.PaletteType & 0x0F;
        const unsigned bits = record.Header.PixelBits;
        std::uint16_t lineBytes = linePixels;
        if (!text && kind >= 2)
            lineBytes = planar ? cut(linePixels / 8u) : cut(cut(cut(bits * linePixels) + 7u) / 8u);
        if (lineBytes > 1024) return kt9::error::LineTooLong;
        if (lineBytes == 0 || fileLines == 0 || (!text && planar && bits == 0)) return 0;
        const std::size_t passes = text ? 2 : planar ? bits : 1;
        laid += passes * fileLines * lineBytes;
        if (laid > LaidBytesLimit) return std::nullopt;
        if (planar) plane = 0;  // the walk of a planar image starts on plane 0, in any mode
        const bool ended = decodeLines(text, passes * fileLines, lineBytes);
        if (text) {
            layText(start, fileLines, lineBytes);
        } else if (planar) {
            layPlanar(start, fileLines, lineBytes);
        } else {
            layPacked(start, lineBytes);
        }
        return ended ? kt9::error::FileEndsEarly : 0;
    }

    // Characters from start, attributes from start + 1: byte i of a line at
    // 2 i, rows of 80 or 160 bytes.
    KT9_FUZZ_HARNESS void layText(std::uint16_t start, std::size_t fileLines,
                                  std::size_t lineBytes) {
        const unsigned row = mode < 2 ? 80 : 160;
        for (std::size_t n = 0; n < lines.size() / lineBytes; ++n) {
            const std::uint16_t at = cut(start + n / fileLines + (n % fileLines) * row);
            for (std::size_t i = 0; i < lineBytes; ++i)
                store(plane, cut(at + 2 * i), lines[n * lineBytes + i]);
        }
    }

    KT9_FUZZ_HARNESS void layPlanar(std::uint16_t start, std::size_t fileLines,
                                    std::size_t lineBytes) {
        std::uint16_t at = start;
        for (std::size_t n = 0; n < lines.size() / lineBytes; ++n) {
            if (n % fileLines == 0) {
                plane = (n / fileLines) & 3;
                at = start;
            }
            for (std::size_t i = 0; i < lineBytes; ++i)
                store(plane, cut(at + i), lines[n * lineBytes + i]);
            at = mode >= 9 && mode <= 14 ? cut(at + stride) : nextLine(at);
        }
    }

    // Packed pixels: byte lines in modes 4 to 8 and 15; in the plane modes one
    // bit of each of 8 pixels a plane byte, stored once all 8 are in, the
    // count running on from line to line.
    KT9_FUZZ_HARNESS void layPacked(std::uint16_t start, std::size_t lineBytes) {
        const bool planeMode = mode >= 9 && mode <= 14;
        const unsigned depth = mode == 9 || mode == 12 ? 2 : 4;
        std::array<std::uint8_t, 4> planeBytes{};
        unsigned pixelsIn = 0;
        std::uint16_t at = start;
        for (std::size_t n = 0; n < lines.size() / lineBytes; ++n) {
            const std::uint8_t* line = &lines[n * lineBytes];
            if (!planeMode) {
                for (std::size_t i = 0; i < lineBytes; ++i) store(0, cut(at + i), line[i]);
                at = nextLine(at);
                continue;
            }
            std::uint16_t q = at;
            for (std::size_t i = 0; i < lineBytes; ++i) {
                for (unsigned shift = 8; shift > 0;) {
                    shift -= depth;
                    const unsigned pixel = (line[i] >> shift) & ((1u << depth) - 1);
                    for (unsigned p = 0; p < depth; ++p) {
                        planeBytes[p] =
                            static_cast<std::uint8_t>(planeBytes[p] << 1 | (pixel >> p & 1));
                    }
                    ++pixelsIn;
                }
                if (pixelsIn == 8) {
                    pixelsIn = 0;
                    for (unsigned p = 0; p < depth; ++p) store(p, q, planeBytes[p]);
                    q = cut(q + 1);
                }
            }
            at = cut(at + stride);
        }
    }

    std::array<std::uint8_t*, 4> memory{};
    kt9::fuzz::ReferenceDecoder decoder;
    std::uint8_t mode;
    std::uint16_t stride;
    Bytes lines;
    Bytes mask;
    unsigned plane = 0;
    std::size_t laid = 0;
};

KT9_FUZZ_HARNESS std::size_t bitmapStart(std::size_t size) {
    const kt9::HeaderRecord& record = mod.headerRecord;
    return kt9::fuzz::bitmapOffset(record.Header.HeadSize.get(), record.PaletteInfo.PaletteType,
                                   record.Header.PixelBits, size);
}

KT9_FUZZ_HARNESS bool samePlanes(DisplayPlanes& a, DisplayPlanes& b, unsigned planes) {
    for (unsigned p = 0; p < 4; ++p) {
        if ((planes >> p & 1) != 0 &&
            std::memcmp(a.plane(p).data(), b.plane(p).data(), kt9::mem::AreaSize) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kt9::fuzz::MemoryFile file;
    // Both sets start equal and are kept so: a passing input changed both alike.
    static DisplayPlanes fast;
    static DisplayPlanes slow;
    if (size < 3) return 0;
    kt9::resetModuleState(mod);
    const std::uint8_t* settings = data + size - 3;
    const auto mode = static_cast<std::uint8_t>(settings[0] & 0x1F);
    const std::uint16_t stride = kt9::fuzz::le16(settings + 1);
    mod.displaySettings.DisplayMode = mode;
    mod.displaySettings.LineStride = stride;
    const std::size_t fileSize = size - 3;
    file.write(data, fileSize);
    if (kt9::readImageHeader(mod, file.path()).Ok) {
        const kt9::ImageHeader header = mod.headerRecord.Header;
        SlowShow slowShow(slow, std::span(data, fileSize).subspan(bitmapStart(fileSize)), mode,
                          stride);
        const std::optional<std::uint16_t> expected = slowShow.show();
        if (!expected) {  // over the work limit: the slow planes must be made equal again
            for (unsigned p = 0; p < 4; ++p) {
                if ((slowShow.touched >> p & 1) != 0)
                    std::memcpy(slow.plane(p).data(), fast.plane(p).data(), kt9::mem::AreaSize);
            }
            kt9::closeImageFile(mod);
            return 0;
        }
        fast.install();
        const kt9::Result shown = kt9::showImage(mod);
        if ((shown.Ok ? 0 : shown.Code) != *expected)
            finding("the result differs from the slow path's");
        if (!samePlanes(fast, slow, fast.selected | slowShow.touched))
            finding("the display memory differs from the slow path's");
        if (std::memcmp(&mod.headerRecord.Header, &header, sizeof header) != 0)
            finding("the header's sizes did not come back");
    }
    kt9::closeImageFile(mod);
    return 0;
}
