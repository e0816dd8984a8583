// The kt9conv commands. Each gives the program's exit status: 0, or 1 after
// one line on standard error; nothing reaches standard output on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt9::conv {

struct ShowOptions {
    std::string Input;
    std::optional<unsigned> Mode;
    std::optional<unsigned> Stride;
    std::string Png;
    std::string Raw;
    bool Text = false;
};

struct SavePngOptions {
    std::string Output;
    std::string Png;
    std::optional<unsigned> Mode;
    bool Planar = false;
    std::vector<std::string> Tags;
};

struct SaveRawOptions {
    std::string Output;
    std::string Raw;
    unsigned Mode = 0;
    unsigned Stride = 0;
    unsigned PixelBits = 0;
    unsigned LinePixels = 0;
    unsigned Lines = 0;
    unsigned PaletteType = 0;
    std::string Palette;
    std::vector<unsigned> Size{0, 0, 0};
    std::vector<std::string> Tags;
};

// Writes "kt9conv: message" as one line on standard error; gives exit status 1.
int reportFailure(const std::string& message);

int showCommand(const ShowOptions& options);
int savePngCommand(const SavePngOptions& options);
int saveRawCommand(const SaveRawOptions& options);
int tagCommand(const std::string& input, const std::string& name);

}  // namespace kt9::conv
