// Running kt9conv for real, with what a user gives it: standard input from a
// file, a pipe or nothing, and limits; and PNG pictures made and read by
// libpng on its own, so that the tests do not check kt9conv against itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <kt9/kt9.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kt9::test {

struct ConvRun {
    std::string Out;
    std::string Err;
    int ExitStatus = -1;    // -1 when the program did not exit normally
    int Signal = 0;         // the signal that ended it, if one did
    long PeakKiB = 0;       // its largest resident set
    double Seconds = 0;     // wall-clock time it ran
    double CpuSeconds = 0;  // processor time it used, its own and the system's for it
};

struct ConvInput {
    std::optional<std::string> StandardInputFile;  // opened and given as standard input
    int StandardInputDescriptor = -1;  // one of ours, shared: its offset then tells what was read
    std::optional<std::string> StandardInputBytes;  // written through a pipe
    bool EndlessInput = false;                      // a pipe that never ends (zeros)
    std::optional<std::string>
        StandardOutputFile;  // standard output goes there instead of being gathered
    int CpuSeconds = 0;      // RLIMIT_CPU, when not 0
};

// Runs kt9conv with arguments and collects what it writes.
ConvRun runConv(const std::vector<std::string>& arguments, const ConvInput& input = {});

// Starts kt9conv with arguments, standard input and output closed; gives its pid.
pid_t startConv(const std::vector<std::string>& arguments);

struct RgbaPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<std::uint8_t> Samples;  // red, green, blue, alpha a pixel
};

// Writes PNG files of the kinds people have, through libpng's simplified API.
void writeIndexedPng(const std::string& path, unsigned width, unsigned height,
                     const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette);
// An indexed PNG with a tRNS chunk: alphas[i] is entry i's opacity.
void writeIndexedAlphaPng(const std::string& path, unsigned width, unsigned height,
                          const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                          const std::vector<std::uint8_t>& alphas);
void writeRgbaPng(const std::string& path, const RgbaPicture& picture);
// A 16-bit grey PNG, every sample the one value (through libpng's full API).
void writeGrey16Png(const std::string& path, unsigned width, unsigned height, std::uint16_t value);

struct ReadPicture {
    unsigned Width = 0;
    unsigned Height = 0;
    std::vector<Rgb> Pixels;      // row by row
    std::size_t PaletteSize = 0;  // 0: not an indexed PNG
};

// Reads a PNG as RGB pixels; fails the test where it cannot.
ReadPicture readPng(const std::string& path);

}  // namespace kt9::test
