/*
 * Gives the tests their scratch files, their child processes and their starting data. A program is
 * started with its output on pipes, both pipes are read to their end in one poll loop, and only
 * then is the child waited for. The setup helpers build a file description or change the shared
 * module record, which the test fixtures reset.
 */
#include "tests/support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <kt9/display/geometry.hpp>
#include <stdexcept>

extern char** environ;

namespace kt9::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kt9test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path file = path(name);
    // A new file rather than a truncated one: the file system then has no
    // old data to flush first, which makes rewriting a fixture cheap.
    std::filesystem::remove(file);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushed here because the stream's destructor would swallow a late write error.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

Bytes readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void readReadyPipes(pollfd* fds, std::string* const* sinks, int count, int& open) {
    for (int i = 0; i < count; ++i) {
        // A closed pipe stays in the array with fd -1, which poll skips. Any event counts, not
        // just POLLIN, since a hang-up must be read to find the end.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else {
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open;
        }
    }
}

RunOutput runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     StandardOutput out) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    if (out == StandardOutput::ClosedPipe) {
        ::close(outPipe[0]);
        // Keeps outPipe[0] a valid descriptor for the child's close action and the poll loop,
        // where it reads as ended at once.
        outPipe[0] = ::open("/dev/null", O_RDONLY);  // nothing to collect
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out == StandardOutput::FullDevice) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    // argv needs writable strings. The copies must not grow once their pointers are taken.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write ends must be closed before reading, or the pipes would never reach their
    // end and the loop below would not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);

    RunOutput output{};
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&output.Out, &output.Err};
    int open = 2;
    // Both pipes are drained together: reading one to its end first could leave the child blocked
    // on the other, full one.
    while (open > 0) {
        ::poll(fds, 2, -1);
        readReadyPipes(fds, sinks, 2, open);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    output.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

samples::FileSpec describedImage() {
    samples::FileSpec described;
    described.PixelBits = 8;
    described.LinePixels = 320;
    described.FileLines = 200;
    described.HorSize = 4;
    described.VerSize = 3;
    described.SizeUnits = 1;
    described.PaletteType = 0x01;
    // 16 entries of three bytes each.
    described.Palette = Bytes(48, 7);
    described.Bitmap = {0x01, 0x00};
    return described;
}

Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t at = 0; at < text.size();) {
        if (std::isxdigit(static_cast<unsigned char>(text[at])) != 0) {
            // Takes two characters at once, so digits must come in pairs; a letter from a to f in
            // separating text would count as a digit.
            out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
            at += 2;
        } else {
            ++at;
        }
    }
    return out;
}

void useMode(std::uint8_t mode, std::uint16_t stride) {
    mod.displaySettings.DisplayMode = mode;
    mod.displaySettings.LineStride = stride;
}

}  // namespace kt9::test
