#include <kt9/codec/codec_state.hpp>
#include <kt9/picture/session.hpp>
#include <kt9/platform/errors.hpp>

namespace kt9 {
namespace detail {

ContextRecord::~ContextRecord() {
    closeImageFile(*this);
}

ContextCall::ContextCall(ContextRecord& record) : record(record) {
    closeImageFile(record);
    record.SystemError = 0;
    initHeaderRecord(record.headerRecord);
    initCodecState(record.codecState);
}

ContextCall::~ContextCall() {
    closeImageFile(record);
}

// The platform's codes stand below the module's own.
constexpr std::uint16_t FirstModuleCode = error::NotKt9File;

std::error_code platformError(const dos::Files& files, std::uint16_t code) {
    if (code < FirstModuleCode && files.SystemError != 0)
        return {files.SystemError, std::system_category()};
    return makeError(code);
}

// Plane 0 is the target until the display is attached; no scratch area is needed.
ModuleSession::ModuleSession(EmulatedDisplay& display)
    : module(std::make_unique<Module>(mem::MemoryArea{0, display.plane(0)})) {}

ModuleSession::~ModuleSession() {
    closeImageFile(*module);
}

}  // namespace detail

Context::Context() : record(std::make_unique<detail::ContextRecord>()) {}
Context::~Context() = default;
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;

}  // namespace kt9
