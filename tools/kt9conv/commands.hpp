// The kt9conv commands. Each gives the program's exit status: 0, or 1 after
// one line on standard error; nothing reaches standard output on failure.
// Every file argument may be "-": standard input, or standard output.
#pragma once

#include <cstdint>
#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kt9conv/batch.hpp"

namespace kt9::conv {

// KT9 files are read up to this size, and pictures of up to the library's
// pixel limit loaded from them, so that no file makes kt9conv hold more than
// 64 MiB.
inline constexpr std::size_t MaxKt9Bytes = std::size_t{16} << 20;

struct ShowOptions {
    std::string Input;
    std::optional<unsigned> Mode;
    std::optional<unsigned> Stride;
    std::string Png;
    std::string Raw;
    bool Text = false;
};

// save --picture: the conversion library's options, and where the picture
// comes from and goes.
using kt9::PixelAspect;
struct SavePictureOptions : ConvertOptions {
    std::string Output;
    std::string Picture;
    std::vector<std::string> Tags;
    std::optional<unsigned> Frame;  // the frame or page taken, from 1
    bool Verbose = false;           // tell on standard error what was chosen and why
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

struct TagOptions {
    std::string File;
    std::string Name;                 // print this tag's data
    std::vector<std::string> Set;     // NAME=TEXT or NAME=@DATAFILE
    std::vector<std::string> Delete;  // names
};

struct InfoOptions {
    std::vector<std::string> Files;
    bool Json = false;
};

// The commands' conversions on bytes, for hosts other than kt9conv (the
// Python module): the bytes of a picture file (PNG, JPEG, ...) made into
// those of the KT9 file save --picture writes with options and tags (its
// file names unused), and a loaded picture into those of the PNG show --png
// writes, its pixels taken; false with the reason in error.
bool convertPicture(const SavePictureOptions& options, const std::vector<Tag>& tags,
                    std::span<const std::uint8_t> picture, std::vector<std::uint8_t>& file,
                    std::string& error);
bool encodeShownPng(Picture& picture, std::vector<std::uint8_t>& bytes, std::string& error);

// Writes "kt9conv: message" as one line on standard error; gives exit status 1.
int reportFailure(const std::string& message);

int showCommand(const ShowOptions& options);
int savePictureCommand(const SavePictureOptions& options);
// The same for each input of batch (options' own file names unused), into
// batch.OutDir; the exit status 1 when any failed.
int showPicturesCommand(const ShowOptions& options, const BatchOptions& batch);
int savePicturesCommand(const SavePictureOptions& options, const BatchOptions& batch);
int saveRawCommand(const SaveRawOptions& options);
int tagCommand(const TagOptions& options);
int infoCommand(const InfoOptions& options);

}  // namespace kt9::conv
