#include "kt9conv/picture_headers.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

namespace kt9::conv {
namespace {

constexpr std::size_t WindowBytes = std::size_t{64} << 10;
// Colour profiles are a few kilobytes, a large one with tables a megabyte;
// Exif and XMP data, which decoders keep beside the picture, as much.
constexpr std::uint64_t MostProfileBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t MostMetadataBytes = std::uint64_t{8} << 20;

// Reads input through a window of WindowBytes, so that walking many small
// structures one after another costs a read for each window, not for each.
class Window {
  public:
    explicit Window(const PictureBytes& input) : input(input) {}
    // count bytes at offset, or none where the file ends before them.
    std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t count) {
        if (offset < start || offset - start + count > block.size()) {
            start = offset;
            block = input.read(offset, std::max(count, WindowBytes));
        }
        if (offset - start + count > block.size()) return {};
        return {block.data() + (offset - start), count};
    }
    // The bytes from offset on, at least two unless the file ends first, as
    // many as the window holds: a walk through the file reads each window once.
    std::span<const std::uint8_t> from(std::uint64_t offset) {
        constexpr std::size_t Least = 2;
        if (offset < start || offset - start + Least > block.size()) {
            start = offset;
            block = input.read(offset, WindowBytes);
        }
        if (offset - start >= block.size()) return {};
        return std::span<const std::uint8_t>(block).subspan(offset - start);
    }
    std::uint64_t length() const { return input.length(); }

  private:
    const PictureBytes& input;
    std::uint64_t start = 0;
    std::vector<std::uint8_t> block;
};

std::uint32_t be16(std::span<const std::uint8_t> b) {
    return std::uint32_t{b[0]} << 8 | b[1];
}

std::uint32_t be32(std::span<const std::uint8_t> b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at = 0) {
    return b[at] | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at = 0) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// ---- BMP

constexpr std::size_t BmpInfoAt = 14;
constexpr std::size_t BmpPixelsOffsetAt = 10;
constexpr std::uint32_t CoreInfoSize = 12;     // OS/2's: 16-bit sizes, no compression
constexpr std::uint32_t LargestBmpInfo = 124;  // BITMAPV5HEADER
constexpr std::uint32_t RgbPixels = 0, Rle8 = 1, Rle4 = 2, BitFields = 3;
constexpr unsigned MostPaletteBits = 8;

struct BmpHeader {
    std::uint64_t Width = 0, Height = 0;
    unsigned Bits = 0;
    std::uint32_t Compression = RgbPixels;
    std::uint64_t Colours = 0;  // palette entries
    std::uint32_t PixelsAt = 0;
    std::uint32_t InfoSize = 0;
};

// Run-length coded rows, walked to their end: false where the file ends first.
bool rleEnds(std::span<const std::uint8_t> bytes, std::size_t at, unsigned bits) {
    constexpr std::uint8_t Escape = 0, EndOfLine = 0, EndOfBitmap = 1, Delta = 2;
    while (at + 2 <= bytes.size()) {
        const std::uint8_t count = bytes[at], code = bytes[at + 1];
        at += 2;
        if (count != Escape || code == EndOfLine) continue;
        if (code == EndOfBitmap) return true;
        if (code == Delta) {
            at += 2;
            continue;
        }
        // code pixels as they stand, padded to a 16-bit boundary
        const std::size_t literal = bits == 8 ? code : (code + 1u) / 2;
        at += literal + literal % 2;
    }
    return false;
}

}  // namespace

std::string cutShort(const char* format) {
    return std::string("the ") + format + " is cut short: the file ends within it";
}

std::string damaged(const char* format, const std::string& how) {
    return std::string("the ") + format + " is damaged: " + how;
}

std::string bytesText(std::uint64_t bytes) {
    constexpr std::uint64_t Mebi = std::uint64_t{1} << 20;
    if (bytes < Mebi) return std::to_string(bytes >> 10) + " KiB";
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.1f MiB", double(bytes) / Mebi);
    return std::string(text.data());
}

Refusal checkBmp(std::span<const std::uint8_t> bytes, std::uint64_t mostPixels) {
    if (bytes.size() < BmpInfoAt + 4) return cutShort("BMP");
    BmpHeader h;
    h.PixelsAt = le32(bytes, BmpPixelsOffsetAt);
    h.InfoSize = le32(bytes, BmpInfoAt);
    // The loader grows its buffer to the info header's size and to the
    // pixels' offset before it looks at either.
    if (h.InfoSize > LargestBmpInfo || h.PixelsAt > bytes.size())
        return std::string("a BMP whose header claims more bytes than it has");
    if (h.InfoSize < CoreInfoSize) return damaged("BMP", "its header's size is wrong");
    if (bytes.size() < BmpInfoAt + h.InfoSize) return cutShort("BMP");
    const auto info = bytes.subspan(BmpInfoAt);
    if (h.InfoSize == CoreInfoSize) {
        h.Width = le16(info, 4);
        h.Height = le16(info, 6);
        h.Bits = le16(info, 10);
    } else {
        // An info header may be shorter than the fields read (OS/2's of 16
        // bytes on): a field past its end is taken as 0, as the loader takes it.
        const auto field32 = [&](std::size_t at) -> std::uint32_t {
            return at + 4 <= h.InfoSize ? le32(info, at) : 0;
        };
        const auto width = static_cast<std::int32_t>(field32(4));
        const auto height = static_cast<std::int32_t>(field32(8));
        h.Width = width > 0 ? std::uint64_t(width) : 0;
        // Negative: stored from the top.
        h.Height = height < 0 ? std::uint64_t{0} - std::int64_t{height} : std::uint64_t(height);
        h.Bits = 14 + sizeof(std::uint16_t) <= h.InfoSize ? le16(info, 14) : 0;
        h.Compression = field32(16);
        h.Colours = field32(32);
    }
    if (h.Width == 0 || h.Height == 0) return std::string("a BMP whose header gives no size");
    if (h.Width * h.Height > mostPixels) {
        return "a BMP of " + std::to_string(h.Width) + "x" + std::to_string(h.Height) +
               " pixels; at most " + std::to_string(double(mostPixels) / (1 << 20)).substr(0, 4) +
               " Mi pixels are taken for BMP";
    }
    if (h.Bits <= MostPaletteBits) {
        const std::uint64_t most = std::uint64_t{1} << h.Bits;
        if (h.Colours > most) {
            return "a BMP of " + std::to_string(h.Bits) + " bits a pixel whose header claims " +
                   std::to_string(h.Colours) + " colours; at most " + std::to_string(most) +
                   " are taken";
        }
        const std::uint64_t entries = h.Colours == 0 ? most : h.Colours;
        const std::uint64_t entryBytes = h.InfoSize == CoreInfoSize ? 3 : 4;
        if (BmpInfoAt + h.InfoSize + entries * entryBytes > bytes.size()) return cutShort("BMP");
    }
    if (h.Compression == Rle8 || h.Compression == Rle4) {
        if (!rleEnds(bytes, h.PixelsAt, h.Compression == Rle8 ? 8 : 4)) return cutShort("BMP");
    } else if (h.Compression == RgbPixels || h.Compression == BitFields) {
        constexpr std::uint64_t RowAlign = 32;
        const std::uint64_t row = (h.Width * h.Bits + RowAlign - 1) / RowAlign * (RowAlign / 8);
        if (h.PixelsAt + row * h.Height > bytes.size()) return cutShort("BMP");
    }
    return std::nullopt;
}

// ---- TIFF

namespace {

// TIFF tags and values read here.
enum TiffTag : std::uint32_t {
    ImageWidth = 256,
    ImageLength = 257,
    BitsPerSample = 258,
    Compression = 259,
    Photometric = 262,
    StripOffsets = 273,
    SamplesPerPixel = 277,
    RowsPerStrip = 278,
    StripByteCounts = 279,
    PlanarConfig = 284,
    TileWidth = 322,
    TileLength = 323,
    TileOffsets = 324,
    TileByteCounts = 325,
};
constexpr std::uint32_t TiffShort = 3, TiffLong = 4;
constexpr std::uint32_t Uncompressed = 1, SeparatePlanes = 2, YCbCr = 6;
// libvips reads strips of more lines than this a line at a time, unless
// their planes are separate or their colours YCbCr.
constexpr std::uint64_t MostStripLinesRead = 128;
constexpr std::size_t EntryBytes = 12;

class TiffReader {
  public:
    TiffReader(const PictureBytes& input, bool little)
        : input(input), window(input), little(little) {}
    // A reader of the same file through a window of its own.
    TiffReader another() const { return TiffReader(input, little); }
    std::optional<std::uint32_t> u16(std::uint64_t at) {
        const auto b = window.at(at, 2);
        if (b.empty()) return std::nullopt;
        return little ? le16(b) : be16(b);
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) {
        const auto b = window.at(at, 4);
        if (b.empty()) return std::nullopt;
        return little ? le32(b) : be32(b);
    }
    std::uint64_t length() const { return window.length(); }

  private:
    const PictureBytes& input;
    Window window;
    bool little;
};

struct TiffEntry {
    std::uint32_t Type = 0;
    std::uint32_t Count = 0;
    std::uint64_t ValueAt = 0;  // where its values are: in the entry, or where it points
};

struct TiffPage {
    std::array<std::optional<TiffEntry>, 2> Offsets, Counts;  // strips, tiles
    std::uint32_t Width = 0, Height = 0, Samples = 1, Bits = 1, Compression = Uncompressed,
                  Photometric = 0, Rows = 0xFFFFFFFF, Planar = 1, TileWidth = 0, TileHeight = 0;
};

std::optional<std::uint32_t> valueOf(TiffReader& reader, const TiffEntry& entry,
                                     std::uint32_t index) {
    if (entry.Type == TiffShort) return reader.u16(entry.ValueAt + 2 * std::uint64_t{index});
    if (entry.Type == TiffLong) return reader.u32(entry.ValueAt + 4 * std::uint64_t{index});
    return std::nullopt;
}

// The entries of the directory at offset that are read here; false where the file ends first.
bool readPage(TiffReader& reader, std::uint64_t offset, std::uint32_t entries, TiffPage& page) {
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t at = offset + 2 + EntryBytes * i;
        const auto tag = reader.u16(at), type = reader.u16(at + 2);
        const auto count = reader.u32(at + 4);
        if (!tag || !type || !count) return false;
        TiffEntry entry{*type, *count, at + 8};
        const std::uint64_t size = (*type == TiffShort ? 2 : 4) * std::uint64_t{*count};
        if (size > 4) {
            const auto pointed = reader.u32(at + 8);
            if (!pointed) return false;
            entry.ValueAt = *pointed;
        }
        const auto first = [&](std::uint32_t& into) {
            if (const auto value = *count > 0 ? valueOf(reader, entry, 0) : std::nullopt)
                into = *value;
        };
        switch (*tag) {
            case ImageWidth:
                first(page.Width);
                break;
            case ImageLength:
                first(page.Height);
                break;
            case BitsPerSample:
                first(page.Bits);
                break;
            case Compression:
                first(page.Compression);
                break;
            case Photometric:
                first(page.Photometric);
                break;
            case SamplesPerPixel:
                first(page.Samples);
                break;
            case RowsPerStrip:
                first(page.Rows);
                break;
            case PlanarConfig:
                first(page.Planar);
                break;
            case TileWidth:
                first(page.TileWidth);
                break;
            case TileLength:
                first(page.TileHeight);
                break;
            case StripOffsets:
                page.Offsets[0] = entry;
                break;
            case StripByteCounts:
                page.Counts[0] = entry;
                break;
            case TileOffsets:
                page.Offsets[1] = entry;
                break;
            case TileByteCounts:
                page.Counts[1] = entry;
                break;
            default:
                break;
        }
    }
    return true;
}

// The page's blocks (strips or tiles) within the file: their largest as stored, or nothing
// where one passes the file's end.
std::optional<std::uint64_t> largestBlock(TiffReader& reader, const TiffEntry& offsets,
                                          const TiffEntry& counts) {
    const std::uint64_t blocks = std::min(offsets.Count, counts.Count);
    const std::uint64_t valueBytes = counts.Type == TiffShort ? 2 : 4;
    if (counts.ValueAt + blocks * valueBytes > reader.length()) return std::nullopt;
    // Each array through a window of its own, so that reading them side by
    // side costs a read for each window of either.
    TiffReader offsetsReader = reader.another(), countsReader = reader.another();
    std::uint64_t largest = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const auto at = valueOf(offsetsReader, offsets, i);
        const auto count = valueOf(countsReader, counts, i);
        if (!at || !count || std::uint64_t{*at} + *count > reader.length()) return std::nullopt;
        largest = std::max<std::uint64_t>(largest, *count);
    }
    return largest;
}

// The bytes of one value of a TIFF type.
std::uint64_t valueBytes(std::uint32_t type) {
    constexpr std::array<std::uint8_t, 19> Bytes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < Bytes.size() ? Bytes[type] : 0;
}

// A directory's tags but its strips' and tiles' places, which libtiff
// reads into memory whenever it reads the directory (libvips reads every
// page's to count them): a colour profile of at most MostProfileBytes, all
// of them at most MostMetadataBytes.
Refusal checkTags(TiffReader& reader, std::uint64_t offset, std::uint32_t entries) {
    constexpr std::uint32_t Profile = 34675;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t at = offset + 2 + EntryBytes * i;
        const auto tag = reader.u16(at), type = reader.u16(at + 2);
        const auto count = reader.u32(at + 4);
        if (!tag || !type || !count) return cutShort("TIFF");
        if (*tag == StripOffsets || *tag == StripByteCounts || *tag == TileOffsets ||
            *tag == TileByteCounts)
            continue;
        const std::uint64_t bytes = valueBytes(*type) * *count;
        if (*tag == Profile && bytes > MostProfileBytes) {
            return "a TIFF of more than " + bytesText(MostProfileBytes) +
                   " of colour profile; at most " + bytesText(MostProfileBytes) + " are taken";
        }
        total += bytes;
        if (total > MostMetadataBytes) {
            return "a TIFF whose page holds more than " + bytesText(MostMetadataBytes) +
                   " of tags; at most " + bytesText(MostMetadataBytes) + " are taken";
        }
    }
    return std::nullopt;
}

Refusal checkTiffPage(TiffReader& reader, const TiffPage& page, const ImportLimits& limits) {
    const bool tiled = page.TileWidth > 0 && page.TileHeight > 0;
    const std::size_t kind = tiled ? 1 : 0;
    const char* blocks = tiled ? "tiles" : "strips";
    if (!page.Offsets[kind]) return damaged("TIFF", std::string("its page has no ") + blocks);
    const std::uint64_t pixelBytes =
        std::uint64_t{std::max(page.Samples, 1u)} * ((std::max(page.Bits, 1u) + 7) / 8);
    const std::uint64_t width = page.Width;
    // What is decoded at once: a row of tiles, or a strip (a line of one read line by line).
    std::uint64_t decoded = 0;
    std::string what;
    if (tiled) {
        const std::uint64_t across = (width + page.TileWidth - 1) / page.TileWidth;
        decoded = across * page.TileWidth * page.TileHeight * pixelBytes;
        what = "rows of " + std::to_string(page.TileWidth) + "x" + std::to_string(page.TileHeight) +
               " tiles";
    } else {
        const std::uint64_t lines = std::min<std::uint64_t>(std::max(page.Rows, 1u), page.Height);
        const bool lineByLine = lines > MostStripLinesRead && page.Planar != SeparatePlanes &&
                                page.Photometric != YCbCr;
        decoded = (lineByLine ? 1 : lines) * width * pixelBytes;
        what = "strips of " + std::to_string(lines) + " lines";
    }
    if (decoded > limits.BlockBytes) {
        return "a TIFF whose " + what + " take " + bytesText(decoded) +
               " each as decoded; at most " + bytesText(limits.BlockBytes) + " are taken";
    }
    // Without their byte counts, which some writers leave out, libtiff works
    // them out from the picture's size as though uncompressed.
    if (!page.Counts[kind]) return std::nullopt;
    const std::optional<std::uint64_t> stored =
        largestBlock(reader, *page.Offsets[kind], *page.Counts[kind]);
    if (!stored) return cutShort("TIFF");
    // A compressed block is read whole before it is decoded.
    if (page.Compression != Uncompressed && *stored > limits.StoredBlockBytes) {
        return std::string("a TIFF whose ") + blocks + " take up to " + bytesText(*stored) +
               " each as stored; at most " + bytesText(limits.StoredBlockBytes) + " are taken";
    }
    return std::nullopt;
}

}  // namespace

Refusal checkTiff(const PictureBytes& input, unsigned frame, const ImportLimits& limits,
                  unsigned& pages) {
    const std::vector<std::uint8_t> head = input.read(0, 8);
    if (head.size() < 8) return cutShort("TIFF");
    TiffReader reader(input, head[0] == 'I');
    std::uint64_t offset = *reader.u32(4);
    std::set<std::uint64_t> seen;
    std::optional<TiffPage> asked;
    pages = 0;
    while (offset != 0) {
        if (pages == MostTiffPages) {
            return "a TIFF of more than " + std::to_string(MostTiffPages) + " pages; at most " +
                   std::to_string(MostTiffPages) + " are taken";
        }
        if (!seen.insert(offset).second) return damaged("TIFF", "its pages form a loop");
        const auto entries = reader.u16(offset);
        const auto next = entries ? reader.u32(offset + 2 + EntryBytes * *entries) : std::nullopt;
        if (!next) return cutShort("TIFF");
        if (Refusal why = checkTags(reader, offset, *entries)) return why;
        if (pages == frame) {
            asked.emplace();
            if (!readPage(reader, offset, *entries, *asked)) return cutShort("TIFF");
        }
        ++pages;
        offset = *next;
    }
    return asked ? checkTiffPage(reader, *asked, limits) : std::nullopt;
}

// ---- JPEG

namespace {

constexpr std::uint8_t Marker = 0xFF;
constexpr std::uint8_t StartOfScan = 0xDA, EndOfImage = 0xD9, FirstRestart = 0xD0,
                       LastRestart = 0xD7, Temporary = 0x01;
// The segments the decoders keep in memory: Exif and XMP, the colour
// profile in pieces, Photoshop's.
constexpr std::uint8_t ExifSegment = 0xE1, ProfileSegment = 0xE2, PhotoshopSegment = 0xED;

// The offset of the marker that ends the entropy-coded data from at, or
// nothing where the file ends first. Inside it a 0xFF is followed by 0 (a
// byte of the data) or by a restart marker.
std::optional<std::uint64_t> endOfScanData(Window& window, std::uint64_t at) {
    for (;;) {
        const std::span<const std::uint8_t> block = window.from(at);
        if (block.size() < 2) return std::nullopt;
        const std::uint8_t* data = block.data();
        std::size_t i = 0;
        while (i + 1 < block.size()) {
            const void* found = std::memchr(data + i, Marker, block.size() - 1 - i);
            if (found == nullptr) {
                i = block.size() - 1;
                break;
            }
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
            const std::uint8_t code = data[i + 1];
            if (code != 0 && (code < FirstRestart || code > LastRestart) && code != Marker)
                return at + i;
            i += code == Marker ? 1 : 2;
        }
        at += i;
    }
}

// The offset of the next 0xFF from at, or nothing where the file ends first.
std::optional<std::uint64_t> nextMarker(Window& window, std::uint64_t at) {
    for (;;) {
        const std::span<const std::uint8_t> block = window.from(at);
        if (block.empty()) return std::nullopt;
        const void* found = std::memchr(block.data(), Marker, block.size());
        if (found != nullptr)
            return at + std::uint64_t(static_cast<const std::uint8_t*>(found) - block.data());
        at += block.size();
    }
}

}  // namespace

Refusal checkJpeg(const PictureBytes& input) {
    Window window(input);
    std::uint64_t at = 2;
    unsigned scans = 0;
    std::uint64_t kept = 0, profile = 0;
    for (;;) {
        const auto head = window.at(at, 2);
        if (head.empty()) return cutShort("JPEG");
        if (head[0] != Marker) {
            // Bytes between segments, which some cameras write: skipped, as libjpeg skips them.
            const std::optional<std::uint64_t> next = nextMarker(window, at);
            if (!next) return cutShort("JPEG");
            at = *next;
            continue;
        }
        const std::uint8_t code = head[1];
        if (code == Marker) {  // fill byte
            ++at;
            continue;
        }
        if (code == EndOfImage) return std::nullopt;
        if (code == Temporary || (code >= FirstRestart && code <= LastRestart)) {
            at += 2;
            continue;
        }
        const auto size = window.at(at + 2, 2);
        if (size.empty()) return cutShort("JPEG");
        const std::uint32_t length = be16(size);
        if (length < 2) return damaged("JPEG", "a segment's length is wrong");
        if (code == ExifSegment || code == ProfileSegment || code == PhotoshopSegment) {
            constexpr std::string_view ProfileName("ICC_PROFILE");
            const auto name = window.at(at + 4, ProfileName.size());
            if (code == ProfileSegment && !name.empty() &&
                std::equal(ProfileName.begin(), ProfileName.end(), name.begin()))
                profile += length;
            kept += length;
            if (profile > MostProfileBytes) {
                return "a JPEG of more than " + bytesText(MostProfileBytes) +
                       " of colour profile; at most " + bytesText(MostProfileBytes) + " are taken";
            }
            if (kept > MostMetadataBytes) {
                return "a JPEG of more than " + bytesText(MostMetadataBytes) +
                       " of Exif, XMP, colour profile and Photoshop data; at most " +
                       bytesText(MostMetadataBytes) + " are taken";
            }
        }
        at += 2 + length;
        if (code != StartOfScan) continue;
        if (++scans > MostJpegScans) {
            return "a JPEG of more than " + std::to_string(MostJpegScans) + " scans; at most " +
                   std::to_string(MostJpegScans) + " are taken";
        }
        const std::optional<std::uint64_t> end = endOfScanData(window, at);
        if (!end) return cutShort("JPEG");
        at = *end;
    }
}

// ---- PNG

namespace {

constexpr std::size_t PngSignatureBytes = 8;
constexpr std::uint64_t ChunkFrame = 12;  // length, type and checksum
constexpr std::uint32_t LargestChunk = 0x7FFFFFFF;
// Ranges kept, a text chunk between two: past this many the PNG is refused
// rather than held in pieces.
constexpr std::size_t MostRanges = 1024;

bool isText(std::span<const std::uint8_t> type) {
    for (const std::string_view text : {"tEXt", "zTXt", "iTXt"}) {
        if (std::equal(text.begin(), text.end(), type.begin(),
                       [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; }))
            return true;
    }
    return false;
}

// The checksum of length bytes at offset, read through the window.
std::uint32_t checksumOf(Window& window, std::uint64_t offset, std::uint64_t length) {
    uLong crc = ::crc32(0, nullptr, 0);
    while (length > 0) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, WindowBytes));
        const std::span<const std::uint8_t> block = window.at(offset, count);
        if (block.empty()) break;
        crc = ::crc32(crc, block.data(), static_cast<uInt>(block.size()));
        offset += count;
        length -= count;
    }
    return static_cast<std::uint32_t>(crc);
}

// The size the colour profile of the iCCP chunk of length bytes at offset
// claims in its first four bytes, once inflated: its decoder sets aside as
// much before it reads the rest. Nothing where it cannot be told.
std::optional<std::uint64_t> claimedProfileBytes(const PictureBytes& input, std::uint64_t offset,
                                                 std::uint32_t length) {
    constexpr std::size_t MostRead = std::size_t{64} << 10;
    const std::vector<std::uint8_t> data =
        input.read(offset, std::min<std::size_t>(length, MostRead));
    const auto named = std::find(data.begin(), data.end(), std::uint8_t{0});
    // the name, its end, the compression method, then the profile through zlib
    if (data.end() - named < 2) return std::nullopt;
    const std::size_t packedAt = static_cast<std::size_t>(named - data.begin()) + 2;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::array<std::uint8_t, 4> size{};
    stream.next_in = const_cast<Bytef*>(data.data() + packedAt);
    stream.avail_in = static_cast<uInt>(data.size() - packedAt);
    stream.next_out = size.data();
    stream.avail_out = static_cast<uInt>(size.size());
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    const bool told = stream.avail_out == 0 && (status == Z_OK || status == Z_STREAM_END);
    inflateEnd(&stream);
    return told ? std::optional<std::uint64_t>(be32(size)) : std::nullopt;
}

}  // namespace

Refusal checkPng(const PictureBytes& input, std::vector<ByteRange>& kept) {
    Window window(input);
    kept.assign(1, ByteRange{0, PngSignatureBytes});
    std::uint64_t at = PngSignatureBytes;
    for (;;) {
        const auto head = window.at(at, 8);
        if (head.empty()) return cutShort("PNG");
        const std::uint32_t length = be32(head);
        if (length > LargestChunk) return damaged("PNG", "a chunk's length is wrong");
        const std::array<std::uint8_t, 4> type{head[4], head[5], head[6], head[7]};
        if (at + ChunkFrame + length > input.length()) return cutShort("PNG");
        // A chunk's type is four letters; any other bytes are damage (and
        // would not print as one line).
        const auto isLetter = [](std::uint8_t c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        if (!std::all_of(type.begin(), type.end(), isLetter))
            return damaged("PNG", "a chunk's type is not four letters");
        if (checksumOf(window, at + 4, length + 4) != be32(window.at(at + 8 + length, 4))) {
            return damaged("PNG", "its " + std::string(type.begin(), type.end()) +
                                      " chunk fails its checksum");
        }
        if (std::equal(type.begin(), type.end(), "iCCP")) {
            const std::optional<std::uint64_t> profile = claimedProfileBytes(input, at + 8, length);
            if (profile && *profile > MostProfileBytes) {
                return "a PNG whose colour profile claims " + bytesText(*profile) + "; at most " +
                       bytesText(MostProfileBytes) + " are taken";
            }
        }
        // An ancillary chunk (its type's first letter small) is read whole by libpng.
        constexpr std::uint8_t AncillaryBit = 0x20;
        if (!isText(type) && (type[0] & AncillaryBit) != 0 && length > MostMetadataBytes) {
            return "a PNG whose " + std::string(type.begin(), type.end()) + " chunk takes " +
                   bytesText(length) + "; at most " + bytesText(MostMetadataBytes) + " are taken";
        }
        if (!isText(type)) {
            if (kept.back().Offset + kept.back().Length == at) {
                kept.back().Length += ChunkFrame + length;
            } else if (kept.size() == MostRanges) {
                return "a PNG of more than " + std::to_string(MostRanges) +
                       " text chunks among its others; at most " + std::to_string(MostRanges) +
                       " are taken";
            } else {
                kept.push_back({at, ChunkFrame + length});
            }
        }
        at += ChunkFrame + length;
        if (std::string_view(reinterpret_cast<const char*>(type.data()), type.size()) == "IEND")
            return std::nullopt;
    }
}

// ---- GIF

namespace {

constexpr std::uint8_t GifExtension = 0x21, GifImage = 0x2C, GifTrailer = 0x3B;
constexpr std::size_t GifScreenBytes = 13, GifImageBytes = 10;
constexpr std::uint8_t HasColourTable = 0x80, ColourTableBits = 0x07;

// The offset after the sub-blocks at offset, or nothing where the file ends first.
std::optional<std::uint64_t> afterSubBlocks(Window& window, std::uint64_t at) {
    for (;;) {
        const auto size = window.at(at, 1);
        if (size.empty()) return std::nullopt;
        at += 1 + size[0];
        if (size[0] == 0) return at;
    }
}

std::uint64_t colourTableBytes(std::uint8_t flags) {
    return (flags & HasColourTable) != 0 ? std::uint64_t{3} << ((flags & ColourTableBits) + 1) : 0;
}

}  // namespace

Refusal checkGif(const PictureBytes& input, unsigned& frames) {
    Window window(input);
    frames = 0;
    const auto screen = window.at(0, GifScreenBytes);
    if (screen.empty()) return cutShort("GIF");
    std::uint64_t at = GifScreenBytes + colourTableBytes(screen[10]);
    // A GIF that ends after a whole block, without its trailer, is taken as many readers take it.
    while (at < input.length()) {
        const std::uint8_t kind = window.at(at, 1)[0];
        std::optional<std::uint64_t> next;
        if (kind == GifTrailer) return std::nullopt;
        if (kind == GifExtension) {
            next = afterSubBlocks(window, at + 2);
        } else if (kind == GifImage) {
            const auto image = window.at(at, GifImageBytes);
            if (image.empty()) return cutShort("GIF");
            // the LZW code size, then the data
            next = afterSubBlocks(window, at + GifImageBytes + colourTableBytes(image[9]) + 1);
            ++frames;
        } else {
            return damaged("GIF", "a block of no kind GIF has");
        }
        if (!next || *next > input.length()) return cutShort("GIF");
        at = *next;
    }
    return at == input.length() ? std::nullopt : Refusal(cutShort("GIF"));
}

// ---- WebP

Refusal checkWebp(const PictureBytes& input) {
    constexpr std::uint64_t RiffHeader = 8, FirstChunk = 12, ChunkHeader = 8;
    // Its decoder reads the file whole, and keeps its metadata.
    if (input.length() > MaxPictureBytes) {
        return "a WebP larger than " + bytesText(MaxPictureBytes) +
               ", which its decoder reads whole; at most " + bytesText(MaxPictureBytes) +
               " are taken";
    }
    Window window(input);
    const auto riff = window.at(0, FirstChunk);
    if (riff.empty()) return cutShort("WebP");
    const std::uint64_t end = RiffHeader + le32(riff, 4);
    if (end > input.length()) return cutShort("WebP");
    for (std::uint64_t at = FirstChunk; at < end;) {
        const auto chunk = window.at(at, ChunkHeader);
        if (chunk.empty()) return cutShort("WebP");
        const std::uint64_t size = le32(chunk, 4);
        const std::string_view name(reinterpret_cast<const char*>(chunk.data()), 4);
        if (name == "ICCP" && size > MostProfileBytes) {
            return "a WebP of more than " + bytesText(MostProfileBytes) +
                   " of colour profile; at most " + bytesText(MostProfileBytes) + " are taken";
        }
        if ((name == "EXIF" || name == "XMP ") && size > MostMetadataBytes) {
            return "a WebP of more than " + bytesText(MostMetadataBytes) +
                   " of Exif or XMP data; at most " + bytesText(MostMetadataBytes) + " are taken";
        }
        at += ChunkHeader + size + size % 2;
        if (at > end + 1) return cutShort("WebP");  // the last chunk's padding may be missing
    }
    return std::nullopt;
}

// ---- HEIF

Refusal checkHeif(const PictureBytes& input) {
    constexpr std::uint64_t BoxHeader = 8, LargeSize = 1, ToTheEnd = 0;
    Window window(input);
    for (std::uint64_t at = 0; at < input.length();) {
        const auto box = window.at(at, BoxHeader);
        if (box.empty()) return cutShort("HEIF");
        std::uint64_t size = be32(box);
        if (size == ToTheEnd) return std::nullopt;
        if (size == LargeSize) {
            const auto large = window.at(at + BoxHeader, 8);
            if (large.empty()) return cutShort("HEIF");
            size = std::uint64_t{be32(large)} << 32 | be32(large.subspan(4));
        }
        if (size < BoxHeader) return damaged("HEIF", "a box's size is wrong");
        if (size > input.length() - at) return cutShort("HEIF");
        at += size;
    }
    return std::nullopt;
}

// ---- PNM

std::optional<PnmHeader> readPnmHeader(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t MagicBytes = 2;
    constexpr std::uint64_t Beyond = std::uint64_t{1} << 32;  // more than any size taken
    if (bytes.size() < MagicBytes) return std::nullopt;
    PnmHeader header;
    header.Kind = static_cast<char>(bytes[1]);
    const bool bitmap = header.Kind == '1' || header.Kind == '4';
    std::size_t at = MagicBytes;
    std::array<std::uint64_t, 3> numbers{};
    for (std::size_t n = 0; n < (bitmap ? 2u : 3u); ++n) {
        while (at < bytes.size() && (std::isspace(bytes[at]) != 0 || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        if (at < bytes.size() && std::isdigit(bytes[at]) == 0) return std::nullopt;
        while (at < bytes.size() && std::isdigit(bytes[at]) != 0)
            numbers[n] = std::min(Beyond, numbers[n] * 10 + (bytes[at++] - '0'));
        if (at < bytes.size() && std::isspace(bytes[at]) == 0) return std::nullopt;
    }
    // A header the file ends within: its samples, none there, are found missing.
    at = std::min(at, bytes.size());
    header.Width = numbers[0];
    header.Height = numbers[1];
    header.MaxValue = bitmap ? 1 : numbers[2];
    header.DataAt = at + 1;  // one blank ends the header
    return header;
}

Refusal checkPnm(std::span<const std::uint8_t> bytes, const PnmHeader& header) {
    const char kind = header.Kind;
    const std::uint64_t pixels = header.Width * header.Height;
    const std::uint64_t samples = kind == '3' || kind == '6' ? 3 * pixels : pixels;
    if (kind >= '4') {
        const std::uint64_t sampleBytes = header.MaxValue > 0xFF ? 2 : 1;
        const std::uint64_t needed =
            kind == '4' ? (header.Width + 7) / 8 * header.Height : samples * sampleBytes;
        return header.DataAt + needed > bytes.size() ? Refusal(cutShort("PNM")) : std::nullopt;
    }
    // As text: numbers among blanks, or for a bitmap digits that may touch.
    std::uint64_t found = 0;
    for (std::size_t at = header.DataAt - 1; at < bytes.size() && found < samples;) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
        } else if (std::isdigit(bytes[at]) != 0) {
            ++found;
            ++at;
            if (kind != '1')
                while (at < bytes.size() && std::isdigit(bytes[at]) != 0) ++at;
        } else if (std::isspace(bytes[at]) != 0) {
            ++at;
        } else {
            return damaged("PNM", "a sample is not a number");
        }
    }
    return found < samples ? Refusal(cutShort("PNM")) : std::nullopt;
}

// ---- a source of ranges

namespace {

struct RangesSource {
    const PictureBytes* Input;
    std::vector<ByteRange> Ranges;
    std::uint64_t Length = 0;    // of all the ranges
    std::uint64_t Position = 0;  // within them
};

gint64 readRanges(VipsSourceCustom*, void* into, gint64 length, gpointer data) {
    auto* source = static_cast<RangesSource*>(data);
    std::uint64_t before = 0;
    for (const ByteRange& range : source->Ranges) {
        if (source->Position < before + range.Length) {
            const std::uint64_t within = source->Position - before;
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
                std::uint64_t(std::max<gint64>(length, 0)), range.Length - within));
            const std::vector<std::uint8_t> got = source->Input->read(range.Offset + within, count);
            std::copy(got.begin(), got.end(), static_cast<std::uint8_t*>(into));
            source->Position += got.size();
            return static_cast<gint64>(got.size());
        }
        before += range.Length;
    }
    return 0;
}

gint64 seekRanges(VipsSourceCustom*, gint64 offset, int whence, gpointer data) {
    auto* source = static_cast<RangesSource*>(data);
    const gint64 base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? static_cast<gint64>(source->Position)
                                             : static_cast<gint64>(source->Length);
    const gint64 to = base + offset;
    if (to < 0 || to > static_cast<gint64>(source->Length)) return -1;
    source->Position = static_cast<std::uint64_t>(to);
    return to;
}

}  // namespace

VipsSource* newRangesSource(const PictureBytes& input, std::vector<ByteRange> ranges) {
    auto* state = new RangesSource{&input, std::move(ranges)};
    for (const ByteRange& range : state->Ranges) state->Length += range.Length;
    VipsSourceCustom* source = vips_source_custom_new();
    g_signal_connect(source, "read", G_CALLBACK(readRanges), state);
    g_signal_connect(source, "seek", G_CALLBACK(seekRanges), state);
    // The state goes with the source.
    g_object_set_data_full(G_OBJECT(source), "kt9-ranges", state,
                           [](gpointer data) { delete static_cast<RangesSource*>(data); });
    return VIPS_SOURCE(source);
}

}  // namespace kt9::conv
