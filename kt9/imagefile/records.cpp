/*
 * Overwrites the whole record, tag area and palette included, in one assignment.
 */
#include <kt9/imagefile/records.hpp>

namespace kt9 {

void initHeaderRecord(HeaderRecord& record) {
    record = programStartRecord();
}

}  // namespace kt9
