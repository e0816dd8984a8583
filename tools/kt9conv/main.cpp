// kt9conv: KT9 images to PNG pictures, raw display memory and tag data, and
// pictures of the common formats to KT9.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kt9conv/commands.hpp"

namespace {

// A number in decimal, or in hexadecimal after 0x.
std::optional<unsigned> parseNumber(const std::string& text) {
    // "0x1F" is cut to "1F" and read in base 16. "0x" alone is too short for this test, stays
    // whole as decimal text, and is refused at its x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Eight digits are as many as a 32-bit value takes in hexadecimal. The same cap holds for
    // decimal, so 99999999 is the largest decimal number taken, and leading zeros count towards
    // the eight. Empty text is refused here too.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        // -1 marks a character that is no digit in the base in use, so signs, blanks and a letter
        // in decimal text all refuse the whole number. For "1F" the value goes 1, then 1 * 16 + 15
        // = 31.
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : hex && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(c) - 'a' + 10
                              : -1;
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    if (value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<unsigned>(value);
}

// Converts the option's text, if it was given; false after an error message.
bool takeNumber(const char* option, const std::string& text, std::optional<unsigned>& into) {
    // Empty text stands for an option that was not given: into stays as it was and the caller goes
    // on.
    if (text.empty()) return true;
    into = parseNumber(text);
    if (!into) {
        kt9::conv::reportFailure(std::string(option) +
                                 " takes a number, decimal or 0x hexadecimal, not \"" + text +
                                 "\"");
    }
    return into.has_value();
}

// For options held as a plain number: the value into already has is its default, and it is
// replaced only when text was given and read. The error message comes from the other overload.
bool takeNumber(const char* option, const std::string& text, unsigned& into) {
    std::optional<unsigned> value;
    if (!takeNumber(option, text, value)) return false;
    if (value) into = *value;
    return true;
}

// Closes the help of show. It describes the default mode and stride in prose, so a change to how
// those are chosen has to be made here as well.
constexpr const char* ShowDefaults =
    "Without --mode the mode comes from the header: 1 bit a pixel mode 5; 2 bits mode 4, or mode 9 "
    "where mode 4's banks cannot hold the image; 3 or 4 bits mode 13 (width a multiple of 8), else "
    "mode 15; more bits mode 15; a planar image of 1 or 2 planes mode 9, of 3 or 4 planes mode 13. "
    "Text modes (0 to 3) are never chosen: give --mode. Without --stride the stride is the display "
    "bytes of one image line in that mode (the line's bytes; in a plane mode its bytes in one "
    "plane). "
    "Without --mode and --stride, --png writes the picture's own pixels, whatever display would "
    "hold it. "
    "Any file may be - for standard input or output.";

// Closes the help of save in its picture form, which is also the form set up when help is asked
// for before any command.
constexpr const char* SavePictureFooter =
    "With --picture (or --png): a PNG, JPEG, GIF, BMP, ICO, WebP, TIFF, HEIC, AVIF, JPEG XL, PNM "
    "or PAM picture, turned to sRGB through its colour profile. Without --mode the depth comes "
    "from its colours (or --colours) and the mode of that depth is the one that holds the most "
    "of it; a picture the display does not hold is resampled once to the largest size of its "
    "shape that fits (--fit WxH for a size, --no-fit to refuse instead); more colours than the "
    "mode holds are reduced with Floyd-Steinberg dithering (--colours N for fewer, --dither none "
    "to turn it off, --speed for the effort); transparent pixels are laid on --background "
    "(white); -v tells what was chosen and why. Numbers are decimal, or hexadecimal after 0x. "
    "Tags are NAME=TEXT or NAME=@DATAFILE; the first is the new tag, the others follow it in "
    "order. Any file may be - for standard input or output. With --raw instead of --picture, "
    "display memory is saved: save --raw FILE --help tells its options.";

// Closes the help of save once --raw is among the arguments. The options it calls needed are the
// ones runSaveRaw checks, so the two lists must change together.
constexpr const char* SaveRawFooter =
    "With --raw: display memory saved with exactly the header fields given; --mode, --stride, "
    "--pixel-bits, --line-pixels and --lines are needed, and --palette names a file of palette "
    "bytes. Numbers are decimal, or hexadecimal after 0x. Tags are NAME=TEXT or NAME=@DATAFILE; "
    "the first is the new tag, the others follow it in order. Any file may be - for standard "
    "input or output.";

// These are the names the subcommands are added under. run sets up a command by its name here, and
// unknownCommand refuses a first word that is not in the list, so a new command must be entered
// here and in that message.
constexpr std::array<std::string_view, 4> Commands{"show", "save", "tag", "info"};

// Edits that turn one word into the other: letters put in, left out or changed.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough: after step i, row[j] is the number of edits from
    // the first i letters of a to the first j of b. The start row is for an empty a, where j
    // letters are put in.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal keeps the previous row's value for j - 1, which the loop below has already
        // overwritten by the time it is needed. It starts as the old row[0], so it must be read
        // before that becomes i, the cost of leaving out i letters.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The cheapest of leaving out a letter of a, putting in one of b, or changing one for
            // the other, which is free where they match. Two swapped letters cost 2: "shwo" is 2
            // away from "show".
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The complaint about a first argument that names no command, or nothing.
std::optional<std::string> unknownCommand(int argc, char** argv) {
    // No argument, or an option such as --help in first place, is left to CLI11 to answer. An
    // empty first argument does go on, and is reported as an unknown command.
    if (argc < 2 || argv[1][0] == '-') return std::nullopt;
    const std::string_view given = argv[1];
    if (std::find(Commands.begin(), Commands.end(), given) != Commands.end()) return std::nullopt;
    std::string message =
        "unknown command \"" + std::string(given) + "\"; the commands are show, save, tag and info";
    // Two edits allow one pair of swapped letters: "tga" is 4 edits from show and from save but 2
    // from tag, so tag is suggested. The first command near enough wins, not the nearest, so the
    // order of Commands matters.
    constexpr std::size_t NearEnough = 2;
    for (const std::string_view command : Commands) {
        if (editDistance(given, command) <= NearEnough)
            return message + " (did you mean " + std::string(command) + "?)";
    }
    return message;
}

// Splits at the first x: "320x200" gives 320 and 200. A missing side, as in "x200", is empty text
// that parseNumber refuses. Both sides must be 1 to 65535, and width and height are written only
// when both are good.
bool parseSize(const std::string& text, unsigned& width, unsigned& height) {
    const std::size_t by = text.find('x');
    if (by == std::string::npos) return false;
    const std::optional<unsigned> w = parseNumber(text.substr(0, by));
    const std::optional<unsigned> h = parseNumber(text.substr(by + 1));
    if (!w || !h || *w == 0 || *h == 0 || *w > 0xFFFF || *h > 0xFFFF) return false;
    width = *w;
    height = *h;
    return true;
}

// #rrggbb, rrggbb, white or black.
std::optional<kt9::Rgb> parseColour(std::string text) {
    if (text == "white") return kt9::Rgb{255, 255, 255};
    if (text == "black") return kt9::Rgb{0, 0, 0};
    // The # goes after the names are compared, so "#white" is not taken as a name and fails the
    // digit test below.
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    constexpr std::size_t HexDigits = 6;
    // With exactly six hexadecimal digits assured, std::stoul cannot throw, and cannot accept a
    // sign, a blank or an 0x prefix as it otherwise would.
    if (text.size() != HexDigits || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text, nullptr, 16);
    // The casts keep the low byte of each shift: "#ff8000" is 0xFF8000, giving red 0xFF, green
    // 0x80 out of 0xFF80, and blue 0x00.
    return kt9::Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value)};
}

// Takes the options of save --picture; false after an error message.
bool takePictureOptions(const std::string& fit, bool noFit, const std::string& aspect,
                        const std::string& colours, const std::string& dither,
                        const std::string& palette, const std::string& background,
                        kt9::conv::SavePictureOptions& options) {
    using kt9::conv::reportFailure;
    // reportFailure gives 1, so comparing it with 0 writes the message and yields false in one
    // expression. The functions here that answer with a bool use the same form.
    if (!fit.empty() && noFit)
        return reportFailure("--fit and --no-fit go against each other") == 0;
    if (!fit.empty() && !parseSize(fit, options.FitWidth, options.FitHeight))
        return reportFailure("--fit takes WIDTHxHEIGHT, as 320x200") == 0;
    // Set in either case, while FitWidth and FitHeight change only when --fit named a size.
    // Without both options the picture may be scaled and no size is asked for.
    options.Fit = !noFit;
    // The word options here share one pattern: the word that differs from the default changes the
    // field, the default's own word or empty text leaves it alone, and anything else is an error.
    if (aspect == "display") {
        options.Aspect = kt9::conv::PixelAspect::Display;
    } else if (!aspect.empty() && aspect != "square") {
        return reportFailure("--pixel-aspect takes square or display") == 0;
    }
    if (!takeNumber("--colours", colours, options.Colours)) return false;
    if (dither == "none") {
        options.Dither = false;
    } else if (!dither.empty() && dither != "floyd-steinberg") {
        return reportFailure("--dither takes floyd-steinberg or none") == 0;
    }
    if (palette == "standard") {
        options.StandardPalette = true;
    } else if (!palette.empty() && palette != "own") {
        return reportFailure("with --picture, --palette takes own or standard") == 0;
    }
    if (!background.empty()) {
        const std::optional<kt9::Rgb> colour = parseColour(background);
        if (!colour) {
            return reportFailure("--background takes #RRGGBB, white or black, not \"" + background +
                                 "\"") == 0;
        }
        options.Background = *colour;
    }
    return true;
}

// The options of many inputs in one run, as given.
struct BatchArguments {
    // CLI11 keeps references to these members and writes through them while parsing, so the object
    // must stay where it is from addBatchOptions until the parse is done. The option pointers
    // belong to the app and are valid only as long as it is.
    CLI::Option* OutDirOption = nullptr;
    std::string OutDir;
    bool Recursive = false;
    std::string Jobs;
    bool Verbose = false;
    bool FailFast = false;
    bool KeepGoing = false;
    bool NoClobber = false;
    std::vector<CLI::Option*> NeedOutDir;  // the options that go with --out-dir only
};

// verboseAlone: -v means something without --out-dir too (save --picture tells
// what it chose), so it is not among the options that need it.
void addBatchOptions(CLI::App& app, BatchArguments& into, const char* what,
                     bool verboseAlone = false) {
    // Its count, not the text, decides between one file and many, so that an --out-dir given with
    // empty text is still seen and can be refused by takeBatchOptions.
    into.OutDirOption = app.add_option(
        "--out-dir", into.OutDir,
        std::string("write many ") + what + " into this folder, each named after its input");
    CLI::Option* failFast =
        app.add_flag("--fail-fast", into.FailFast, "start no other input after the first failure");
    // Giving both is a contradiction, which CLI11 reports as a parse error because of excludes.
    CLI::Option* keepGoing =
        app.add_flag("--keep-going", into.KeepGoing, "go on after a failure, the default")
            ->excludes(failFast);
    // The options are collected as they are added, so that refuseBatchOptions can name the one
    // that was given without --out-dir. An option added outside this list would pass unnoticed in
    // the one-file form.
    into.NeedOutDir = {
        app.add_flag("-r,--recursive", into.Recursive,
                     "take the files of each folder given and of its sub-folders, which are "
                     "mirrored under --out-dir"),
        app.add_option("-j,--jobs", into.Jobs,
                       "convert this many at once, on as many threads (default: the cores "
                       "available)"),
        failFast,
        keepGoing,
        app.add_flag("--no-clobber", into.NoClobber,
                     "keep the outputs that exist already and skip their inputs"),
    };
    CLI::Option* verbose = app.add_flag(
        "-v,--verbose", into.Verbose,
        verboseAlone ? "tell what the picture is, and the mode, size and colours chosen and why; "
                       "with --out-dir, show the progress line also where standard error is not "
                       "a terminal"
                     : "show the progress line also where standard error is not a terminal");
    if (!verboseAlone) into.NeedOutDir.push_back(verbose);
}

// Takes the options of many inputs; false after an error message.
bool takeBatchOptions(const BatchArguments& given, std::vector<std::string> inputs,
                      kt9::conv::BatchOptions& into) {
    using kt9::conv::reportFailure;
    // Called only when --out-dir was given, so an empty text here means an empty folder name, not
    // a missing option.
    if (given.OutDir.empty()) return reportFailure("--out-dir needs a folder") == 0;
    into.Inputs = std::move(inputs);
    into.OutDir = given.OutDir;
    into.Recursive = given.Recursive;
    into.Verbose = given.Verbose;
    into.FailFast = given.FailFast;
    into.NoClobber = given.NoClobber;
    if (!takeNumber("-j", given.Jobs, into.Jobs)) return false;
    // Only a number that was given is checked; without -j, Jobs stays unset, which tells a default
    // apart from a number the user chose.
    if (into.Jobs && (*into.Jobs == 0 || *into.Jobs > kt9::conv::MaxJobs))
        return reportFailure("-j takes 1 to " + std::to_string(kt9::conv::MaxJobs)) == 0;
    return true;
}

// Refuses the options of many inputs in the one-file form; false after an error message.
bool refuseBatchOptions(const BatchArguments& given) {
    // Goes by whether an option appeared, not by its value, so even one that repeats a default is
    // refused. It stops at the first, which keeps the error to one line.
    for (const CLI::Option* option : given.NeedOutDir) {
        if (option->count() > 0)
            return kt9::conv::reportFailure(option->get_name() + " goes with --out-dir") == 0;
    }
    return true;
}

// show, of one file or with --out-dir of many.
int showWith(kt9::conv::ShowOptions show, std::vector<std::string> inputs,
             const CLI::Option& pngOption, const BatchArguments& batch) {
    using kt9::conv::reportFailure;
    // With --out-dir, --png only says what kind of output is wanted. Both checks come before the
    // inputs are gathered, so a wrong combination ends the run before any file is handled.
    if (batch.OutDirOption->count() > 0) {
        if (!show.Raw.empty() || show.Text)
            return reportFailure("--out-dir takes PNG pictures: give --png, not --raw or --text");
        if (pngOption.count() == 0)
            return reportFailure("--out-dir takes PNG pictures: give --png");
        // --png names no file here: what follows it is one of the inputs.
        if (!show.Png.empty()) inputs.insert(inputs.begin(), show.Png);
        // For "show --out-dir out --png a.kt9 b.kt9", --png has taken a.kt9 as its value and b.kt9
        // is the positional one; putting the first back in front gives a.kt9, b.kt9.
        kt9::conv::BatchOptions options;
        if (!takeBatchOptions(batch, std::move(inputs), options)) return 1;
        return kt9::conv::showPicturesCommand(show, options);
    }
    if (!refuseBatchOptions(batch)) return 1;
    if (inputs.size() > 1)
        return reportFailure("several KT9 files need --out-dir DIR, where each picture goes");
    // --png may stand without a value, which the parser has to allow for the --out-dir form. In
    // the one-file form that is an error, seen as an option that was counted but left its text
    // empty.
    if (pngOption.count() > 0 && show.Png.empty())
        return reportFailure("--png needs a file, or --out-dir DIR");
    // There is an input to take: IN.kt9 is a required option, so a parse without one has already
    // failed.
    show.Input = inputs.front();
    return kt9::conv::showCommand(show);
}

// save --picture, of one picture or with --out-dir of many: pictures given
// after --picture, and the other arguments (OUT.kt9, or more pictures).
int savePicturesWith(kt9::conv::SavePictureOptions options,
                     const std::vector<std::string>& pictures,
                     const std::vector<std::string>& arguments, const BatchArguments& batch) {
    using kt9::conv::reportFailure;
    if (batch.OutDirOption->count() > 0) {
        // Pictures named by --picture come first, then the positional ones, whatever their order
        // on the command line. In this form no positional argument is an output file.
        std::vector<std::string> inputs = pictures;
        inputs.insert(inputs.end(), arguments.begin(), arguments.end());
        kt9::conv::BatchOptions taken;
        if (!takeBatchOptions(batch, std::move(inputs), taken)) return 1;
        return kt9::conv::savePicturesCommand(options, taken);
    }
    if (!refuseBatchOptions(batch)) return 1;
    // More than one positional argument counts as several pictures too, since without --out-dir
    // there is room for a single OUT.kt9.
    if (pictures.size() > 1 || arguments.size() > 1)
        return reportFailure("several pictures need --out-dir DIR, where each is saved");
    if (arguments.empty()) return reportFailure("save needs OUT.kt9, or --out-dir DIR");
    options.Output = arguments.front();
    // Needs at least one picture: runSavePicture has refused an empty list before it calls this
    // function.
    options.Picture = pictures.front();
    return kt9::conv::savePictureCommand(options);
}

// Prints the help or version text asked for; a failure where it did not
// reach standard output (a full disk, a closed pipe).
int printAsked(const CLI::App& app, const CLI::Error& asked) {
    // Cleared so that a value found after the flush comes from this output and not from some
    // earlier call.
    errno = 0;
    const int status = app.exit(asked);
    // The text may still sit in the stream's buffer, where a full disk goes unnoticed; the flush
    // forces the write, so the test of the stream below can see it fail.
    std::cout.flush();
    if (std::cout) return status;
    return kt9::conv::reportFailure(std::string("standard output: ") +
                                    (errno != 0 ? std::strerror(errno) : "write failed"));
}

// The arguments of show, as given.
struct ShowArguments {
    // CLI11 writes the file names and --text straight into Options, while Mode and Stride are held
    // as text until runShow converts them, as takeNumber accepts hexadecimal and words its own
    // error.
    kt9::conv::ShowOptions Options;
    std::string Mode;
    std::string Stride;
    std::vector<std::string> Inputs;
    // Kept to tell --png without a file from no --png at all, as the text is empty in both cases.
    const CLI::Option* PngOption = nullptr;
    BatchArguments Batch;
};

// Binds the options to show's members by reference, so show must outlive the parse. Nothing is
// converted or checked against another option here; that is left to runShow and showWith.
CLI::App* addShowCommand(CLI::App& app, ShowArguments& show) {
    CLI::App* showApp = app.add_subcommand(
        "show", "Show a KT9 image and write its picture, the display memory or the screen's text.");
    showApp->footer(ShowDefaults);
    showApp
        ->add_option("IN.kt9", show.Inputs,
                     "the KT9 file; with --out-dir, many, and folders with -r")
        ->required();
    showApp->add_option("--mode", show.Mode, "display mode, 0 to 15");
    showApp->add_option("--stride", show.Stride, "bytes from one display line to the next");
    // expected(0, 1) lets the option stand alone, as the --out-dir form needs, and stops it from
    // taking more than one of the arguments behind it.
    show.PngOption =
        showApp
            ->add_option("--png", show.Options.Png,
                         "write the picture as an indexed PNG (graphics modes); with --out-dir, "
                         "give no file: each goes there as IN.png")
            ->expected(0, 1);
    showApp->add_option("--raw", show.Options.Raw,
                        "write the display memory: planes 0 to 3, 65,536 bytes each");
    showApp->add_flag("--text", show.Options.Text,
                      "write the screen's characters as UTF-8 text (text modes)");
    addBatchOptions(*showApp, show.Batch, "PNG pictures");
    return showApp;
}

// Runs after a successful parse. The first number that cannot be read ends it, its message already
// written, so a second bad one is not reported as well.
int runShow(ShowArguments& show) {
    if (!takeNumber("--mode", show.Mode, show.Options.Mode) ||
        !takeNumber("--stride", show.Stride, show.Options.Stride))
        return 1;
    return showWith(show.Options, show.Inputs, *show.PngOption, show.Batch);
}

// The arguments of save --picture, as given.
struct SavePictureArguments {
    // What these mean depends on --out-dir, which may come later on the line, so they are sorted
    // out in savePicturesWith once all is parsed.
    std::vector<std::string> Arguments;  // OUT.kt9; with --out-dir, more pictures
    std::vector<std::string> Pictures;
    std::vector<std::string> Tags;
    // Held as given, empty when absent. The numbers are converted by takeNumber and the words by
    // takePictureOptions, which give their own messages.
    std::string Mode, Palette, Fit, Aspect, Colours, Dither, Background, Frame, Speed;
    bool Planar = false;
    bool NoFit = false;
    BatchArguments Batch;
};

// The arguments of save --raw, as given.
struct SaveRawArguments {
    std::vector<std::string> Arguments;  // OUT.kt9
    std::string Raw;
    std::vector<std::string> Tags;
    // All text, so that a needed number left out can be told from one given as 0.
    std::string Mode, Stride, PixelBits, LinePixels, Lines, PaletteType, Palette, Size;
};

constexpr const char* SaveSummary = "Save a picture, or raw display memory, as a KT9 file.";
constexpr const char* OutputHelp = "the KT9 file to write (replaced only when the save succeeds)";
constexpr const char* TagHelp = "a tag NAME=TEXT or NAME=@DATAFILE, the name exactly 4 bytes";

// save's two forms: an argument --raw (or --raw=FILE) makes it the raw one.
bool savesRaw(int argc, char** argv) {
    // Looks at the raw arguments because the answer decides which options are added, and that
    // comes before parsing. It starts at 2, behind the program's name and the word save.
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--raw" || argument.starts_with("--raw=")) return true;
    }
    return false;
}

// Adds a subcommand named save, as addSaveRawCommand does. CLI11 refuses two of one name in an
// app, so an app gets one of them, and run puts the other form into an app of its own.
CLI::App* addSavePictureCommand(CLI::App& app, SavePictureArguments& save) {
    CLI::App* saveApp = app.add_subcommand("save", SaveSummary);
    saveApp->footer(SavePictureFooter);
    saveApp->allow_extras();  // the other form's options are told apart after parsing
    saveApp->add_option("OUT.kt9", save.Arguments,
                        std::string(OutputHelp) + "; with --out-dir, more pictures");
    // Each --picture takes one value. Otherwise a list option would go on taking arguments, and in
    // "save --picture a.png out.kt9" the output would be swallowed as a second picture.
    saveApp
        ->add_option("--picture,--png", save.Pictures,
                     "the picture to save: PNG, JPEG, GIF, BMP, ICO, WebP, TIFF, HEIC, AVIF, "
                     "JPEG XL, PNM or PAM; with --out-dir, many, and folders with -r")
        ->allow_extra_args(false);
    saveApp->add_option("--mode", save.Mode, "display mode, 4 to 15");
    saveApp->add_flag("--planar", save.Planar, "store the picture plane by plane (modes 9 to 14)");
    saveApp->add_option("--tag", save.Tags, TagHelp);
    saveApp->add_option("--fit", save.Fit,
                        "scale the picture to fit WIDTHxHEIGHT, keeping its shape");
    saveApp->add_flag("--no-fit", save.NoFit,
                      "refuse a picture the display does not hold, instead of scaling it");
    saveApp->add_option(
        "--pixel-aspect", save.Aspect,
        "square (default), or display: the display's own pixel shape on a 4:3 screen");
    saveApp->add_option("--colours,--colors", save.Colours,
                        "reduce to at most this many colours, 2 to 256");
    saveApp->add_option("--dither", save.Dither, "floyd-steinberg (default) or none");
    saveApp->add_option("--frame,--page", save.Frame,
                        "the frame of an animation or the page of a document to take, from 1");
    saveApp->add_option("--speed", save.Speed,
                        "of the colour reduction: 1 (slowest, best) to 10 (fastest); default " +
                            std::to_string(kt9::DefaultReductionSpeed));
    saveApp->add_option(
        "--background", save.Background,
        "the colour transparent pixels are laid on: #RRGGBB, white (default) or black");
    saveApp->add_option("--palette", save.Palette,
                        "own (default) or standard, the standard palette of the depth");
    // The last argument leaves -v out of the options that need --out-dir, because runSavePicture
    // gives it a meaning for a single picture.
    addBatchOptions(*saveApp, save.Batch, "KT9 files", true);
    return saveApp;
}

// The counterpart of addSavePictureCommand for display memory. None of its options is marked as
// required to CLI11; runSaveRaw tells which is missing, after refuseOthers has had the chance to
// report an option of the wrong form.
CLI::App* addSaveRawCommand(CLI::App& app, SaveRawArguments& save) {
    CLI::App* saveApp = app.add_subcommand("save", SaveSummary);
    saveApp->footer(SaveRawFooter);
    saveApp->allow_extras();  // the other form's options are told apart after parsing
    saveApp->add_option("OUT.kt9", save.Arguments, OutputHelp);
    saveApp->add_option("--raw", save.Raw,
                        "a raw memory file: planes 0 to 3, at most 262,144 bytes");
    saveApp->add_option("--mode", save.Mode, "display mode, 0 to 15");
    saveApp->add_option("--tag", save.Tags, TagHelp);
    saveApp->add_option("--stride", save.Stride, "bytes from one display line to the next");
    saveApp->add_option("--pixel-bits", save.PixelBits, "PixelBits of the header");
    saveApp->add_option("--line-pixels", save.LinePixels, "LinePixels of the header");
    saveApp->add_option("--lines", save.Lines, "FileLines of the header");
    saveApp->add_option("--palette-type", save.PaletteType,
                        "the whole PaletteType byte (default 0: no palette)");
    saveApp->add_option("--palette", save.Palette,
                        "a file of the palette's bytes as they stand, red, green, blue per entry");
    saveApp->add_option("--size", save.Size, "HorSize,VerSize,SizeUnits (default 0,0,0)");
    return saveApp;
}

// False, with the reason told, where the form of save (formName) was given
// arguments it does not take: an option of the other form (otherName, whose
// options other holds) is named as that form's.
bool refuseOthers(const CLI::App& form, const char* formName, const CLI::App& other,
                  const char* otherName) {
    using kt9::conv::reportFailure;
    // What the parser could not place: allow_extras on both forms makes it set such arguments
    // aside instead of failing, which is what allows a more helpful message here.
    const std::vector<std::string> rest = form.remaining();
    if (rest.empty()) return true;
    for (const std::string& argument : rest) {
        // Values and the lone "-" for a standard stream are passed over, as they name no option.
        if (argument.size() < 2 || argument[0] != '-') continue;
        // Cuts off a value joined by =: "--fit=320x200" is looked up as "--fit". Without a = the
        // find gives npos and the whole argument is used. An option unknown to both forms gives
        // null and the search goes on.
        const CLI::Option* option =
            other.get_option_no_throw(argument.substr(0, argument.find('=')));
        if (option == nullptr) continue;
        // The option's main name, not the one typed: --png after --raw is found as --picture, so
        // it gets the message about two forms.
        const std::string name = option->get_name();
        if (name == otherName) {
            return reportFailure(std::string(formName) + " and " + otherName +
                                 " are two forms of save: give one") == 0;
        }
        return reportFailure(name + " goes with " + otherName + ", not " + formName) == 0;
    }
    // Nothing left over belongs to the other form, so the first leftover is reported as a plain
    // mistake.
    return reportFailure("the following argument was not expected: " + rest.front()) == 0;
}

int runSavePicture(const SavePictureArguments& save) {
    // savePicturesWith takes the first picture without looking, so the empty list has to be caught
    // here.
    if (save.Pictures.empty()) return kt9::conv::reportFailure("save needs --picture or --raw");
    kt9::conv::SavePictureOptions options;
    options.Planar = save.Planar;
    options.Tags = save.Tags;
    // With --out-dir, -v is the progress line alone.
    options.Verbose = save.Batch.Verbose && save.Batch.OutDirOption->count() == 0;
    // Chained so that the first failure skips the rest, leaving a single error line. Options that
    // were not given keep the values SavePictureOptions starts with.
    if (!takeNumber("--mode", save.Mode, options.Mode) ||
        !takeNumber("--frame", save.Frame, options.Frame) ||
        !takeNumber("--speed", save.Speed, options.Speed))
        return 1;
    if (!takePictureOptions(save.Fit, save.NoFit, save.Aspect, save.Colours, save.Dither,
                            save.Palette, save.Background, options))
        return 1;
    return savePicturesWith(options, save.Pictures, save.Arguments, save.Batch);
}

int runSaveRaw(const SaveRawArguments& save) {
    // The parser accepts any number of positional arguments for this form, so none and several are
    // both refused here.
    if (save.Arguments.size() != 1) return kt9::conv::reportFailure("save --raw needs one OUT.kt9");
    kt9::conv::SaveRawOptions options;
    options.Output = save.Arguments.front();
    options.Raw = save.Raw;
    options.Palette = save.Palette;
    options.Tags = save.Tags;
    // takeNumber takes empty text as not given and would leave these at 0 without a word, so their
    // presence is checked first. --palette-type is not in the list, as its 0 means no palette.
    for (const auto& [name, text] : {std::pair{"--mode", save.Mode},
                                     {"--stride", save.Stride},
                                     {"--pixel-bits", save.PixelBits},
                                     {"--line-pixels", save.LinePixels},
                                     {"--lines", save.Lines}}) {
        if (text.empty()) {
            return kt9::conv::reportFailure(std::string("save --raw needs ") + name);
        }
    }
    if (!takeNumber("--mode", save.Mode, options.Mode) ||
        !takeNumber("--stride", save.Stride, options.Stride) ||
        !takeNumber("--pixel-bits", save.PixelBits, options.PixelBits) ||
        !takeNumber("--line-pixels", save.LinePixels, options.LinePixels) ||
        !takeNumber("--lines", save.Lines, options.Lines) ||
        !takeNumber("--palette-type", save.PaletteType, options.PaletteType)) {
        return 1;
    }
    if (!save.Size.empty()) {
        // The default of three zeros is dropped first, since the values are appended.
        options.Size.clear();
        std::size_t from = 0;
        // For "640,480,0", from runs 0, 4, 8 and reads 640, 480 and 0, then becomes 10, past the
        // length of 9, and the loop ends. The test is <= so that a trailing comma, as in "1,2,",
        // still yields an empty last piece, which is refused.
        while (from <= save.Size.size()) {
            // The last piece has no comma behind it; find then gives npos, which min turns into
            // the end of the text.
            const std::size_t comma = std::min(save.Size.find(',', from), save.Size.size());
            const std::optional<unsigned> value = parseNumber(save.Size.substr(from, comma - from));
            if (!value) return kt9::conv::reportFailure("--size takes W,H,UNITS, each a number");
            options.Size.push_back(*value);
            from = comma + 1;
        }
    }
    return kt9::conv::saveRawCommand(options);
}

// Binds straight to TagOptions: every argument is text already, so there is no step between the
// parse and tagCommand. tag must outlive the parse.
CLI::App* addTagCommand(CLI::App& app, kt9::conv::TagOptions& tag) {
    CLI::App* tagApp = app.add_subcommand(
        "tag", "List a KT9 file's tags, print one tag's data, or change the tags in place.");
    tagApp->footer(
        "Without NAME every tag is listed: its name, its length and its data, as quoted text where "
        "every byte "
        "is printable, else in hexadecimal. With --set or --delete the file is rewritten with the "
        "tags changed "
        "(a new tag goes last) and every other byte as it was, replaced only when whole.");
    tagApp->add_option("FILE.kt9", tag.File, "the KT9 file")->required();
    tagApp->add_option("NAME", tag.Name, "write the data bytes of this tag to standard output");
    tagApp->add_option("--set", tag.Set, "set a tag: NAME=TEXT or NAME=@DATAFILE");
    tagApp->add_option("--delete", tag.Delete, "delete the tag NAME");
    return tagApp;
}

// Fills InfoOptions directly, as addTagCommand does for its own. FILE.kt9 is a required list, so
// infoCommand gets at least one name.
CLI::App* addInfoCommand(CLI::App& app, kt9::conv::InfoOptions& info) {
    CLI::App* infoApp = app.add_subcommand("info",
                                           "Describe KT9 files: header, palette, tags, the display "
                                           "mode, and whether the bitmap decodes.");
    infoApp->footer(
        "The exit status is 1 when a file cannot be read or its bitmap does not decode whole; each "
        "such "
        "file gets one line on standard error saying why.");
    infoApp->add_option("FILE.kt9", info.Files, "the KT9 files")->required();
    infoApp->add_flag("--json", info.Json, "write a JSON array, an object a file");
    return infoApp;
}

int run(int argc, char** argv) {
    // Comes before the parser is built, so that a mistyped command gets the suggestion and not
    // CLI11's own complaint.
    if (const std::optional<std::string> unknown = unknownCommand(argc, argv))
        return kt9::conv::reportFailure(*unknown);
    CLI::App app{
        "kt9conv: KT9 images to PNG, raw display memory and tag data, and pictures to KT9."};
    app.set_version_flag("--version", "kt9conv " KT9_VERSION);
    app.require_subcommand(1);
    // Only the command named first is set up, where one is: setting up the
    // options of all four took as long as showing a small picture. Help and
    // errors before a command need them all.
    const std::string_view named = argc > 1 ? argv[1] : "";
    // True when the first argument is no command name; after unknownCommand that leaves an option,
    // or no argument at all.
    const bool all = std::find(Commands.begin(), Commands.end(), named) == Commands.end();
    const auto wanted = [&](std::string_view command) { return all || named == command; };
    // All of these are declared here, whichever command is wanted, because the parser writes into
    // them and the run functions read them afterwards. They must not move into the blocks that add
    // the commands.
    ShowArguments show;
    SavePictureArguments savePicture;
    SaveRawArguments saveRaw;
    kt9::conv::TagOptions tag;
    kt9::conv::InfoOptions info;
    // A null pointer marks a command that was not set up, hence the null tests after the parse.
    CLI::App* showApp = wanted("show") ? addShowCommand(app, show) : nullptr;
    // Of save's two forms only the one asked for is set up (the picture one
    // for help before a command).
    const bool raw = named == "save" && savesRaw(argc, argv);
    CLI::App* saveApp = nullptr;
    if (wanted("save"))
        saveApp = raw ? addSaveRawCommand(app, saveRaw) : addSavePictureCommand(app, savePicture);
    CLI::App* tagApp = wanted("tag") ? addTagCommand(app, tag) : nullptr;
    CLI::App* infoApp = wanted("info") ? addInfoCommand(app, info) : nullptr;

    try {
        // Help and version requests arrive as exceptions derived from CLI::ParseError, so their
        // handlers must stand before the general one, or asking for help would be reported as a
        // failure.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return printAsked(app, help);
    } catch (const CLI::CallForVersion& version) {
        return printAsked(app, version);
    } catch (const CLI::ParseError& error) {
        return kt9::conv::reportFailure(error.what());
    }

    // An App converts to true when it was parsed. require_subcommand(1) lets exactly one command
    // through, so once show, tag and info are ruled out it is save, and saveApp is not null below.
    if (showApp != nullptr && *showApp) return runShow(show);
    if (tagApp != nullptr && *tagApp) return kt9::conv::tagCommand(tag);
    if (infoApp != nullptr && *infoApp) return kt9::conv::infoCommand(info);
    // The other form, only to tell its options from mistakes.
    CLI::App others;
    // Never filled: others is not parsed, but its options refer to these, so they are declared
    // along with it.
    SavePictureArguments otherPicture;
    SaveRawArguments otherRaw;
    if (raw) {
        // Must come before runSaveRaw: leftovers were accepted by the parser, and without this
        // check a mistyped option would be dropped and the file saved all the same.
        if (!refuseOthers(*saveApp, "--raw", *addSavePictureCommand(others, otherPicture),
                          "--picture"))
            return 1;
        return runSaveRaw(saveRaw);
    }
    if (!refuseOthers(*saveApp, "--picture", *addSaveRawCommand(others, otherRaw), "--raw"))
        return 1;
    return runSavePicture(savePicture);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The picture libraries (GLib's type system, libvips's operation cache) keep
// what they set up for the life of the process: not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this function by its fixed name and reads one pattern a line, matched
    // against library names. The first string ends in "leak:" and the next begins with
    // "libgomp.so"; the compiler joins them, so that break must stay without a newline.
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libvips.so\nleak:"
           "libgomp.so\n"
           "leak:libfontconfig.so\nleak:libgdk_pixbuf-2.0.so\n";
}
#endif

int main(int argc, char** argv) {
    // A closed pipe is then a failed write, reported as such.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 1;
    // The last stop for exceptions: run handles those of the parse itself, and any other standard
    // exception becomes one error line and exit status 1 instead of ending the process abnormally.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {  // out of memory, or a library's own failure
        return kt9::conv::reportFailure(error.what());
    }
}
