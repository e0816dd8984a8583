// The KT9 file records and the one in-memory header record, byte for byte as
// docs/format.md lays them out. Every member is a byte or an array of bytes, so
// the records have no padding and can be read and written as they stand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <kt9/codec/codec_state.hpp>
#include <kt9/limits.hpp>
#include <span>

namespace kt9 {

// An unsigned 16-bit number stored little-endian.
struct Le16 {
    std::array<std::uint8_t, 2> Bytes;

    constexpr std::uint16_t get() const {
        return static_cast<std::uint16_t>(Bytes[0] | (Bytes[1] << 8));
    }
    constexpr void set(std::uint16_t value) {
        Bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
        Bytes[1] = static_cast<std::uint8_t>(value >> 8);
    }
};

// The number stored little-endian in the two bytes at bytes: a length word
// read out of a byte buffer.
inline std::uint16_t loadLe16(const std::uint8_t* bytes) {
    return Le16{{bytes[0], bytes[1]}}.get();
}

inline constexpr std::array<std::uint8_t, 3> Signature{'K', 'T', '9'};
inline constexpr std::uint8_t FormatVersion = 1;

struct ImageHeader {
    std::array<std::uint8_t, 3> Id;
    std::uint8_t Version;
    Le16 HeadSize;
    std::uint8_t PixelBits;
    Le16 LinePixels;
    Le16 FileLines;
    Le16 HorSize;
    Le16 VerSize;
    std::uint8_t SizeUnits;
};

// The fixed header's own size, and the part of it read before the signature check.
inline constexpr std::uint16_t ImageHeaderSize = 16;
inline constexpr std::uint16_t HeaderLeadSize = 6;  // Id, Version, HeadSize

// A tag record's length word and name; its TagLength - 6 data bytes follow it.
struct TagRecord {
    Le16 TagLength;
    std::array<std::uint8_t, 4> TagName;
};
inline constexpr std::uint16_t TagRecordSize = 6;

inline constexpr std::uint8_t PlanarFlag = 0x80;
inline constexpr std::uint8_t PaletteKindMask = 0x0F;

struct PaletteInfo {
    std::uint8_t PaletteType;  // bits 0-3 palette kind, bit 7 planar flag
    std::uint8_t BitmapBlks;   // non-zero: the bitmap is a list of blocks
};

inline constexpr std::uint8_t PaletteKindSixteen = 1;  // 16 entries
inline constexpr std::uint8_t PaletteKindByDepth = 2;  // 2^PixelBits entries
inline constexpr std::uint16_t SixteenPaletteSize = 3 * SixteenPaletteEntries;

struct BlockSubHeader {
    Le16 HorSize;  // 0 ends the block list
    Le16 VerSize;
    Le16 HorPos;
    Le16 VerPos;
};

inline constexpr std::size_t LineBufferSize = 1024;
inline constexpr std::size_t ChangeMaskSize = LineBufferSize / 8;

struct HeaderRecord {
    std::uint8_t TagAreaTruncated;  // 0xFF: the last file's tag area was longer than TagArea
    Le16 LineBytes;
    std::array<std::uint8_t, ChangeMaskSize> ChangeMask;
    ImageHeader Header;
    std::array<std::uint8_t, TagAreaSize> TagArea;
    kt9::PaletteInfo PaletteInfo;
    std::array<std::uint8_t, PaletteDataSize> PaletteData;
    BlockSubHeader BlockHeader;

    // While an image is shown or saved, TagArea holds the current line in its
    // first half and the changed bytes of a line being saved in its second.
    std::span<std::uint8_t, LineBufferSize> lineBuffer() {
        return std::span<std::uint8_t, TagAreaSize>(TagArea).first<LineBufferSize>();
    }
    std::span<std::uint8_t, LineBufferSize> changedBytes() {
        return std::span<std::uint8_t, TagAreaSize>(TagArea).last<LineBufferSize>();
    }
};

inline constexpr std::uint8_t TagAreaWasTruncated = 0xFF;

static_assert(sizeof(Le16) == 2);
static_assert(sizeof(ImageHeader) == ImageHeaderSize);
static_assert(offsetof(ImageHeader, HeadSize) == 4);
static_assert(offsetof(ImageHeader, PixelBits) == HeaderLeadSize);
static_assert(offsetof(ImageHeader, LinePixels) == 7);
static_assert(offsetof(ImageHeader, FileLines) == 9);
static_assert(offsetof(ImageHeader, HorSize) == 11);
static_assert(offsetof(ImageHeader, VerSize) == 13);
static_assert(offsetof(ImageHeader, SizeUnits) == 15);
static_assert(sizeof(TagRecord) == TagRecordSize);
static_assert(sizeof(PaletteInfo) == 2);
static_assert(sizeof(BlockSubHeader) == 8);
static_assert(offsetof(BlockSubHeader, HorPos) == 4);
static_assert(offsetof(HeaderRecord, LineBytes) == 1);
static_assert(offsetof(HeaderRecord, ChangeMask) == 3);
static_assert(offsetof(HeaderRecord, Header) == 131);
static_assert(offsetof(HeaderRecord, TagArea) == 147);
static_assert(offsetof(HeaderRecord, PaletteInfo) == 2195);
static_assert(offsetof(HeaderRecord, PaletteData) == 2197);
static_assert(offsetof(HeaderRecord, BlockHeader) == 2965);
static_assert(sizeof(HeaderRecord) == 2973);

// The header record at program start: the signature, Version 1, PaletteType
// 0x02, every other byte 0.
constexpr HeaderRecord programStartRecord() {
    HeaderRecord record{};
    record.Header.Id = Signature;
    record.Header.Version = FormatVersion;
    record.PaletteInfo.PaletteType = PaletteKindByDepth;
    return record;
}

// Puts record back to its contents at program start.
void initHeaderRecord(HeaderRecord& record);

// The palette kind (bits 0-3 of PaletteType) and the planar flag (bit 7).
inline std::uint8_t paletteKind(const HeaderRecord& record) {
    return record.PaletteInfo.PaletteType & PaletteKindMask;
}
inline bool isPlanar(const HeaderRecord& record) {
    return (record.PaletteInfo.PaletteType & PlanarFlag) != 0;
}

// The image file's records: the header record beside the codec's, one for
// each caller (the module's record is one).
struct ImageFileRecords : CodecRecords {
    HeaderRecord headerRecord = programStartRecord();
};

}  // namespace kt9
