// Saving: the picture's lines coded and packed by the module's codec over a
// memory stream, behind a header built from the picture.
#include <algorithm>
#include <cstring>
#include <kt9/codec/codec_state.hpp>
#include <kt9/codec/packets.hpp>
#include <kt9/codec/stream.hpp>
#include <kt9/display/transfer.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/line_coding.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/file_io.hpp>
#include <kt9/picture/header.hpp>
#include <kt9/picture/pixels.hpp>
#include <kt9/picture/session.hpp>
#include <kt9/platform/errors.hpp>
#include <vector>

namespace kt9 {
namespace detail {

// Turns a picture into the bytes of a file, held in memory until they are complete. The save
// overloads meet in encodePicture, which checks pixels and tags, fills the header record, lays
// down header, tags and palette, and then lets the codec write the lines behind them. Header
// record and codec state belong to the context and are reset at the start of each call. The
// palette and the line length depend on that header record, so describePicture has to run before
// both.
constexpr unsigned MaxField = 0xFFFF;
constexpr unsigned MaxByte = 0xFF;
constexpr unsigned ByteBits = 8;
constexpr unsigned MaxBits = 8;
constexpr unsigned MaxPaletteKind = PaletteKindMask;

}  // namespace detail

namespace {

using namespace detail;

// The palette bytes the kind stores for the depth of the header described
// (and checked) in headerRecord, from the picture's entries (zeros behind).
std::error_code paletteBytes(const Picture& picture, const HeaderRecord& headerRecord,
                             std::vector<std::uint8_t>& bytes) {
    if (picture.PaletteKind > MaxPaletteKind) return makeError(error::PaletteNotWritable);
    const std::uint64_t stored =
        countPaletteBytes(picture.PaletteKind, headerRecord.Header.PixelBits);
    // An entry takes three bytes. If the kind stores 48, then 17 entries need 51 and are refused,
    // while 10 entries fill 30 and leave 18 zeros.
    if (picture.Palette.size() * 3 > stored) return makeError(error::PaletteNotWritable);
    bytes.assign(static_cast<std::size_t>(stored), 0);
    for (std::size_t i = 0; i < picture.Palette.size(); ++i) {
        bytes[3 * i] = picture.Palette[i].R;
        bytes[3 * i + 1] = picture.Palette[i].G;
        bytes[3 * i + 2] = picture.Palette[i].B;
    }
    return {};
}

// Makes sure the picture holds exactly Width times Height cells or pixels. produceLines indexes
// its rows without a check of its own and relies on this.
std::error_code checkPixels(const Picture& picture) {
    // Widened before the multiplication, so that the product is formed in size_t.
    const std::size_t count = std::size_t{picture.Width} * picture.Height;
    if (picture.Text) {
        return picture.Cells.size() == count ? std::error_code{}
                                             : makeError(error::PixelsNotPicture);
    }
    if (picture.Bits == 0 || picture.Bits > MaxBits) return makeError(error::UnsupportedDepth);
    if (picture.Pixels.size() != count) return makeError(error::PixelsNotPicture);
    // Every index below 2^Bits: no bit at or above Bits in any of them. One
    // OR over them all, with no early way out, goes many bytes at a time.
    unsigned used = 0;
    for (const std::uint8_t index : picture.Pixels) used |= index;
    // With Bits 4 and the indices 3, 9 and 16, used is 27, and 27 >> 4 leaves 1: refused. Without
    // the 16 it is 11, which leaves 0.
    return (used >> picture.Bits) == 0 ? std::error_code{} : makeError(error::PixelsNotPicture);
}

// The header fields in the module's record; LineBytes by the module's rule.
std::error_code describePicture(HeaderRecord& headerRecord, const Picture& picture,
                                std::size_t tagBytes) {
    // A picture of no width or no height passes checkPixels if it has no pixels either, so it has
    // to be stopped here.
    if (picture.Width == 0) return makeError(error::LineLengthNotWritable);
    if (picture.Height == 0) return makeError(error::NoLinesNotWritable);
    // The casts below would cut larger values silently: a width of 65536 would be stored as 0.
    if (picture.Width > MaxField || picture.Height > MaxField || picture.Bits > MaxByte)
        return makeError(error::FieldOverflow);
    // For these kinds LinePixels stays a count of pixels, and a planar line must still fill whole
    // bytes: a width of 640 passes, 644 leaves 4 over and is refused.
    if (!picture.Text && picture.Planar && picture.PaletteKind > PaletteKindSixteen &&
        picture.Width % ByteBits != 0) {
        return makeError(error::PlanarWidthNotWritable);
    }
    ImageHeader& header = headerRecord.Header;
    header.Id = Signature;
    header.Version = FormatVersion;
    // HeadSize covers the header and its tags, not the palette info behind them. The limit
    // checkTags puts on the tags keeps the sum within 16 bits.
    header.HeadSize.set(static_cast<std::uint16_t>(ImageHeaderSize + tagBytes));
    header.PixelBits = static_cast<std::uint8_t>(picture.Bits);
    header.FileLines.set(static_cast<std::uint16_t>(picture.Height));
    header.HorSize.set(picture.Size.Horizontal);
    header.VerSize.set(picture.Size.Vertical);
    header.SizeUnits = picture.Size.Units;
    headerRecord.PaletteInfo = {
        static_cast<std::uint8_t>(picture.PaletteKind | (picture.Planar ? PlanarFlag : 0)), 0};
    // Kinds 0 and 1 count LinePixels in bytes: a line that fills no whole byte
    // would load back wider than it was.
    unsigned linePixels = picture.Width;
    if (!picture.Text && picture.PaletteKind <= PaletteKindSixteen) {
        const unsigned bitsAcross = picture.Planar ? picture.Width : picture.Width * picture.Bits;
        // At 4 bits a packed line of 320 pixels has 1280 bits and is stored as 160; one of 321 has
        // 1284 and is refused. In a planar picture each plane has one bit per pixel, so 320 pixels
        // give 40.
        if (bitsAcross % ByteBits != 0) return makeError(error::PartByteLineNotWritable);
        linePixels = bitsAcross / ByteBits;
    }
    header.LinePixels.set(static_cast<std::uint16_t>(linePixels));
    // Needs the fields set above. The final check comes after it, so that it sees the finished
    // record; any code but 0 is the reason for refusal.
    computeLineBytes(headerRecord);
    if (const std::uint16_t why = whyNotWritable(headerRecord, picture.Text)) return makeError(why);
    return {};
}

// The stored lines of the picture, each handed to put in order.
template <class Put>
void produceLines(const Picture& picture, unsigned lineBytes, Put put) {
    // One buffer serves all lines and is overwritten by the next, so put must copy what it wants
    // to keep.
    std::vector<std::uint8_t> line(lineBytes);
    if (picture.Text) {
        // All rows of characters come first, then all rows of attributes: 25 text rows give 50
        // lines.
        for (const bool attributes : {false, true}) {
            for (unsigned y = 0; y < picture.Height; ++y) {
                const Cell* row = &picture.Cells[std::size_t{y} * picture.Width];
                for (unsigned x = 0; x < lineBytes; ++x)
                    line[x] = attributes ? row[x].Attribute : row[x].Character;
                put(line);
            }
        }
        return;
    }
    const unsigned planes = countStoredRuns(false, picture.Planar, picture.Bits);
    // A planar picture is stored plane after plane: every row of plane 0 comes before the first
    // row of plane 1.
    for (unsigned plane = 0; plane < planes; ++plane) {
        for (unsigned y = 0; y < picture.Height; ++y) {
            const std::span<const std::uint8_t> row(&picture.Pixels[std::size_t{y} * picture.Width],
                                                    picture.Width);
            if (picture.Planar) {
                takePlaneLine(row, plane, line);
            } else {
                packLine(row, picture.Bits, line);
            }
            put(line);
        }
    }
}

// Codes and packs the stored lines into stream, which is large enough for
// the worst case; gives the bytes written.
std::size_t encodeLines(CodecRecords& codec, const Picture& picture, unsigned lineBytes,
                        std::span<std::uint8_t> stream) {
    useMemoryStream(codec, stream);
    std::vector<std::uint8_t> previous(lineBytes);
    std::vector<std::uint8_t> mask(maskBytes(static_cast<std::uint16_t>(lineBytes)));
    bool first = true;
    produceLines(picture, lineBytes, [&](std::vector<std::uint8_t>& line) {
        // Text lines are each coded whole. Of a pixel picture only the very first line is; the
        // others are coded against previous. As first is not set again between planes, the top
        // line of plane 1 is coded against the bottom line of plane 0.
        if (picture.Text || first) {
            encodeBytes(codec, line.data(), static_cast<std::uint16_t>(lineBytes));
            previous = line;
            first = false;
            return;
        }
        encodeChangedLine(codec, previous, line, mask);
    });
    flushEncoder(codec);
    // The position in the memory stream is kept as a window and an offset, and their sum is the
    // length. It is read after the flush, so that the bytes the flush writes are counted.
    return codec.codecState.MemWindow + codec.codecState.MemOffset;
}

// The most a stream of decoded bytes takes: a count byte for every 127 literals.
constexpr std::size_t LiteralRun = 127;
// For 300 bytes this gives 300 + 2 + 1 = 303: two full runs and a started third. The 1 is added
// even where the division leaves no remainder.
std::size_t streamBound(std::size_t decoded) {
    return decoded + decoded / LiteralRun + 1;
}

std::error_code encodePicture(ContextRecord& m, const Picture& picture,
                              std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (const std::error_code failed = checkPixels(picture)) return failed;
    if (const std::error_code failed = checkTags(picture.Tags)) return failed;
    std::size_t tagBytes = 0;
    // HeadSize is written from this sum, so it must equal what appendTagRecord adds for the same
    // tags.
    for (const Tag& tag : picture.Tags) tagBytes += TagRecordSize + tag.Data.size();

    // Resets the record, so it must stand before anything is put into the header record; at the
    // end of the scope it closes whatever file is open.
    const ContextCall call(m);
    HeaderRecord& headerRecord = m.headerRecord;
    if (const std::error_code failed = describePicture(headerRecord, picture, tagBytes))
        return failed;
    std::vector<std::uint8_t> palette;
    if (const std::error_code failed = paletteBytes(picture, headerRecord, palette)) return failed;
    const unsigned lineBytes = headerRecord.LineBytes.get();
    // The header goes out as it lies in memory, so the layout of the struct is the layout in the
    // file.
    const auto* header = reinterpret_cast<const std::uint8_t*>(&headerRecord.Header);
    bytes.assign(header, header + ImageHeaderSize);
    for (const Tag& tag : picture.Tags) appendTagRecord(tag, bytes);
    const auto* info = reinterpret_cast<const std::uint8_t*>(&headerRecord.PaletteInfo);
    bytes.insert(bytes.end(), info, info + sizeof(PaletteInfo));
    bytes.insert(bytes.end(), palette.begin(), palette.end());

    const std::size_t lines =
        std::size_t{countStoredRuns(picture.Text, picture.Planar, picture.Bits)} * picture.Height;
    const std::size_t start = bytes.size();
    // Room for the worst case is made beforehand, as the codec writes through a span that cannot
    // grow. Each line is counted with a mask beside its bytes.
    bytes.resize(start + streamBound(lines * (lineBytes +
                                              maskBytes(static_cast<std::uint16_t>(lineBytes)))));
    const std::size_t written =
        encodeLines(m, picture, lineBytes, std::span<std::uint8_t>(bytes).subspan(start));
    // Looked at once, after all lines; a failed save leaves bytes empty instead of half filled.
    if (m.codecState.WriteFailure != 0) {
        bytes.clear();
        return makeError(m.codecState.WriteFailure);
    }
    bytes.resize(start + written);
    return {};
}

}  // namespace

std::error_code Context::save(const Picture& picture, std::vector<std::uint8_t>& bytes) {
    return encodePicture(*record, picture, bytes);
}

std::error_code Context::save(const std::filesystem::path& path, const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    // The file at path is not touched unless the whole picture could be encoded.
    if (const std::error_code failed = encodePicture(*record, picture, bytes)) return failed;
    return replaceFile(path, bytes);
}

std::error_code Context::save(Sink& sink, const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    if (const std::error_code failed = encodePicture(*record, picture, bytes)) return failed;
    // The sink gets the finished file in a single write, and nothing if encoding failed.
    return sink.write(std::as_bytes(std::span<const std::uint8_t>(bytes)));
}

// The free functions make a context for one call; a caller who keeps a Context reuses its record
// from save to save.
std::error_code save(const Picture& picture, std::vector<std::uint8_t>& bytes) {
    return Context().save(picture, bytes);
}

std::error_code save(const std::filesystem::path& path, const Picture& picture) {
    return Context().save(path, picture);
}

std::error_code save(Sink& sink, const Picture& picture) {
    return Context().save(sink, picture);
}

}  // namespace kt9
