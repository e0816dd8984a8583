// The records a call of the host API works on, from the heap and never the
// caller's stack: the picture calls' (a Context's), and a whole module record
// for the calls that go through the display.
#pragma once

#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/display.hpp>
#include <kt9/showsave/module_state.hpp>
#include <memory>
#include <system_error>

namespace kt9::detail {

// What load, readInfo and save use of the module: the header record, the
// codec and the file services; whatever file a call left open is closed when
// the record goes.
struct ContextRecord : ImageFileRecords {
    ContextRecord() = default;
    ~ContextRecord();
    ContextRecord(const ContextRecord&) = delete;
    ContextRecord& operator=(const ContextRecord&) = delete;
};

// One call on a context's record: it starts as at program start (the buffers
// the file services took are kept) and whatever file it opened is closed at
// its end.
class ContextCall {
  public:
    explicit ContextCall(ContextRecord& record);
    ~ContextCall();
    ContextCall(const ContextCall&) = delete;
    ContextCall& operator=(const ContextCall&) = delete;

  private:
    ContextRecord& record;
};

// What a call gives for a failure code of the module: where the file services
// failed for a reason of the system's, the system's own code (its errno, in
// std::system_category()); else the library's code.
std::error_code platformError(const dos::Files& files, std::uint16_t code);

// A module record of one call that shows on or saves from display, fresh from
// the start and gone at the end of it; whatever file the call left open is
// closed then.
class ModuleSession {
  public:
    explicit ModuleSession(EmulatedDisplay& display);
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    Module& record() const { return *module; }

  private:
    std::unique_ptr<Module> module;
};

}  // namespace kt9::detail
