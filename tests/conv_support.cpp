/*
 * Runs the program at KT9CONV_PATH as a child process, so that tests can judge it by its output,
 * exit and resource use. runConv blocks: it forks, the child wires up its standard streams and
 * limits and then execs, while the parent feeds input and drains both outputs in one poll loop
 * before reaping the child. startConv returns as soon as it has forked, with the streams on
 * /dev/null, and leaves the waiting to its caller.
 */
#include "tests/conv_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/test_support.hpp"

namespace kt9::test {
namespace {

constexpr int WallSeconds = 30;  // a run still going then is ended and fails its test
constexpr std::size_t Chunk = 64 * 1024;

// Runs in the forked child and returns to neither caller. A failed exec ends in _exit, which skips
// the exit handlers and stdio buffers inherited from the test process, and shows up as status 127.
[[noreturn]] void execConv(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    std::string name = KT9CONV_PATH;
    argv.push_back(name.data());
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(KT9CONV_PATH, argv.data());
    ::_exit(127);
}

}  // namespace

ConvRun runConv(const std::vector<std::string>& arguments, const ConvInput& input) {
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec drops the child's spare pipe ends, while the dup2 copies stay open. Otherwise
    // the child would hold a write end of its own input and never see it end.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        ::pipe2(inPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int inFile = -1;
    if (input.StandardInputFile)
        inFile = ::open(input.StandardInputFile->c_str(), O_RDONLY | O_CLOEXEC);
    int outFile = -1;
    if (input.StandardOutputFile)
        outFile = ::open(input.StandardOutputFile->c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // Standard input is the first of these that is given: a descriptor, a file, the pipe,
    // /dev/null.
    if (pid == 0) {
        const bool piped = input.StandardInputBytes || input.EndlessInput;
        const int given =
            input.StandardInputDescriptor >= 0 ? input.StandardInputDescriptor : inFile;
        ::dup2(given >= 0 ? given
               : piped    ? inPipe[0]
                          : ::open("/dev/null", O_RDONLY),
               STDIN_FILENO);
        ::dup2(outFile >= 0 ? outFile : outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // Set after the fork, so the limit binds the child alone, and it survives the exec.
        if (input.CpuSeconds > 0) {
            const rlimit cpu{static_cast<rlim_t>(input.CpuSeconds),
                             static_cast<rlim_t>(input.CpuSeconds)};
            ::setrlimit(RLIMIT_CPU, &cpu);
        }
        execConv(arguments);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    if (inFile >= 0) ::close(inFile);
    if (outFile >= 0) ::close(outFile);
    ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

    ConvRun run;
    std::string feed = input.StandardInputBytes.value_or("");
    std::size_t fed = 0;
    const std::string zeros(Chunk, '\0');
    bool feeding = input.StandardInputBytes.has_value() || input.EndlessInput;
    if (!feeding) ::close(inPipe[1]);
    // poll skips a negative descriptor, so an entry of -1 means there is nothing to feed.
    pollfd fds[3] = {
        {outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {feeding ? inPipe[1] : -1, POLLOUT, 0}};
    std::string* sinks[2] = {&run.Out, &run.Err};
    int open = 2;
    bool killed = false;
    // The 100 ms timeout lets the wall clock be checked even while the child is silent.
    while (open > 0) {
        ::poll(fds, 3, 100);
        if (!killed &&
            std::chrono::steady_clock::now() - started > std::chrono::seconds(WallSeconds)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        test::readReadyPipes(fds, sinks, 2, open);
        if (feeding && fds[2].revents != 0) {
            const char* from = input.EndlessInput ? zeros.data() : feed.data() + fed;
            const std::size_t size = input.EndlessInput ? zeros.size() : feed.size() - fed;
            const ssize_t put =
                (fds[2].revents & POLLOUT) != 0 ? ::write(inPipe[1], from, size) : -1;
            if (put > 0 && !input.EndlessInput) fed += static_cast<std::size_t>(put);
            // A full pipe is tried again later. The write must not block, or parent and child
            // could each wait for the other to read.
            if (put < 0 && errno == EAGAIN) continue;
            // Closing gives the child its end of input. Empty input gets here at once, as 0 of 0
            // bytes are fed.
            if (put < 0 || (!input.EndlessInput && fed == feed.size())) {
                ::close(inPipe[1]);
                fds[2].fd = -1;
                feeding = false;
            }
        }
    }
    if (feeding) ::close(inPipe[1]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.PeakKiB = usage.ru_maxrss;
    run.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A child ended by SIGKILL gives ExitStatus -1 and Signal 9.
    run.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

// The caller owns the returned pid and has to reap it.
pid_t startConv(const std::vector<std::string>& arguments) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        execConv(arguments);
    }
    return pid;
}

}  // namespace kt9::test
