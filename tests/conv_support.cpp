/*
 * Runs kt9conv as a child process, gathers its output, exit state and resource use, and writes and
 * reads PNG files through libpng. runConv forks, the child wires up its standard streams and
 * becomes the program through execConv, and the parent moves bytes through the pipes in one poll
 * loop until both outputs have ended, then reaps the child. startConv shares execConv but does not
 * wait, so its caller must reap the pid it returns. The PNG functions keep no state between calls.
 */
#include "tests/conv_support.hpp"

#include <fcntl.h>
#include <png.h>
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

// Called in a forked child, so it must not return into the test program. execv takes pointers to
// writable characters, so argv points into copies; these are complete before the first pointer is
// taken, as a growing vector could move them. _exit skips the exit handlers and buffered output
// inherited from the parent, and a failed exec shows up as exit status 127.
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
    if (pid == 0) {
        // A descriptor goes before a file, a file before a pipe, and with none of them the program
        // reads /dev/null rather than the test's own standard input. dup2 leaves its copy without
        // close-on-exec, so the standard streams survive exec while the pipes' original
        // descriptors close.
        const bool piped = input.StandardInputBytes || input.EndlessInput;
        const int given =
            input.StandardInputDescriptor >= 0 ? input.StandardInputDescriptor : inFile;
        ::dup2(given >= 0 ? given
               : piped    ? inPipe[0]
                          : ::open("/dev/null", O_RDONLY),
               STDIN_FILENO);
        ::dup2(outFile >= 0 ? outFile : outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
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
    // With the child's pipe ends closed in the parent, the outputs report end of file once the
    // child's side is gone; a write end kept here would hold the loop below open.
    if (inFile >= 0) ::close(inFile);
    if (outFile >= 0) ::close(outFile);
    ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

    ConvRun run;
    std::string feed = input.StandardInputBytes.value_or("");
    std::size_t fed = 0;
    const std::string zeros(Chunk, '\0');
    bool feeding = input.StandardInputBytes.has_value() || input.EndlessInput;
    if (!feeding) ::close(inPipe[1]);
    // poll skips an entry whose descriptor is -1, which keeps an input pipe that is not in use, or
    // is used up, out of the loop.
    pollfd fds[3] = {
        {outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {feeding ? inPipe[1] : -1, POLLOUT, 0}};
    std::string* sinks[2] = {&run.Out, &run.Err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        ::poll(fds, 3, 100);
        // poll returns after about 100 ms at the latest, so a silent child is still held to the
        // limit. After the kill the loop goes on and drains what the pipes still hold.
        if (!killed &&
            std::chrono::steady_clock::now() - started > std::chrono::seconds(WallSeconds)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        test::readReadyPipes(fds, sinks, 2, open);
        if (feeding && fds[2].revents != 0) {
            // The pipe does not block, so a write may take just a part: of 100,000 bytes the first
            // may take 65,536, and the next starts at fed = 65,536 with 34,464 to go. Empty input
            // writes 0 bytes, which already equals feed.size(), and so closes the pipe.
            const char* from = input.EndlessInput ? zeros.data() : feed.data() + fed;
            const std::size_t size = input.EndlessInput ? zeros.size() : feed.size() - fed;
            const ssize_t put =
                (fds[2].revents & POLLOUT) != 0 ? ::write(inPipe[1], from, size) : -1;
            if (put > 0 && !input.EndlessInput) fed += static_cast<std::size_t>(put);
            if (put < 0 && errno == EAGAIN) continue;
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
    // A normal exit with status 3 gives 3 and 0 here; the SIGKILL of the time limit gives -1 and
    // 9.
    run.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

pid_t startConv(const std::vector<std::string>& arguments) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened for reading and writing because one descriptor serves all three streams: input
        // ends at once and output is discarded.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        execConv(arguments);
    }
    return pid;
}

void writeIndexedPng(const std::string& path, unsigned width, unsigned height,
                     const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(palette.size());
    std::vector<png_byte> colormap;
    for (const Rgb& c : palette) colormap.insert(colormap.end(), {c.R, c.G, c.B});
    if (png_image_write_to_file(&image, path.c_str(), 0, indices.data(), 0, colormap.data()) == 0)
        throw std::runtime_error(image.message);
}

void writeIndexedAlphaPng(const std::string& path, unsigned width, unsigned height,
                          const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                          const std::vector<std::uint8_t>& alphas) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(palette.size());
    std::vector<png_byte> colormap;
    // alphas is indexed alongside the palette without a check, so it must be at least as long.
    for (std::size_t i = 0; i < palette.size(); ++i)
        colormap.insert(colormap.end(), {palette[i].R, palette[i].G, palette[i].B, alphas[i]});
    if (png_image_write_to_file(&image, path.c_str(), 0, indices.data(), 0, colormap.data()) == 0)
        throw std::runtime_error(image.message);
}

void writeRgbaPng(const std::string& path, const RgbaPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.Width;
    image.height = picture.Height;
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.Samples.data(), 0, nullptr) == 0)
        throw std::runtime_error(image.message);
}

void writeGrey16Png(const std::string& path, unsigned width, unsigned height, std::uint16_t value) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) throw std::runtime_error("cannot write " + path);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row;
    // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34. The rows are all
    // alike, so one buffer serves them.
    for (unsigned x = 0; x < width; ++x)
        row.insert(row.end(),
                   {static_cast<png_byte>(value >> 8), static_cast<png_byte>(value & 0xFF)});
    for (unsigned y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

ReadPicture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        throw std::runtime_error(path + ": " + image.message);
    ReadPicture picture;
    picture.Width = image.width;
    picture.Height = image.height;
    // Taken before format is overwritten below: until then the field describes the file,
    // afterwards the pixels asked for.
    picture.PaletteSize =
        (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0 ? image.colormap_entries : 0;
    image.format = PNG_FORMAT_RGB;
    // The size follows from the format just set: a 2 x 1 picture needs 2 * 1 * 3 = 6 bytes.
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0)
        throw std::runtime_error(path + ": " + image.message);
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        picture.Pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return picture;
}

}  // namespace kt9::test
