// One call of the host API: the module's lock held and its state fresh from
// the start to the end of the call.
#pragma once

#include <mutex>

namespace kt9::detail {

// The module is single-threaded: every call of the API holds this lock.
std::mutex& moduleLock();

class ModuleSession {
  public:
    ModuleSession();
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

  private:
    std::lock_guard<std::mutex> guard;
};

}  // namespace kt9::detail
