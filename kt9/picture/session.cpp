#include <kt9/picture/session.hpp>
#include <kt9/showsave/module_state.hpp>

namespace kt9::detail {

std::mutex& moduleLock() {
    static std::mutex lock;
    return lock;
}

ModuleSession::ModuleSession() : guard(moduleLock()) {
    resetModuleState();
}

// Closes whatever file the call left open and forgets every pointer it set.
ModuleSession::~ModuleSession() {
    resetModuleState();
}

}  // namespace kt9::detail
