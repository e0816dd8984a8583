#include <algorithm>
#include <array>
#include <kt9/codec/codec_state.hpp>
#include <kt9/imagefile/format_facts.hpp>
#include <kt9/imagefile/header_reader.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/imagefile/tags.hpp>
#include <kt9/platform/dos.hpp>

namespace kt9 {
namespace {

// The fixed header from PixelBits on (10 bytes) plus the held tag area.
constexpr std::uint16_t FirstReadLimit = ImageHeaderSize - HeaderLeadSize + TagAreaSize;
constexpr std::uint16_t DiscardPieceSize = 2048;

std::uint8_t* recordBytesAt(HeaderRecord& record, std::size_t offset) {
    return reinterpret_cast<std::uint8_t*>(&record) + offset;
}

// Passes over count bytes, stopping early where the file ends: by seeking
// where the file can (a palette may claim gigabytes), else by reading them,
// at most MostDiscardedUnseekable of them.
void discardBytes(CodecRecords& codec, std::uint64_t count) {
    const std::uint16_t handle = codec.codecState.FileHandle;
    if (count == 0 || dos::skipFile(codec, handle, count)) return;
    count = std::min(count, MostDiscardedUnseekable);
    std::array<std::uint8_t, DiscardPieceSize> discardBuffer;  // read, never looked at
    while (count > 0) {
        const auto piece =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(count, DiscardPieceSize));
        const Result got = dos::readFile(codec, handle, discardBuffer.data(), piece);
        if (!got.Ok || got.Value == 0) return;
        count -= got.Value;
    }
}

void readPalette(ImageFileRecords& file) {
    const HeaderRecord& record = file.headerRecord;
    const std::uint64_t length = countPaletteBytes(paletteKind(record), record.Header.PixelBits);
    const auto held = static_cast<std::uint16_t>(std::min<std::uint64_t>(length, PaletteDataSize));
    if (held > 0)
        dos::readFile(file, file.codecState.FileHandle, file.headerRecord.PaletteData.data(), held);
    discardBytes(file, length - held);
}

}  // namespace

Result readImageHeader(ImageFileRecords& file, const char* name,
                       std::span<std::uint8_t> tagRequest) {
    file.headerRecord.TagArea.fill(0);
    const Result opened = dos::openFile(file, name);
    if (!opened.Ok) return failure(opened.Code);
    return readOpenedImageHeader(file, opened.Value, tagRequest);
}

Result readOpenedImageHeader(ImageFileRecords& file, std::uint16_t handle,
                             std::span<std::uint8_t> tagRequest) {
    HeaderRecord& headerRecord = file.headerRecord;
    CodecState& codecState = file.codecState;
    headerRecord.TagArea.fill(0);
    takeImageFile(codecState, handle);

    ImageHeader& header = headerRecord.Header;
    const Result lead = dos::readFile(file, codecState.FileHandle, &header, HeaderLeadSize);
    if (!lead.Ok) return failure(lead.Code);
    // A file shorter than its first six bytes is no KT9 file, whatever the
    // record still holds from the file before.
    if (lead.Value < HeaderLeadSize || header.Id != Signature ||
        header.HeadSize.get() <= HeaderLeadSize) {
        return failure(error::NotKt9File);
    }

    std::uint16_t rest = header.HeadSize.get() - HeaderLeadSize;
    headerRecord.TagAreaTruncated = 0;
    if (rest > FirstReadLimit) {
        headerRecord.TagAreaTruncated = TagAreaWasTruncated;
        rest = FirstReadLimit;
    }
    dos::readFile(file, codecState.FileHandle,
                  recordBytesAt(headerRecord, offsetof(HeaderRecord, Header) + HeaderLeadSize),
                  rest);
    if (!tagRequest.empty()) fetchTag(headerRecord, tagRequest);
    if (headerRecord.TagAreaTruncated != 0) {
        discardBytes(file, header.HeadSize.get() - ImageHeaderSize - TagAreaSize);
    }
    dos::readFile(file, codecState.FileHandle, &headerRecord.PaletteInfo, sizeof(PaletteInfo));
    readPalette(file);
    resetCodec(codecState);
    return success();
}

}  // namespace kt9
