// kt9conv: KT9 images to PNG pictures, raw display memory and tag data, and back.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "kt9conv/commands.hpp"

namespace {

// A number in decimal, or in hexadecimal after 0x.
std::optional<unsigned> parseNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    if (value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<unsigned>(value);
}

// Converts the option's text, if it was given; false after an error message.
bool takeNumber(const char* option, const std::string& text, std::optional<unsigned>& into) {
    if (text.empty()) return true;
    into = parseNumber(text);
    if (!into) kt9::conv::reportFailure(std::string(option) + " takes a number, decimal or 0x hexadecimal, not \"" + text + "\"");
    return into.has_value();
}

bool takeNumber(const char* option, const std::string& text, unsigned& into) {
    std::optional<unsigned> value;
    if (!takeNumber(option, text, value)) return false;
    if (value) into = *value;
    return true;
}

constexpr const char* ShowDefaults =
    "Without --mode the mode comes from the header: 1 bit a pixel mode 5; 2 bits mode 4, or mode 9 "
    "where mode 4's banks cannot hold the image; 3 or 4 bits mode 13 (width a multiple of 8), else "
    "mode 15; more bits mode 15; a planar image of 1 or 2 planes mode 9, of 3 or 4 planes mode 13. "
    "Text modes (0 to 3) are never chosen: give --mode. Without --stride the stride is the display "
    "bytes of one image line in that mode (the line's bytes; in a plane mode its bytes in one plane).";

int run(int argc, char** argv) {
    CLI::App app{"kt9conv: KT9 images to PNG, raw display memory and tag data, and back."};
    app.require_subcommand(1);

    kt9::conv::ShowOptions show;
    std::string showMode;
    std::string showStride;
    CLI::App* showApp = app.add_subcommand("show", "Show a KT9 image on the emulated display and write the display.");
    showApp->footer(ShowDefaults);
    showApp->add_option("IN.kt9", show.Input, "the KT9 file")->required();
    showApp->add_option("--mode", showMode, "display mode, 0 to 15");
    showApp->add_option("--stride", showStride, "bytes from one display line to the next");
    showApp->add_option("--png", show.Png, "write the image as a PNG picture (graphics modes)");
    showApp->add_option("--raw", show.Raw, "write the display memory: planes 0 to 3, 65,536 bytes each");
    showApp->add_flag("--text", show.Text, "write the screen's characters as UTF-8 text (text modes)");

    std::string output;
    std::string png;
    std::string raw;
    std::vector<std::string> tags;
    std::string saveMode, saveStride, pixelBits, linePixels, lines, paletteType, palette, size;
    bool planar = false;
    CLI::App* saveApp = app.add_subcommand("save", "Save a PNG picture, or raw display memory, as a KT9 file.");
    saveApp->footer(
        "With --png: an indexed, grey or RGB picture of at most 256 colours, laid out in a graphics mode "
        "chosen from its colours as for show (or --mode), saved with its palette. With --raw: display "
        "memory saved with exactly the header fields given; --mode, --stride, --pixel-bits, --line-pixels "
        "and --lines are needed. Numbers are decimal, or hexadecimal after 0x. The first --tag is the new "
        "tag, the others follow it in order.");
    saveApp->add_option("OUT.kt9", output, "the KT9 file to write (replaced only when the save succeeds)")->required();
    CLI::Option* pngOption = saveApp->add_option("--png", png, "the PNG picture to save");
    CLI::Option* rawOption = saveApp->add_option("--raw", raw, "a raw memory file: planes 0 to 3, at most 262,144 bytes");
    pngOption->excludes(rawOption);
    saveApp->add_option("--mode", saveMode, "display mode, 0 to 15");
    saveApp->add_flag("--planar", planar, "store the picture plane by plane (modes 9 to 14)");
    saveApp->add_option("--tag", tags, "a tag NAME=TEXT, the name exactly 4 bytes");
    saveApp->add_option("--stride", saveStride, "bytes from one display line to the next");
    saveApp->add_option("--pixel-bits", pixelBits, "PixelBits of the header");
    saveApp->add_option("--line-pixels", linePixels, "LinePixels of the header");
    saveApp->add_option("--lines", lines, "FileLines of the header");
    saveApp->add_option("--palette-type", paletteType, "the whole PaletteType byte (default 0: no palette)");
    saveApp->add_option("--palette", palette, "the palette's bytes as they stand: red, green, blue per entry");
    saveApp->add_option("--size", size, "HorSize,VerSize,SizeUnits (default 0,0,0)");

    std::string tagInput;
    std::string tagName;
    CLI::App* tagApp = app.add_subcommand("tag", "Write the data bytes of a tag to standard output.");
    tagApp->add_option("IN.kt9", tagInput, "the KT9 file")->required();
    tagApp->add_option("NAME", tagName, "the tag's name, exactly 4 bytes")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return kt9::conv::reportFailure(error.what());
    }

    if (*showApp) {
        if (!takeNumber("--mode", showMode, show.Mode) || !takeNumber("--stride", showStride, show.Stride)) return 1;
        return kt9::conv::showCommand(show);
    }
    if (*tagApp) return kt9::conv::tagCommand(tagInput, tagName);

    if (!png.empty()) {
        kt9::conv::SavePngOptions options{output, png, std::nullopt, planar, tags};
        for (const auto& [name, text] : {std::pair{"--stride", saveStride}, {"--pixel-bits", pixelBits}, {"--line-pixels", linePixels},
                                         {"--lines", lines}, {"--palette-type", paletteType}, {"--palette", palette}, {"--size", size}}) {
            if (!text.empty()) {
                return kt9::conv::reportFailure(std::string(name) + " goes with --raw, not --png");
            }
        }
        if (!takeNumber("--mode", saveMode, options.Mode)) return 1;
        return kt9::conv::savePngCommand(options);
    }
    if (raw.empty()) {
        return kt9::conv::reportFailure("save needs --png or --raw");
    }
    if (planar) {
        return kt9::conv::reportFailure("--planar goes with --png; with --raw give --palette-type");
    }
    kt9::conv::SaveRawOptions options;
    options.Output = output;
    options.Raw = raw;
    options.Palette = palette;
    options.Tags = tags;
    for (const auto& [name, text] : {std::pair{"--mode", saveMode}, {"--stride", saveStride}, {"--pixel-bits", pixelBits},
                                     {"--line-pixels", linePixels}, {"--lines", lines}}) {
        if (text.empty()) {
            return kt9::conv::reportFailure(std::string("save --raw needs ") + name);
        }
    }
    if (!takeNumber("--mode", saveMode, options.Mode) || !takeNumber("--stride", saveStride, options.Stride) ||
        !takeNumber("--pixel-bits", pixelBits, options.PixelBits) || !takeNumber("--line-pixels", linePixels, options.LinePixels) ||
        !takeNumber("--lines", lines, options.Lines) || !takeNumber("--palette-type", paletteType, options.PaletteType)) {
        return 1;
    }
    if (!size.empty()) {
        options.Size.clear();
        std::size_t from = 0;
        while (from <= size.size()) {
            const std::size_t comma = std::min(size.find(',', from), size.size());
            const std::optional<unsigned> value = parseNumber(size.substr(from, comma - from));
            if (!value) return kt9::conv::reportFailure("--size takes W,H,UNITS, each a number");
            options.Size.push_back(*value);
            from = comma + 1;
        }
    }
    return kt9::conv::saveRawCommand(options);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {  // out of memory, or a library's own failure
        return kt9::conv::reportFailure(error.what());
    }
}
