// New tags for a file whose other bytes stay as they are.
#include <algorithm>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/header.hpp>
#include <kt9/platform/errors.hpp>

namespace kt9 {
namespace {

// Replaces the tags of a stored picture: after the checks, out receives a full-length header, the
// new records, then everything from the old HeadSize onward, byte for byte. The span must not view
// out's own bytes, which are overwritten before the copying.
constexpr std::size_t HeadSizeOffset = 4;
constexpr std::size_t PaletteInfoSize = 2;

}  // namespace

std::error_code retag(std::span<const std::uint8_t> file, const std::vector<Tag>& tags,
                      std::vector<std::uint8_t>& out) {
    if (const std::error_code failed = detail::checkTags(tags)) return failed;
    HeaderInfo info;
    if (const std::error_code failed = readInfo(file, info)) return failed;
    const std::size_t headSize =
        file[HeadSizeOffset] | (std::size_t{file[HeadSizeOffset + 1]} << 8);
    // Past this check the copy from headSize cannot start behind the file's end.
    if (file.size() < headSize + PaletteInfoSize) return makeError(error::FileEndsEarly);
    std::vector<std::uint8_t> records;
    for (const Tag& tag : tags) detail::appendTagRecord(tag, records);
    // A short header (HeadSize 7 to 15) gets the fields it lacks as zeros.
    out.assign(ImageHeaderSize, 0);
    // With a longer HeadSize the rest is old tags, left out here.
    std::copy_n(file.begin(), std::min<std::size_t>(headSize, ImageHeaderSize), out.begin());
    const std::size_t newHeadSize = ImageHeaderSize + records.size();
    // Low byte first: 300 (0x012C) is stored as 0x2C, 0x01.
    out[HeadSizeOffset] = static_cast<std::uint8_t>(newHeadSize & 0xFF);
    out[HeadSizeOffset + 1] = static_cast<std::uint8_t>(newHeadSize >> 8);
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(headSize), file.end());
    return {};
}

}  // namespace kt9
