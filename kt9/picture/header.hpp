// What the host API reads of the header the module has just loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/platform/dos.hpp>
#include <optional>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

namespace kt9::detail {

// A stream the host reads, as the file services take it.
struct HostStream {
    dos::StreamRead Read;
    void* Host;
};

// A KT9 file by path, as bytes in memory, or as a stream the host reads.
using Source = std::variant<std::filesystem::path, std::span<const std::uint8_t>, HostStream>;

// Opens source and reads its header into the record's header record; the file stays
// open (the call closes it).
// With bitmapBytes, the bytes after the palette where the source can tell
// them (a regular file, bytes in memory).
std::error_code readHeader(ImageFileRecords& module, const Source& source,
                           std::optional<std::uint64_t>* bitmapBytes = nullptr);

// The palette entries, tags and header fields of the record.
std::vector<Rgb> headerPalette(const HeaderRecord& record);
std::vector<Tag> headerTags(const HeaderRecord& record);
void describeHeader(const HeaderRecord& record, HeaderInfo& info);

// Refuses tags a reader could not find again: a name not of 4 bytes, a name
// twice, more than the 2048 bytes a reader holds.
std::error_code checkTags(const std::vector<Tag>& tags);

// Appends tag as a TagRecord: its length word, name and data.
void appendTagRecord(const Tag& tag, std::vector<std::uint8_t>& bytes);

// Bytes of one stored line of a graphics bitmap of linePixels (the module's
// rule, 16-bit arithmetic included) and the pixels it holds.
struct LineShape {
    unsigned LineBytes = 0;
    unsigned Width = 0;
};
LineShape graphicsLineShape(const HeaderRecord& record, std::uint16_t linePixels);

// The display mode an image is shown in when no mode is asked for: the one
// rule that info tells, show takes and a load places blocks by.
std::uint8_t defaultDisplayMode(const HeaderRecord& record);

// The picture's fields from the header just read, its Pixels and Cells left
// empty: refused (as load refuses) above the pixel limit, for a depth or a
// line length no picture has, and for a source too short for its bitmap.
std::error_code shapePicture(ImageFileRecords& module, Picture& picture, const LoadOptions& options,
                             std::optional<std::uint64_t> bitmapBytes);

// The bitmap of the header just read, decoded into picture's pixels (or
// cells): rows firstRow to firstRow + picture.Height - 1 of it, the others
// decoded and dropped. The picture's other fields are shapePicture's.
std::error_code decodeRows(ImageFileRecords& module, Picture& picture, const LoadOptions& options,
                           unsigned firstRow);

}  // namespace kt9::detail
