// One call of the host API: a module record of its own, fresh from the start
// to the end of the call, so that calls on several threads never meet.
#pragma once

#include <kt9/showsave/module_state.hpp>

namespace kt9::detail {

// The call's module record; whatever file the call left open is closed at its end.
class ModuleSession : public Module {
  public:
    ModuleSession() = default;
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;
};

}  // namespace kt9::detail
