#include "kt9conv/batch.hpp"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kt9conv/paths.hpp"

namespace kt9::conv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::array StopSignals{SIGINT, SIGTERM, SIGHUP};
constexpr int TerminalTickMs = 100;  // how often the progress line is redrawn on a terminal
constexpr int PipeTickMs = 1000;     // and written as a line of its own elsewhere (-v)
constexpr long SecondsAMinute = 60;
constexpr long SecondsAnHour = 3600;
constexpr int ExitBySignal = 128;  // the shell's status of a process a signal ended

// The inputs whose outputs are one file, in the order given: the first that
// converts makes it, and the others after it are refused as made from that one.
struct Job {
    std::vector<std::string> Inputs;
    std::string Output;
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// ---- the inputs and their outputs

class Planner {
  public:
    Planner(const BatchOptions& options, const BatchWork& work) : options(options), work(work) {
        struct stat st {};
        if (::stat(options.OutDir.c_str(), &st) == 0) outDir = {st.st_dev, st.st_ino};
    }

    void add(const std::string& argument) {
        if (isStandardStream(argument)) {
            refuse(argument, "is not taken with --out-dir: give the files");
            return;
        }
        std::error_code error;
        const fs::file_status status = fs::status(argument, error);
        if (error) {
            refuse(argument, error.message());
        } else if (isStreamStatus(status)) {
            pass(argument);
        } else if (!fs::is_directory(status)) {
            addFile(argument, fs::path(options.OutDir) / fs::path(argument).filename());
        } else if (!options.Recursive) {
            refuse(argument, "a folder: give -r to take the files in it and its sub-folders");
        } else {
            walk(argument, options.OutDir);
        }
    }

    std::vector<Job> Jobs;
    std::size_t Inputs = 0;  // in the jobs
    std::vector<Failure> Refused;
    std::vector<Failure> Passed;  // skipped, and said so

  private:
    void refuse(const std::string& path, const std::string& reason) {
        Refused.push_back({path, reason});
    }

    // A FIFO or a device may never end, or wait for a writer that never
    // comes, and one worker blocked on it would hold up the whole run: a
    // batch takes regular files only.
    static bool isStreamStatus(const fs::file_status& status) {
        return fs::is_fifo(status) || fs::is_character_file(status) || fs::is_block_file(status) ||
               fs::is_socket(status);
    }
    void pass(const std::string& path) {
        Passed.push_back(
            {path, "a FIFO or device, skipped: a batch takes files (convert it alone)"});
    }

    bool isTaken(const fs::path& file) const {
        const std::string extension = lowered(file.extension().string());
        return std::find(work.Taken.begin(), work.Taken.end(), extension) != work.Taken.end();
    }

    bool isOutDir(const fs::path& folder) const {
        struct stat st {};
        return outDir && ::stat(folder.c_str(), &st) == 0 &&
               std::pair{st.st_dev, st.st_ino} == *outDir;
    }

    // The files of folder taken, sub-folders and all, in the order of their
    // names; links to folders are not followed, nor is the output folder.
    void walk(const fs::path& folder, const fs::path& mirrored) {
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            entries.push_back(*it);
        if (error) {
            refuse(folder.string(), error.message());
            return;
        }
        std::sort(entries.begin(), entries.end());
        for (const fs::directory_entry& entry : entries) {
            const fs::path name = entry.path().filename();
            if (entry.is_symlink(error) && entry.is_directory(error)) continue;
            if (entry.is_directory(error)) {
                if (!isOutDir(entry.path())) walk(entry.path(), mirrored / name);
            } else if (entry.is_regular_file(error) && isTaken(name)) {
                addFile(entry.path(), mirrored / name);
            } else if (isStreamStatus(entry.status(error)) && isTaken(name)) {
                pass(entry.path().string());
            }
        }
    }

    void addFile(const fs::path& input, fs::path output) {
        output.replace_extension(work.OutputExtension);
        output = output.lexically_normal();
        std::error_code error;
        if (fs::equivalent(input, output, error)) {
            refuse(input.string(), "its output " + output.string() + " is the input itself");
            return;
        }
        const auto [job, fresh] = outputs.emplace(output.string(), Jobs.size());
        if (fresh) {
            Jobs.push_back({{input.string()}, output.string()});
        } else {
            Jobs[job->second].Inputs.push_back(input.string());
        }
        ++Inputs;
    }

    const BatchOptions& options;
    const BatchWork& work;
    std::optional<std::pair<dev_t, ino_t>> outDir;
    std::map<std::string, std::size_t> outputs;  // each output and its job
};

// ---- what a person sees

std::string durationText(double seconds) {
    const long whole = std::lround(seconds);
    if (whole < SecondsAMinute) return std::to_string(whole) + " s";
    if (whole < SecondsAnHour) {
        return std::to_string(whole / SecondsAMinute) + " min " +
               std::to_string(whole % SecondsAMinute) + " s";
    }
    return std::to_string(whole / SecondsAnHour) + " h " +
           std::to_string(whole % SecondsAnHour / SecondsAMinute) + " min";
}

std::string decimalText(double value) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.1f", value);  // always fits
    return text.data();
}

struct Tally {
    std::atomic<std::size_t> Converted{0};
    std::atomic<std::size_t> Skipped{0};
    std::atomic<std::size_t> Failed{0};
    std::size_t done() const { return Converted + Skipped + Failed; }
};

// Standard error, shared by the threads: failure lines, and the progress
// line, redrawn in place on a terminal.
class Console {
  public:
    Console(bool verbose, std::size_t total)
        : terminal(::isatty(STDERR_FILENO) == 1), progress(terminal || verbose), total(total) {}

    bool showsProgress() const { return progress; }
    int tickMs() const { return terminal ? TerminalTickMs : PipeTickMs; }

    void report(const std::string& line) {
        const std::lock_guard lock(mutex);
        clearLine();
        write("kt9conv: " + line + "\n");
    }

    void drawProgress(const Tally& tally, double seconds) {
        const std::lock_guard lock(mutex);
        const std::size_t done = tally.done();
        std::string line =
            "kt9conv: " + std::to_string(done) + "/" + std::to_string(total) + " done";
        if (done > 0 && seconds > 0) {
            const double rate = double(done) / seconds;
            line += ", " + decimalText(rate) + " a second, " +
                    durationText(double(total - done) / rate) + " left";
        }
        if (terminal) {
            write("\r" + line + "\x1b[K");
            drawn = true;
        } else {
            write(line + "\n");
        }
    }

  private:
    void clearLine() {
        if (drawn) write("\r\x1b[K");
        drawn = false;
    }
    static void write(const std::string& text) {
        // Nowhere else to report a failed write of standard error to.
        (void)std::fwrite(text.data(), 1, text.size(), stderr);
        (void)std::fflush(stderr);
    }

    const bool terminal;
    const bool progress;
    const std::size_t total;
    std::mutex mutex;
    bool drawn = false;
};

std::string summaryOf(const Tally& tally, std::size_t total, double seconds, int signal,
                      bool stoppedByFailure) {
    std::string line;
    if (signal != 0) line = std::string("interrupted by SIG") + ::sigabbrev_np(signal) + ": ";
    if (signal == 0 && stoppedByFailure) line = "stopped at the first failure: ";
    line += std::to_string(tally.Converted) + " converted, " + std::to_string(tally.Skipped) +
            " skipped, " + std::to_string(tally.Failed) + " failed";
    if (tally.done() < total) line += ", " + std::to_string(total - tally.done()) + " not started";
    return line + " in " +
           (seconds < SecondsAMinute ? decimalText(seconds) + " s" : durationText(seconds));
}

// ---- the threads

// The stopping signals, blocked in this thread and so in every thread it
// starts, and read from a descriptor instead.
class StopSignalsRead {
  public:
    StopSignalsRead() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : StopSignals) sigaddset(&set, signal);
        ::pthread_sigmask(SIG_BLOCK, &set, &previous);
        fd = ::signalfd(-1, &set, SFD_CLOEXEC);
    }
    ~StopSignalsRead() {
        if (fd >= 0) ::close(fd);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    StopSignalsRead(const StopSignalsRead&) = delete;
    StopSignalsRead& operator=(const StopSignalsRead&) = delete;

    int descriptor() const { return fd; }
    // The signal that came, or 0.
    int take() const {
        signalfd_siginfo info{};
        return ::read(fd, &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
    }
    // Ends the process by signal, as it would have ended without us.
    [[noreturn]] void dieBy(int signal) const {
        (void)::signal(signal, SIG_DFL);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        (void)::raise(signal);
        std::_Exit(ExitBySignal + signal);  // where the signal was blocked before we started
    }

  private:
    sigset_t previous{};
    int fd = -1;
};

class Batch {
  public:
    Batch(const BatchOptions& options, const BatchWork& work, std::vector<Job> jobs,
          Console& console)
        : options(options), work(work), jobs(std::move(jobs)), console(console) {}

    // Runs threads on the jobs until they are done or a signal stops them;
    // gives the signal, or 0.
    int run(unsigned threads, const StopSignalsRead& signals) {
        const int finished = ::eventfd(0, EFD_CLOEXEC);
        std::atomic<unsigned> running{threads};
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < threads; ++i) {
            workers.emplace_back([this, &running, finished] {
                convertJobs();
                if (--running == 0) {
                    const std::uint64_t one = 1;
                    (void)::write(finished, &one, sizeof one);  // an eventfd's write cannot fail
                }
            });
        }
        const int signal = waitForWorkers(signals, finished);
        for (std::thread& worker : workers) worker.join();
        ::close(finished);
        return signal;
    }

    const Tally& tally() const { return counts; }
    bool stoppedByFailure() const { return failedFast; }

    // Flushes the folders that outputs were made in, each once; false after
    // reporting a failure.
    bool flushFolders() {
        bool flushed = true;
        for (const std::string& folder : madeIn) {
            std::string error;
            if (!flushFolder(folder, error)) {
                console.report(describe({folder, error, true}));
                flushed = false;
            }
        }
        return flushed;
    }

  private:
    int waitForWorkers(const StopSignalsRead& signals, int finished) {
        const Clock::time_point started = Clock::now();
        std::array<pollfd, 2> watched{{{signals.descriptor(), POLLIN, 0}, {finished, POLLIN, 0}}};
        int signal = 0;
        if (console.showsProgress()) console.drawProgress(counts, 0);
        while ((watched[1].revents & POLLIN) == 0) {
            const int ready = ::poll(watched.data(), watched.size(),
                                     console.showsProgress() ? console.tickMs() : -1);
            if (ready < 0 && errno != EINTR) break;
            if ((watched[0].revents & POLLIN) != 0) {
                const int taken = signals.take();
                if (signal == 0) signal = taken;
                stop = true;
            }
            if (ready == 0) {
                console.drawProgress(counts,
                                     std::chrono::duration<double>(Clock::now() - started).count());
            }
        }
        return signal;
    }

    void convertJobs() {
        while (!stop) {
            const std::size_t at = next++;
            if (at >= jobs.size()) return;
            convert(jobs[at]);
        }
    }

    // The job's inputs in turn until one makes its output.
    void convert(const Job& job) {
        std::error_code error;
        // Spares the conversion; one that appears meanwhile the output's placement keeps.
        if (options.NoClobber &&
            fs::symlink_status(job.Output, error).type() != fs::file_type::not_found) {
            counts.Skipped += job.Inputs.size();
            return;
        }
        for (std::size_t i = 0; i < job.Inputs.size(); ++i) {
            const Written written = convertOne(job.Inputs[i], job.Output);
            if (written == Written::Existed) {
                // A file that appeared at the output meanwhile, kept: no input makes it.
                counts.Skipped += job.Inputs.size() - i;
                return;
            }
            if (written == Written::Made) {
                for (std::size_t other = i + 1; other < job.Inputs.size(); ++other) {
                    ++counts.Failed;
                    console.report(
                        describe({job.Inputs[other],
                                  "its output " + job.Output + " is made from " + job.Inputs[i]}));
                }
                return;
            }
            if (stop) return;
        }
    }

    Written convertOne(const std::string& input, const std::string& output) {
        Failure failure;
        Written written = Written::Failed;
        const fs::path folder = fs::path(output).parent_path();
        try {
            std::error_code error;
            makeFolder(folder, error);
            if (error) {
                failure = {folder.string(), error.message()};
            } else {
                written = work.Convert(input, output,
                                       {options.NoClobber, work.Kind == Output::Kept}, failure);
            }
        } catch (const std::exception& thrown) {  // out of memory, or a library's own failure
            failure = {input, thrown.what()};
        }
        if (written == Written::Existed) return written;
        if (written == Written::Made) {
            if (work.Kind == Output::Kept) noteFolder(folder);
            ++counts.Converted;
            return written;
        }
        ++counts.Failed;
        console.report(describe(failure));
        if (options.FailFast) {
            failedFast = true;
            stop = true;
        }
        return written;
    }

    // Makes the output's folder and those above it; a folder that gains
    // one is flushed with the outputs' folders, so that a saved file's
    // folder is itself on the disk.
    void makeFolder(const fs::path& folder, std::error_code& error) {
        std::vector<fs::path> missing;
        for (fs::path up = folder; !up.empty() && !fs::exists(up, error); up = up.parent_path())
            missing.push_back(up);
        fs::create_directories(folder, error);
        if (error || work.Kind != Output::Kept) return;
        for (const fs::path& made : missing) noteFolder(made.parent_path());
    }

    void noteFolder(const fs::path& folder) {
        const std::lock_guard held(madeInLock);
        madeIn.insert(folder.empty() ? "." : folder.string());
    }

    const BatchOptions& options;
    const BatchWork& work;
    const std::vector<Job> jobs;
    Console& console;
    std::mutex madeInLock;
    std::set<std::string> madeIn;  // the folders outputs were made in, flushed at the end
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failedFast{false};
    Tally counts;
};

}  // namespace

unsigned availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int runBatch(const BatchOptions& options, const BatchWork& work) {
    const Clock::time_point started = Clock::now();
    // Before any thread starts, so that every one has the signals blocked.
    const StopSignalsRead signals;
    if (signals.descriptor() < 0)
        return fail(std::string("the signals cannot be watched: ") + std::strerror(errno));
    Planner planner(options, work);
    for (const std::string& input : options.Inputs) planner.add(input);
    const std::size_t refused = planner.Refused.size();
    const std::size_t passed = planner.Passed.size();
    const std::size_t total = planner.Inputs;
    Console console(options.Verbose, total + refused + passed);
    for (const Failure& failure : planner.Refused) console.report(describe(failure));
    for (const Failure& skipped : planner.Passed) console.report(describe(skipped));

    const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(
        options.Jobs.value_or(availableCores()), 1, std::max<std::size_t>(planner.Jobs.size(), 1)));
    Batch batch(options, work, std::move(planner.Jobs), console);
    const int signal = refused > 0 && options.FailFast ? 0 : batch.run(threads, signals);
    const bool flushed = batch.flushFolders();
    const Tally& tally = batch.tally();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    Tally all;
    all.Converted = tally.Converted.load();
    all.Skipped = tally.Skipped.load() + passed;
    all.Failed = tally.Failed + refused;
    console.report(summaryOf(all, total + refused + passed, seconds, signal,
                             batch.stoppedByFailure() || (refused > 0 && options.FailFast)));
    if (signal != 0) signals.dieBy(signal);
    return all.Failed > 0 || !flushed ? Failed : 0;
}

}  // namespace kt9::conv
