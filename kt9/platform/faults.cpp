/*
 * Keeps one plan for the whole process: the faults armed and a count of the calls made of each
 * kind. Each wrapper asks faultFor, which counts the call and looks for a matching fault; the
 * wrapper then fails with the fault's errno, shortens the transfer, or passes the call on
 * unchanged. The plan is built from the environment at first use, and arm and disarm replace it
 * whole, counts included.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <kt9/platform/faults.hpp>
#include <utility>

namespace kt9::faults {
namespace {

struct Plan {
    std::array<Fault, MaxFaults> Faults{};
    std::size_t Count = 0;
    std::array<std::size_t, CallKinds> Calls{};
};

// KT9_FAULT, if set and well formed, as the one fault armed.
Plan planFromEnvironment() {
    Plan fromEnvironment;
    const char* text = std::getenv(EnvironmentName);
    if (text == nullptr) return fromEnvironment;
    std::array<char, 8> kind{};
    std::size_t at = 0;
    int err = 0;
    std::size_t limit = 0;
    int consumed = 0;
    // The width 7 leaves room for the ending zero in kind, and %n does not add to the result, so a
    // full match gives 4. "write:2:28:0:lasting" gives at 2, err 28, limit 0 and consumed 12,
    // where the suffix starts.
    if (std::sscanf(text, "%7[a-z]:%zu:%d:%zu%n", kind.data(), &at, &err, &limit, &consumed) != 4)
        return fromEnvironment;
    constexpr std::array<std::pair<const char*, Call>, CallKinds> Kinds{{{"read", Call::Read},
                                                                         {"write", Call::Write},
                                                                         {"rename", Call::Rename},
                                                                         {"chmod", Call::Chmod}}};
    const auto* named = std::find_if(Kinds.begin(), Kinds.end(), [&](const auto& entry) {
        return std::strcmp(kind.data(), entry.first) == 0;
    });
    if (named == Kinds.end()) return fromEnvironment;
    // Any other text after the fourth field is ignored, and the fault then strikes once.
    const bool lasting = std::strcmp(text + consumed, ":lasting") == 0;
    fromEnvironment.Faults[0] = {named->second, at, err, limit, lasting};
    fromEnvironment.Count = 1;
    return fromEnvironment;
}

Plan& currentPlan() {
    // Built on the first call only, so a later change to the environment has no effect.
    static Plan plan = planFromEnvironment();
    return plan;
}

// The fault for this call of the kind, if one is armed; counts the call.
const Fault* faultFor(Call call) {
    Plan& plan = currentPlan();
    // Counted whether or not a fault matches: with At 2 the third call is struck, and with Lasting
    // each one after it too. Where two faults match, the one armed first wins.
    const std::size_t index = plan.Calls[static_cast<std::size_t>(call)]++;
    for (std::size_t i = 0; i < plan.Count; ++i) {
        const Fault& fault = plan.Faults[i];
        if (fault.On == call && (fault.At == index || (fault.Lasting && fault.At < index)))
            return &fault;
    }
    return nullptr;
}

}  // namespace

void arm(std::initializer_list<Fault> planned) {
    Plan& plan = currentPlan();
    plan = Plan{};
    for (const Fault& fault : planned) {
        // Faults past the eighth are dropped silently.
        if (plan.Count < MaxFaults) plan.Faults[plan.Count++] = fault;
    }
}

void disarm() {
    currentPlan() = Plan{};
}

std::size_t calls(Call call) {
    return currentPlan().Calls[static_cast<std::size_t>(call)];
}

ssize_t read(int fd, void* place, std::size_t count) {
    if (const Fault* fault = faultFor(Call::Read)) {
        if (fault->Errno != 0) {
            errno = fault->Errno;
            return -1;
        }
        // The shortened read is a real one, so the bytes held back stay in the file for the next
        // read.
        count = std::min(count, fault->Limit);
    }
    return ::read(fd, place, count);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    // A fault with errno 0 uses up its call, but the rename still goes through.
    if (const Fault* fault = faultFor(Call::Rename); fault != nullptr && fault->Errno != 0) {
        errno = fault->Errno;
        return -1;
    }
    return ::renameat(fromFolder, from, toFolder, to);
}

int fchmod(int fd, mode_t mode) {
    if (const Fault* fault = faultFor(Call::Chmod); fault != nullptr && fault->Errno != 0) {
        errno = fault->Errno;
        return -1;
    }
    return ::fchmod(fd, mode);
}

ssize_t write(int fd, const void* bytes, std::size_t count) {
    if (const Fault* fault = faultFor(Call::Write)) {
        if (fault->Errno != 0) {
            errno = fault->Errno;
            return -1;
        }
        count = std::min(count, fault->Limit);
    }
    return ::write(fd, bytes, count);
}

}  // namespace kt9::faults
