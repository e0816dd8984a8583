/*
 * Holds one trace for the whole process, filled by recordFileCall and read through fileTrace.
 */
#include <kt9/platform/file_trace.hpp>

namespace kt9::dos {
namespace {

FileTrace trace{};

}  // namespace

const FileTrace& fileTrace() {
    return trace;
}

void resetFileTrace() {
    // Old records stay in Calls, but those at Count and above are stale.
    trace.Count = 0;
}

void recordFileCall(const FileCallRecord& call) {
    if (trace.Count < TraceCapacity) trace.Calls[trace.Count] = call;
    ++trace.Count;
}

}  // namespace kt9::dos
