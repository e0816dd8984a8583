#include <kt9/imagefile/records.hpp>

namespace kt9 {
namespace {

constexpr HeaderRecord programStartRecord() {
    HeaderRecord record{};
    record.Header.Id = Signature;
    record.Header.Version = FormatVersion;
    record.PaletteInfo.PaletteType = PaletteKindByDepth;
    return record;
}

}  // namespace

HeaderRecord headerRecord = programStartRecord();

void initHeaderRecord() {
    headerRecord = programStartRecord();
}

}  // namespace kt9
