#include <algorithm>
#include <kt9/codec/codec_state.hpp>
#include <kt9/display.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <kt9/picture/file_io.hpp>
#include <kt9/picture/header.hpp>
#include <kt9/picture/session.hpp>
#include <kt9/platform/dos.hpp>
#include <kt9/platform/errors.hpp>
#include <optional>
#include <set>

namespace kt9::detail {
namespace {

constexpr std::size_t TagNameOffset = 2;
constexpr std::size_t TagNameSize = 4;
constexpr unsigned ByteBits = 8;

// Bytes from the start of the file to the end of its palette, as the header
// just read says.
std::uint64_t headerLength(const HeaderRecord& headerRecord) {
    const std::uint64_t palette =
        countPaletteBytes(paletteKind(headerRecord), headerRecord.Header.PixelBits);
    return std::uint64_t{headerRecord.Header.HeadSize.get()} + sizeof(PaletteInfo) + palette;
}

// The bytes that the reader reads from a stream, which it cannot seek:
// the palette's part past what the record holds no further than it reads.
std::uint64_t streamHeaderLength(const HeaderRecord& headerRecord) {
    const std::uint64_t whole = headerLength(headerRecord);
    const std::uint64_t palette =
        countPaletteBytes(paletteKind(headerRecord), headerRecord.Header.PixelBits);
    const std::uint64_t passedOver = palette - std::min<std::uint64_t>(palette, PaletteDataSize);
    return whole - passedOver + std::min(passedOver, MostDiscardedUnseekable);
}

// The bytes of the source where it can tell them: the size of the regular
// file open (not of whatever the name names by now: a save may have renamed
// another file there), or the bytes in memory.
std::optional<std::uint64_t> sourceLength(const ImageFileRecords& module, const Source& source) {
    if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&source))
        return bytes->size();
    if (std::holds_alternative<HostStream>(source)) return std::nullopt;
    return regularFileSize(module.codecState.FileHandle);
}

// Opens the source as a file of the module's file services; gives the handle.
Result openSource(ImageFileRecords& module, const Source& source) {
    if (const auto* stream = std::get_if<HostStream>(&source))
        return dos::openStreamFile(module, stream->Read, stream->Host);
    return dos::openMemoryFile(module, std::get<std::span<const std::uint8_t>>(source));
}

}  // namespace

std::error_code readHeader(ImageFileRecords& module, const Source& source,
                           std::optional<std::uint64_t>* bitmapBytes) {
    Result read = success();
    if (const auto* path = std::get_if<std::filesystem::path>(&source)) {
        read = readImageHeader(module, path->c_str());
    } else {
        const Result opened = openSource(module, source);
        read = opened.Ok ? readOpenedImageHeader(module, opened.Value) : failure(opened.Code);
    }
    if (!read.Ok) return platformError(module, read.Code);
    // The module's reader does not check its reads after the first: a header
    // cut short would read as fields of the record's earlier contents.
    const std::optional<std::uint64_t> length = sourceLength(module, source);
    if (length && *length < headerLength(module.headerRecord))
        return makeError(error::FileEndsEarly);
    if (std::holds_alternative<HostStream>(source) &&
        dos::streamBytesDelivered(module) < streamHeaderLength(module.headerRecord))
        return makeError(error::FileEndsEarly);
    if (bitmapBytes != nullptr && length)
        *bitmapBytes = *length - headerLength(module.headerRecord);
    return {};
}

std::vector<Rgb> headerPalette(const HeaderRecord& headerRecord) {
    const std::size_t entries =
        countHeldPaletteEntries(paletteKind(headerRecord), headerRecord.Header.PixelBits);
    std::vector<Rgb> palette(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        palette[i] = {headerRecord.PaletteData[3 * i], headerRecord.PaletteData[3 * i + 1],
                      headerRecord.PaletteData[3 * i + 2]};
    }
    return palette;
}

// The tags a reader finds: the lookup's walk of the held tag area.
std::vector<Tag> headerTags(const HeaderRecord& headerRecord) {
    std::vector<Tag> tags;
    const auto& area = headerRecord.TagArea;
    walkTags(headerRecord, heldTagAreaLength(headerRecord), CutTag::EndsTheWalk,
             [&](std::size_t at, std::uint16_t length) {
                 Tag tag;
                 tag.Name.assign(reinterpret_cast<const char*>(&area[at + TagNameOffset]),
                                 TagNameSize);
                 if (length > TagRecordSize)
                     tag.Data.assign(&area[at + TagRecordSize], &area[at + length]);
                 tags.push_back(std::move(tag));
                 return true;
             });
    return tags;
}

std::error_code checkTags(const std::vector<Tag>& tags) {
    std::set<std::string> names;
    std::size_t bytes = 0;
    for (const Tag& tag : tags) {
        if (tag.Name.size() != TagNameSize) return makeError(error::BadTagName);
        if (!names.insert(tag.Name).second) return makeError(error::RepeatedTagName);
        bytes += TagRecordSize + tag.Data.size();
        if (bytes > TagAreaSize) return makeError(error::TagAreaTooLong);
    }
    return {};
}

void appendTagRecord(const Tag& tag, std::vector<std::uint8_t>& bytes) {
    Le16 length{};
    length.set(static_cast<std::uint16_t>(TagRecordSize + tag.Data.size()));
    bytes.insert(bytes.end(), length.Bytes.begin(), length.Bytes.end());
    bytes.insert(bytes.end(), tag.Name.begin(), tag.Name.end());
    bytes.insert(bytes.end(), tag.Data.begin(), tag.Data.end());
}

LineShape graphicsLineShape(const HeaderRecord& headerRecord, std::uint16_t linePixels) {
    const ImageHeader& header = headerRecord.Header;
    LineShape shape;
    shape.LineBytes = countLineBytes(headerRecord, linePixels);
    const unsigned bits = isPlanar(headerRecord) ? 1 : header.PixelBits;
    const unsigned held = bits == 0 ? 0 : shape.LineBytes * ByteBits / bits;
    shape.Width = paletteKind(headerRecord) <= PaletteKindSixteen
                      ? held
                      : std::min<unsigned>(held, linePixels);
    return shape;
}

std::uint8_t defaultDisplayMode(const HeaderRecord& record) {
    const ImageHeader& header = record.Header;
    return chooseDisplayMode(header.PixelBits, isPlanar(record),
                             graphicsLineShape(record, header.LinePixels.get()).Width,
                             header.FileLines.get());
}

// The host API reads the PaletteType byte with the module's own bits.
static_assert(HeaderInfo::KindMask == PaletteKindMask && HeaderInfo::PlanarFlag == PlanarFlag);

void describeHeader(const HeaderRecord& headerRecord, HeaderInfo& info) {
    const ImageHeader& header = headerRecord.Header;
    info.Version = header.Version;
    info.HeadSize = header.HeadSize.get();
    info.PixelBits = header.PixelBits;
    info.LinePixels = header.LinePixels.get();
    info.FileLines = header.FileLines.get();
    info.Size = {header.HorSize.get(), header.VerSize.get(), header.SizeUnits};
    info.PaletteType = headerRecord.PaletteInfo.PaletteType;
    info.BitmapBlocks = headerRecord.PaletteInfo.BitmapBlks;
    info.Palette = headerPalette(headerRecord);
    info.Tags = headerTags(headerRecord);
    info.TagAreaTruncated = headerRecord.TagAreaTruncated != 0;
    info.Width = graphicsLineShape(headerRecord, header.LinePixels.get()).Width;
    info.DefaultMode = defaultDisplayMode(headerRecord);
}

}  // namespace kt9::detail
