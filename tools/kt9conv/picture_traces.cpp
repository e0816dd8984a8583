#include "kt9conv/picture_traces.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace kt9::conv {
namespace {

constexpr std::size_t ReadSize = 4096;
constexpr std::size_t LongestLineJudged = 4096;  // a longer one is passed on unjudged
constexpr std::size_t ReaderStack = std::size_t{256} << 10;

// A trace starts with a file of libjxl's sources and a line number:
// "./lib/jxl/decode.cc:2143: ".
bool isLibraryTrace(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view file = line.substr(0, colon);
    if (file.find("jxl/") == std::string_view::npos || file.find(' ') != std::string_view::npos ||
        !(file.ends_with(".cc") || file.ends_with(".h")))
        return false;
    const std::size_t number = line.find(": ", colon + 1);
    if (number == std::string_view::npos || number == colon + 1) return false;
    const std::string_view digits = line.substr(colon + 1, number - colon - 1);
    return std::all_of(digits.begin(), digits.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Writes all of text that out takes; nowhere else to report a failure to.
void writeAll(int out, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(out, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// What comes from the pipe, cut into lines: the traces dropped, the rest
// passed on. A trace whose own text ends in a newline is followed by an
// empty line, which is the trace's too.
class LineFilter {
  public:
    explicit LineFilter(int out) : out(out) {}

    void take(std::string_view bytes) {
        partial.append(bytes);
        std::size_t start = 0;
        for (std::size_t end = 0; (end = partial.find('\n', start)) != std::string::npos;
             start = end + 1)
            judge(std::string_view(partial).substr(start, end + 1 - start));
        partial.erase(0, start);
        if (partial.size() > LongestLineJudged) finish();
    }

    // Passes on the part of a line left, which no trace is.
    void finish() {
        writeAll(out, partial);
        partial.clear();
        afterTrace = false;
    }

  private:
    void judge(std::string_view line) {
        const std::string_view text = line.substr(0, line.size() - 1);
        const bool dropped = isLibraryTrace(text) || (afterTrace && text.empty());
        if (!dropped) writeAll(out, line);
        afterTrace = dropped;
    }

    const int out;
    std::string partial;
    bool afterTrace = false;
};

// Reads the pipe until told to stop, then what it holds, and ends.
void filterPipe(int pipe, int stop, int out) {
    LineFilter filter(out);
    std::array<char, ReadSize> buffer{};
    std::array<pollfd, 2> watched{{{pipe, POLLIN, 0}, {stop, POLLIN, 0}}};
    bool stopping = false;
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) break;
        stopping = stopping || (watched[1].revents & POLLIN) != 0;
        const ssize_t got = ::read(pipe, buffer.data(), buffer.size());
        if (got > 0) {
            filter.take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            continue;
        }
        // The pipe is empty or has no writer left.
        if (got == 0 || stopping || (errno != EAGAIN && errno != EINTR)) break;
    }
    filter.finish();
}

// Standard error's filter for the process, turned on while anyone needs it.
class Filter {
  public:
    void start() {
        const std::lock_guard held(lock);
        if (users++ == 0) turnOn();
    }
    void end() {
        const std::lock_guard held(lock);
        if (--users == 0) turnOff();
    }

    // In a child forked meanwhile (a host's worker process) neither the
    // reader nor the threads that decoded are there: its standard error is
    // given back and the filter starts afresh, its lock too.
    void forgetInChild() {
        if (saved >= 0) (void)::dup2(saved, STDERR_FILENO);
        closeAll();
        new (this) Filter;
    }

  private:
    // Without standard error, a pipe, a thread or a descriptor, the traces stay.
    void turnOn() {
        if (::fcntl(STDERR_FILENO, F_GETFD) < 0) return;  // else the pipe might take its place
        std::array<int, 2> ends{-1, -1};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) return;
        (void)::fcntl(ends[0], F_SETFL, O_NONBLOCK);  // the writers' end blocks
        readEnd = ends[0];
        stop = ::eventfd(0, EFD_CLOEXEC);
        // Held by whatever writes through stdio (libjxl, glib, ourselves): no
        // line is half in the pipe, and none written after the switch back
        // overtakes one in it.
        ::flockfile(stderr);
        (void)std::fflush(stderr);
        saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (stop >= 0 && saved >= 0) startReader();
        if (reader) (void)::dup2(ends[1], STDERR_FILENO);
        ::funlockfile(stderr);
        ::close(ends[1]);
        if (!reader) closeAll();
    }

    // The reader takes no signal: those are for the threads that asked for
    // them. Nor does it take much of a tight address space.
    void startReader() {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return;
        (void)::pthread_attr_setstacksize(&attributes, ReaderStack);  // else the default
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        pthread_t thread{};
        const auto read = [](void* self) -> void* {
            const auto* filter = static_cast<const Filter*>(self);
            filterPipe(filter->readEnd, filter->stop, filter->saved);
            return nullptr;
        };
        if (::pthread_create(&thread, &attributes, read, this) == 0) reader = thread;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        (void)::pthread_attr_destroy(&attributes);
    }

    void turnOff() {
        if (!reader) return;
        ::flockfile(stderr);
        (void)::dup2(saved, STDERR_FILENO);
        // A process started meanwhile may hold the pipe open: the reader is
        // told to end rather than left waiting for its end.
        const std::uint64_t one = 1;
        (void)::write(stop, &one, sizeof one);  // an eventfd's write cannot fail
        (void)::pthread_join(*reader, nullptr);
        reader.reset();
        ::funlockfile(stderr);
        closeAll();
    }

    void closeAll() {
        for (int* fd : {&readEnd, &stop, &saved}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    std::mutex lock;
    unsigned users = 0;
    int readEnd = -1;
    int stop = -1;
    int saved = -1;  // standard error as it was
    std::optional<pthread_t> reader;
};

// Never destroyed: a thread may still decode as the process ends.
Filter& filter() {
    static Filter& only = []() -> Filter& {
        (void)::pthread_atfork(nullptr, nullptr, [] { filter().forgetInChild(); });
        return *new Filter;
    }();
    return only;
}

}  // namespace

TracesDropped::TracesDropped() {
    filter().start();
}

TracesDropped::~TracesDropped() {
    filter().end();
}

}  // namespace kt9::conv
