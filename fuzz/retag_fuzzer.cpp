// Tag editing in place (the host API's retag, which kt9conv tag --set and
// --delete use) on arbitrary files and edits: the edited file must read back
// with exactly the tags asked for, the header fields, palette and bitmap
// section byte for byte as they were, and every edit a reader could follow
// must be taken.
//
// Input: the edit (0: delete the name, 1: set the name's data, 2: the tags as
// they are), the name (4 bytes), the data's length (1) and data, then the file.
#include <algorithm>
#include <kt9/kt9.hpp>
#include <set>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"

namespace {

constexpr std::size_t EditBytes = 6;
constexpr std::size_t TagAreaLimit = 2048;  // what a reader holds
constexpr std::size_t TagRecordBytes = 6;
constexpr std::size_t FieldsEnd = 16;   // the fixed header's fields end here
constexpr std::size_t FieldsBegin = 6;  // after the signature, version and HeadSize

[[noreturn]] void finding(const char* what) {
    kt9::fuzz::finding("retag", what);
}

// The tags after the edit, as kt9conv makes them: a deleted name goes, a set
// one changes its data in place or comes last.
KT9_FUZZ_HARNESS std::vector<kt9::Tag> edited(std::vector<kt9::Tag> tags, std::uint8_t edit,
                                              const kt9::Tag& change) {
    switch (edit % 3) {
        case 0:
            std::erase_if(tags, [&](const kt9::Tag& tag) { return tag.Name == change.Name; });
            break;
        case 1: {
            const auto at = std::find_if(tags.begin(), tags.end(), [&](const kt9::Tag& tag) {
                return tag.Name == change.Name;
            });
            if (at != tags.end()) {
                at->Data = change.Data;
            } else {
                tags.push_back(change);
            }
            break;
        }
        default:
            break;
    }
    return tags;
}

// Whether a reader could find every one of tags again: distinct names, and
// all of them within the bytes a reader holds.
KT9_FUZZ_HARNESS bool findable(const std::vector<kt9::Tag>& tags) {
    std::set<std::string> names;
    std::size_t bytes = 0;
    for (const kt9::Tag& tag : tags) {
        if (!names.insert(tag.Name).second) return false;
        bytes += TagRecordBytes + tag.Data.size();
    }
    return bytes <= TagAreaLimit;
}

KT9_FUZZ_HARNESS void checkUnchanged(std::span<const std::uint8_t> file,
                                     const kt9::HeaderInfo& before,
                                     std::span<const std::uint8_t> out,
                                     const kt9::HeaderInfo& after) {
    if (after.PixelBits != before.PixelBits || after.LinePixels != before.LinePixels ||
        after.FileLines != before.FileLines || after.Size != before.Size ||
        after.PaletteType != before.PaletteType || after.BitmapBlocks != before.BitmapBlocks ||
        after.Palette != before.Palette) {
        finding("the header fields or the palette changed");
    }
    const std::size_t headSize = kt9::fuzz::le16(&file[4]);
    const std::size_t newHeadSize = kt9::fuzz::le16(&out[4]);
    if (headSize >= FieldsEnd && !std::equal(file.begin() + FieldsBegin, file.begin() + FieldsEnd,
                                             out.begin() + FieldsBegin)) {
        finding("the fixed header's bytes changed");
    }
    if (out.size() - newHeadSize != file.size() - headSize ||
        !std::equal(file.begin() + static_cast<std::ptrdiff_t>(headSize), file.end(),
                    out.begin() + static_cast<std::ptrdiff_t>(newHeadSize))) {
        finding("the bytes behind the tags changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < EditBytes || size < EditBytes + data[5]) return 0;
    const kt9::Tag change{std::string(data + 1, data + 5),
                          std::vector<std::uint8_t>(data + EditBytes, data + EditBytes + data[5])};
    const std::span<const std::uint8_t> file(data + EditBytes + data[5],
                                             size - EditBytes - data[5]);
    kt9::HeaderInfo before;
    std::vector<std::uint8_t> out;
    if (kt9::readInfo(file, before)) {
        if (!kt9::retag(file, {}, out)) finding("bytes that are not a KT9 file were retagged");
        return 0;
    }
    if (before.TagAreaTruncated)
        return 0;  // what lies past the bytes a reader holds is not editable; kt9conv refuses
    const std::vector<kt9::Tag> tags = edited(before.Tags, data[0], change);
    if (const std::error_code failed = kt9::retag(file, tags, out)) {
        if (findable(tags) && file.size() >= std::size_t{before.HeadSize} + 2)
            finding("an edit a reader could follow was refused");
        return 0;
    }
    kt9::HeaderInfo after;
    if (kt9::readInfo(out, after)) finding("the edited file does not read");
    if (after.Tags != tags) finding("the edited file's tags are not the ones asked for");
    checkUnchanged(file, before, out, after);
    return 0;
}
