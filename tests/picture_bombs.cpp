#include "tests/picture_bombs.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace kt9::test {
namespace {

void little16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void little32(Bytes& b, std::uint32_t v) {
    little16(b, v & 0xFFFF);
    little16(b, v >> 16);
}

void big16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void big32(Bytes& b, std::uint32_t v) {
    big16(b, v >> 16);
    big16(b, v & 0xFFFF);
}

// A BMP: file header, 40-byte info header, palette of entries, pixels.
Bytes bmp(std::uint32_t width, std::uint32_t height, unsigned bits, std::uint32_t compression,
          std::uint32_t colours, std::uint32_t entries, const Bytes& pixels) {
    constexpr std::uint32_t FileHeader = 14, InfoHeader = 40, EntryBytes = 4;
    const std::uint32_t offset = FileHeader + InfoHeader + entries * EntryBytes;
    Bytes b = {'B', 'M'};
    little32(b, offset + static_cast<std::uint32_t>(pixels.size()));
    little32(b, 0);
    little32(b, offset);
    little32(b, InfoHeader);
    little32(b, width);
    little32(b, height);
    little16(b, 1);
    little16(b, bits);
    little32(b, compression);
    little32(b, static_cast<std::uint32_t>(pixels.size()));
    little32(b, 2835);  // pixels a metre, both ways
    little32(b, 2835);
    little32(b, colours);
    little32(b, 0);
    for (std::uint32_t i = 0; i < entries; ++i) little32(b, i * 0x010101);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Zeros of count bytes through zlib's deflate, fed a block at a time.
Bytes deflatedZeros(std::size_t count) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
    const Bytes zeros(std::size_t{1} << 20, 0);
    Bytes out;
    Bytes buffer(std::size_t{1} << 16);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::size_t now = std::min(count, zeros.size());
        count -= now;
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(now);
        const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream, flush);
            out.insert(out.end(), buffer.data(), stream.next_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

struct TiffEntry {
    std::uint16_t Tag;
    std::uint16_t Type;  // 3 short, 4 long
    std::uint32_t Count;
    std::uint32_t Value;  // inline, or the offset of the values
};

// An IFD at the end of b: its entries, sorted, and the next IFD's offset.
void appendIfd(Bytes& b, std::vector<TiffEntry> entries, std::uint32_t next) {
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& z) { return a.Tag < z.Tag; });
    little16(b, static_cast<std::uint32_t>(entries.size()));
    for (const TiffEntry& e : entries) {
        little16(b, e.Tag);
        little16(b, e.Type);
        little32(b, e.Count);
        if (e.Type == 3 && e.Count == 1) {
            little16(b, e.Value);
            little16(b, 0);
        } else {
            little32(b, e.Value);
        }
    }
    little32(b, next);
}

constexpr std::uint16_t Short = 3, Long = 4;

// JPEG's entropy-coded data: bits from the top, a 0 after each 0xFF, the last byte padded with 1s.
class JpegBits {
  public:
    void put(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) {
            current = static_cast<std::uint8_t>(current << 1 | ((code >> i) & 1));
            if (++filled == 8) flushByte();
        }
    }
    Bytes finish() {
        while (filled != 0) put(1, 1);
        return std::move(out);
    }

  private:
    void flushByte() {
        out.push_back(current);
        if (current == 0xFF) out.push_back(0);
        current = 0;
        filled = 0;
    }
    Bytes out;
    std::uint8_t current = 0;
    unsigned filled = 0;
};

void appendSegment(Bytes& b, std::uint8_t marker, const Bytes& data) {
    b.push_back(0xFF);
    b.push_back(marker);
    big16(b, static_cast<std::uint32_t>(data.size() + 2));
    b.insert(b.end(), data.begin(), data.end());
}

// An end-of-band run over blocks blocks: codes EOBr (r from 0 to 14, the
// AC table's symbol r << 4 is the 4-bit code r) and r bits each.
void putEndOfBands(JpegBits& bits, std::uint32_t blocks) {
    constexpr unsigned LongestRun = 14;
    while (blocks > 0) {
        unsigned r = 0;
        while (r < LongestRun && (std::uint32_t{2} << r) <= blocks) ++r;
        const std::uint32_t run = std::min(blocks, (std::uint32_t{2} << r) - 1);
        bits.put(r, 4);
        bits.put(run - (std::uint32_t{1} << r), r);
        blocks -= run;
    }
}

}  // namespace

Bytes rleBmp(std::uint32_t width, std::uint32_t height, unsigned bits) {
    constexpr std::uint32_t Rle8 = 1, Rle4 = 2;
    return bmp(width, height, bits, bits == 8 ? Rle8 : Rle4, 0, 1u << bits, {0, 1});
}

Bytes bmpClaimingColours(std::uint32_t colours) {
    constexpr std::uint32_t Side = 16;
    return bmp(Side, Side, 8, 0, colours, 256, Bytes(Side * Side, 0));
}

Bytes tiffOfOneTile(std::uint32_t width, std::uint32_t height, unsigned samples) {
    const Bytes tile = deflatedZeros(std::size_t{width} * height * samples);
    Bytes b = {'I', 'I', 42, 0};
    const std::uint32_t tileAt = 8;
    const std::uint32_t bitsAt = tileAt + static_cast<std::uint32_t>(tile.size());
    const std::uint32_t ifdAt = bitsAt + 2 * samples;
    little32(b, ifdAt);
    b.insert(b.end(), tile.begin(), tile.end());
    for (unsigned i = 0; i < samples; ++i) little16(b, 8);
    constexpr std::uint32_t Deflate = 8, MinIsBlack = 1, Rgb = 2;
    appendIfd(b,
              {{256, Long, 1, width},
               {257, Long, 1, height},
               {258, Short, samples, samples == 1 ? 8 : bitsAt},
               {259, Short, 1, Deflate},
               {262, Short, 1, samples == 1 ? MinIsBlack : Rgb},
               {277, Short, 1, samples},
               {284, Short, 1, 1},
               {322, Long, 1, width},
               {323, Long, 1, height},
               {324, Long, 1, tileAt},
               {325, Long, 1, static_cast<std::uint32_t>(tile.size())}},
              0);
    return b;
}

Bytes tiffOfOneStripHeader(std::uint32_t width, std::uint32_t height, std::uint32_t storedBytes) {
    constexpr std::uint32_t IfdAt = 8, Samples = 3, Deflate = 8, Rgb = 2;
    Bytes b = {'I', 'I', 42, 0};
    little32(b, IfdAt);
    const std::uint32_t bitsAt = IfdAt + 2 + 12 * 10 + 4;
    appendIfd(b,
              {{256, Long, 1, width},
               {257, Long, 1, height},
               {258, Short, Samples, bitsAt},
               {259, Short, 1, Deflate},
               {262, Short, 1, Rgb},
               {273, Long, 1, StripAt},
               {277, Short, 1, Samples},
               {278, Long, 1, height},
               {279, Long, 1, storedBytes},
               {284, Short, 1, 1}},
              0);
    for (std::uint32_t i = 0; i < Samples; ++i) little16(b, 8);
    b.resize(StripAt, 0);
    return b;
}

Bytes tiffWithXmpHeader(std::uint32_t xmpBytes) {
    constexpr std::uint32_t Side = 16, PixelsAt = 8, IfdAt = PixelsAt + Side * Side, Byte = 1,
                            Xmp = 700;
    Bytes b = {'I', 'I', 42, 0};
    little32(b, IfdAt);
    for (std::uint32_t i = 0; i < Side * Side; ++i) b.push_back(static_cast<std::uint8_t>(i));
    appendIfd(b,
              {{256, Short, 1, Side},
               {257, Short, 1, Side},
               {258, Short, 1, 8},
               {259, Short, 1, 1},
               {262, Short, 1, 1},
               {273, Long, 1, PixelsAt},
               {277, Short, 1, 1},
               {278, Short, 1, Side},
               {279, Long, 1, Side * Side},
               {Xmp, Byte, xmpBytes, XmpAt}},
              0);
    b.resize(XmpAt, 0);
    return b;
}

Bytes tiffOfPages(unsigned pages) {
    constexpr std::uint32_t Entries = 8, IfdBytes = 2 + 12 * Entries + 4, FirstIfd = 8;
    const std::uint32_t pixelAt = FirstIfd + pages * IfdBytes;
    Bytes b = {'I', 'I', 42, 0};
    little32(b, FirstIfd);
    for (unsigned i = 0; i < pages; ++i) {
        const std::uint32_t next = i + 1 < pages ? FirstIfd + (i + 1) * IfdBytes : 0;
        appendIfd(b,
                  {{256, Short, 1, 1},
                   {257, Short, 1, 1},
                   {258, Short, 1, 8},
                   {259, Short, 1, 1},
                   {262, Short, 1, 1},
                   {273, Long, 1, pixelAt},
                   {278, Short, 1, 1},
                   {279, Long, 1, 1}},
                  next);
    }
    b.push_back(0x80);
    return b;
}

Bytes progressiveJpeg(std::uint16_t width, std::uint16_t height, unsigned levels) {
    constexpr std::uint8_t Soi = 0xD8, Dqt = 0xDB, Sof2 = 0xC2, Dht = 0xC4, Sos = 0xDA, Eoi = 0xD9;
    Bytes b = {0xFF, Soi};
    Bytes quant = {0};
    quant.resize(65, 1);
    appendSegment(b, Dqt, quant);
    appendSegment(b, Sof2,
                  {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
                   std::uint8_t(width), 1, 1, 0x11, 0});
    // DC table 0: one code, "0", for a difference of 0.
    Bytes dc = {0x00, 1};
    dc.resize(17, 0);
    dc.push_back(0x00);
    appendSegment(b, Dht, dc);
    // AC table 0: the 15 end-of-band runs EOB0 to EOB14, 4-bit codes 0 to 14.
    Bytes ac = {0x10, 0, 0, 0, 15};
    ac.resize(17, 0);
    for (std::uint8_t r = 0; r < 15; ++r) ac.push_back(static_cast<std::uint8_t>(r << 4));
    appendSegment(b, Dht, ac);
    const std::uint32_t blocks = std::uint32_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
    const auto scan = [&](std::uint8_t first, std::uint8_t last, std::uint8_t high,
                          std::uint8_t low, const Bytes& data) {
        appendSegment(b, Sos, {1, 1, 0x00, first, last, std::uint8_t(high << 4 | low)});
        b.insert(b.end(), data.begin(), data.end());
    };
    JpegBits dcBits;
    for (std::uint32_t i = 0; i < blocks; ++i) dcBits.put(0, 1);
    scan(0, 0, 0, 0, dcBits.finish());
    constexpr unsigned Coefficients = 63, TopBit = 13;
    for (std::uint8_t k = 1; k <= Coefficients; ++k) {
        for (unsigned level = 0; level < levels; ++level) {
            const auto low = static_cast<std::uint8_t>(TopBit - level);
            const auto high = static_cast<std::uint8_t>(level == 0 ? 0 : low + 1);
            JpegBits bits;
            putEndOfBands(bits, blocks);
            scan(k, k, high, low, bits.finish());
        }
    }
    b.push_back(0xFF);
    b.push_back(Eoi);
    return b;
}

Bytes scansOfOneComponent(std::uint16_t width, std::uint16_t height) {
    constexpr std::uint8_t Soi = 0xD8, Dqt = 0xDB, Sof0 = 0xC0, Dht = 0xC4, Sos = 0xDA, Eoi = 0xD9;
    constexpr std::uint8_t Components = 3;
    Bytes b = {0xFF, Soi};
    Bytes quant = {0};
    quant.resize(65, 1);
    appendSegment(b, Dqt, quant);
    Bytes frame = {8,
                   std::uint8_t(height >> 8),
                   std::uint8_t(height),
                   std::uint8_t(width >> 8),
                   std::uint8_t(width),
                   Components};
    for (std::uint8_t c = 1; c <= Components; ++c) frame.insert(frame.end(), {c, 0x11, 0});
    appendSegment(b, Sof0, frame);
    // DC and AC tables 0: one code, "0", for a difference of 0 and for the end of the block.
    for (const std::uint8_t table : {0x00, 0x10}) {
        Bytes huffman = {table, 1};
        huffman.resize(17, 0);
        huffman.push_back(0x00);
        appendSegment(b, Dht, huffman);
    }
    JpegBits bits;
    const std::uint32_t blocks = std::uint32_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
    for (std::uint32_t i = 0; i < blocks; ++i) bits.put(0, 2);
    const Bytes data = bits.finish();
    for (std::uint8_t c = 1; c <= Components; ++c) {
        appendSegment(b, Sos, {1, c, 0x00, 0, 63, 0});
        b.insert(b.end(), data.begin(), data.end());
    }
    b.push_back(0xFF);
    b.push_back(Eoi);
    return b;
}

void appendPngChunk(Bytes& png, const char* type, const Bytes& data) {
    big32(png, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    big32(png,
          static_cast<std::uint32_t>(::crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

namespace {

constexpr std::size_t PngHeaderEnd = 8 + 12 + 13;  // the signature and IHDR

// A 16x16 RGB PNG of a gradient.
Bytes smallPng() {
    constexpr std::uint32_t Side = 16;
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    big32(header, Side);
    big32(header, Side);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    appendPngChunk(png, "IHDR", header);
    Bytes rows;
    for (std::uint32_t y = 0; y < Side; ++y) {
        rows.push_back(0);  // no filter
        for (std::uint32_t x = 0; x < Side; ++x)
            rows.insert(rows.end(), {std::uint8_t(x * 16), std::uint8_t(y * 16), 128});
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()),
              Z_BEST_COMPRESSION);
    packed.resize(size);
    appendPngChunk(png, "IDAT", packed);
    appendPngChunk(png, "IEND", {});
    return png;
}

}  // namespace

Bytes pngWithText(unsigned texts, std::size_t textBytes) {
    return withTextChunks(smallPng(), texts, 0, textBytes);
}

Bytes pngWithProfileClaiming(std::uint32_t profileBytes) {
    // An ICC header that holds: its size, a display's RGB profile to XYZ,
    // the signature, the illuminant D50, no tags; zeros after it.
    Bytes profile(profileBytes, 0);
    const auto put = [&](std::size_t at, std::string_view field) {
        std::copy(field.begin(), field.end(), profile.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            profile[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put32(0, profileBytes);
    put(4, "lcms");
    put32(8, 0x02100000);  // version 2.1
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    put32(68, 63190);  // D50
    put32(72, 65536);
    put32(76, 54061);
    Bytes data = {'i', 'c', 'c', 0, 0};  // name, deflate
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()),
              Z_BEST_COMPRESSION);
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
    const Bytes png = smallPng();
    Bytes out(png.begin(), png.begin() + PngHeaderEnd);
    appendPngChunk(out, "iCCP", data);
    out.insert(out.end(), png.begin() + PngHeaderEnd, png.end());
    return out;
}

Bytes withTextChunks(const Bytes& png, unsigned before, unsigned after, std::size_t textBytes) {
    constexpr std::size_t HeaderEnd = PngHeaderEnd, EndChunk = 12;  // IEND
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};         // keyword, deflate
    const Bytes zeros = deflatedZeros(textBytes);
    text.insert(text.end(), zeros.begin(), zeros.end());
    Bytes chunk;
    appendPngChunk(chunk, "zTXt", text);
    Bytes out(png.begin(), png.begin() + HeaderEnd);
    for (unsigned i = 0; i < before; ++i) out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + HeaderEnd, png.end() - EndChunk);
    for (unsigned i = 0; i < after; ++i) out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.end() - EndChunk, png.end());
    return out;
}

}  // namespace kt9::test
