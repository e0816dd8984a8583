/*
 * Carries out the show and save commands, for a single file or for a batch. Showing takes a KT9
 * file, loads its pixels or passes it through an emulated display, and writes PNG, raw memory or
 * text. Saving goes the other way: a picture is imported, its depth and size are chosen once its
 * facts are known, and the KT9 bytes are built in memory and then written. Batches hand a function
 * for one file to runBatch, which works on its own copy of the options. Options are checked before
 * any picture is converted, and the later steps rely on that.
 */
#include "kt9conv/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <kt9/convert.hpp>
#include <kt9/display.hpp>
#include <memory>

#include "kt9conv/command_parts.hpp"
#include "kt9conv/cp437.hpp"
#include "kt9conv/import_module.hpp"
#include "kt9conv/paths.hpp"
#include "kt9conv/picture_fit.hpp"
#include "kt9conv/png_io.hpp"

namespace kt9::conv {
namespace {

// ---- pictures out

// The picture as an indexed PNG, as encodeShownPng makes it, under a batch's
// rules. The picture's pixels are taken, not copied.
Written writePicture(const std::string& path, Picture& picture, const OutputRules& rules,
                     std::string& error) {
    std::vector<std::uint8_t> bytes;
    // The PNG is encoded whole before the output is touched, so a picture that cannot be encoded
    // leaves the path as it was.
    if (!encodeShownPng(picture, bytes, error)) return Written::Failed;
    return writeOutput(path, bytes, Output::Remade, rules, error);
}

// Writes the planes one after another, each in full, which is the order in which saveRawCommand
// splits a raw file again.
bool writeRaw(const std::string& path, const EmulatedDisplay& display, std::string& error) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(DisplayMemorySize);
    for (std::size_t p = 0; p < DisplayPlaneCount; ++p)
        bytes.insert(bytes.end(), display.plane(p).begin(), display.plane(p).end());
    return writeOutput(path, bytes, Output::Remade, error);
}

// Cells lie row by row: with a width of 80, column 5 of row 2 is cell 165. Every row ends in a
// line feed and keeps its trailing blanks.
std::string screenText(const Picture& screen) {
    std::string text;
    for (unsigned row = 0; row < screen.Height; ++row) {
        for (unsigned column = 0; column < screen.Width; ++column)
            text += cp437ToUtf8(screen.Cells[std::size_t{row} * screen.Width + column].Character);
        text += '\n';
    }
    return text;
}

// ---- pictures in

// The entries past the picture's own colours that a palette of its depth
// is given in the file; empty where there are none.
std::string paletteText(const ConvertPlan& plan, std::size_t colours) {
    // With 4 bits there are 16 entries: 10 colours give the text, 16 give none. A plan with a
    // fixed palette gives none either.
    const std::size_t entries = std::size_t{1} << plan.Report.Bits;
    if (!plan.Fixed.empty() || colours >= entries) return {};
    return ", in a palette of " + std::to_string(entries) + " entries as " +
           std::to_string(plan.Report.Bits) + " bits have, the rest black";
}

// The mode, depth and size chosen and why, in the conversion library's words.
std::string planText(const ConvertPlan& plan) {
    std::string text = describePlan(plan.Report);
    // Only the second line gets its prefix here; tellChoice writes the one for the first.
    text.insert(text.find('\n') + 1, "kt9conv: ");
    return text;
}

// Tells on standard error what the picture was and what it was made into, and why.
void tellChoice(const std::string& name, const PictureFacts& facts, const ConvertPlan& choice,
                std::size_t colours) {
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // Built whole and written by one call, so that reports from other threads of a batch do not
    // land between its lines.
    const std::string text =
        "kt9conv: " + name + ": " + facts.Format + " " + std::to_string(facts.Width) + "x" +
        std::to_string(facts.Height) + ", " +
        (facts.Colours > 256 ? std::string("more than 256 colours")
                             : counted(facts.Colours, "colour", "colours")) +
        "\nkt9conv: " + planText(choice) + "\nkt9conv: " + counted(colours, "colour", "colours") +
        (choice.Fixed.empty() ? "" : " of the standard palette") + paletteText(choice, colours) +
        "\n";
    (void)std::fputs(text.c_str(), stderr);  // a report only
}

// ---- one file of many, or the only one

constexpr std::string_view Kt9Extension = ".kt9";
constexpr std::string_view PngExtension = ".png";
// The pictures taken from a folder: those of the formats imported.
constexpr std::array<std::string_view, 18> PictureExtensions{
    ".png",  ".jpg",  ".jpeg", ".gif", ".bmp", ".ico", ".webp", ".tif", ".tiff",
    ".heic", ".heif", ".avif", ".jxl", ".pnm", ".pbm", ".pgm",  ".ppm", ".pam"};

// Goes by the name alone and opens nothing. The extension is lowered first, so A.JPG counts as
// .jpg; the cast to unsigned char is needed because tolower is undefined for other negative
// values.
bool namesPicture(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(PictureExtensions.begin(), PictureExtensions.end(), extension) !=
           PictureExtensions.end();
}

// The picture of the KT9 file as options ask: its own pixels, or what the
// display shows of it (the display kept for --raw); false with the failure.
bool showPicture(const ShowOptions& options, const Kt9Input& input, Picture& picture,
                 std::unique_ptr<EmulatedDisplay>& display, Failure& failure) {
    // One of these options is enough to need the display; without them the pixels come straight
    // from the file and display stays null.
    const bool throughDisplay =
        options.Mode || options.Stride || !options.Raw.empty() || options.Text;
    if (!throughDisplay) {
        if (const std::error_code loaded = input.load(picture)) {
            failure = {options.Input, loaded.message()};
            return false;
        }
        return true;
    }
    display = std::make_unique<EmulatedDisplay>();  // 256 KiB, only for what goes through it
    DisplayOptions asked;
    // The caps keep a huge unsigned value from turning negative as an int: 4294967295 becomes
    // 65535, which is still no display mode.
    if (options.Mode) asked.Mode = static_cast<int>(std::min(*options.Mode, 0xFFFFu));
    if (options.Stride) asked.Stride = static_cast<int>(std::min(*options.Stride, 0x10000u));
    if (options.Text && options.Mode && *options.Mode >= FirstGraphicsMode) {
        failure = {options.Input, "--text needs a text mode (0 to 3)"};
        return false;
    }
    if (options.Text && !options.Mode) {
        failure = {options.Input, "--text needs a text mode (0 to 3): give --mode"};
        return false;
    }
    // A PNG is made from pixels, while a text screen is read as character cells, as screenText
    // does.
    if (!options.Png.empty() && options.Mode && *options.Mode < FirstGraphicsMode) {
        failure = {options.Input,
                   "--png needs a graphics mode (4 to 15); use --text for a text mode"};
        return false;
    }
    DisplayLayout layout;
    // An input taken from a stream has already been read and could not be read again by its name,
    // so its bytes are used.
    const std::error_code shown = input.isBytes()
                                      ? show(input.bytes(), *display, asked, layout, picture)
                                      : show(input.path(), *display, asked, layout, picture);
    if (shown) {
        // The layout's own reason is preferred, as it can say more than the error code; the code's
        // message stands in where there is none.
        failure = {options.Input, layout.Why.empty() ? shown.message() : layout.Why};
        return false;
    }
    return true;
}

// The KT9 file's picture written as the PNG file options.Png, under a batch's rules.
Written showPng(const ShowOptions& options, const OutputRules& rules, Failure& failure) {
    Kt9Input input;
    std::string error;
    if (!input.open(options.Input, error)) {
        failure = {options.Input, error};
        return Written::Failed;
    }
    Picture picture;
    std::unique_ptr<EmulatedDisplay> display;
    if (!showPicture(options, input, picture, display, failure)) return Written::Failed;
    const Written written = writePicture(options.Png, picture, rules, error);
    // The third value marks the path as an output, so that describe names "-" as standard output.
    // Results other than Failed go back to the caller with failure left alone.
    if (written == Written::Failed) failure = {options.Png, error, true};
    return written;
}

// What is wrong with the options of save --picture, whatever the picture.
bool checkPictureOptions(const SavePictureOptions& options, std::string& error) {
    // Has to come first: the next test looks the mode up and follows the result at once, which
    // needs a mode within the table.
    if (options.Mode && (*options.Mode < FirstGraphicsMode || *options.Mode >= DisplayModeCount)) {
        error = "display mode " + std::to_string(*options.Mode) +
                ": a picture needs a graphics mode (4 to 15)";
    } else if (options.Planar && options.Mode && describeDisplayMode(*options.Mode)->Planes < 2) {
        error = "--planar needs a plane mode (9 to 14)";
    } else if (options.Colours && (*options.Colours < 2 || *options.Colours > 256)) {
        error = "--colours takes 2 to 256";
    } else if (options.Frame && *options.Frame == 0) {
        error = "--frame counts from 1";
    } else if (options.Speed < SlowestSpeed || options.Speed > FastestSpeed) {
        error = "--speed takes 1 (slowest, best) to 10 (fastest)";
    }
    // Whatever error holds counts as a failure, so the caller must pass it in empty.
    return error.empty();
}

// The picture of request (options.Picture's file or bytes) made into the
// bytes of a KT9 file with the tags given; false with the failure.
bool makePictureFile(const SavePictureOptions& options, const std::vector<Tag>& tags,
                     ImportRequest& request, std::vector<std::uint8_t>& file, Failure& failure) {
    Picture picture;
    picture.Tags = tags;
    std::string error;
    request.Background = options.Background;
    request.Dither = options.Dither;
    // The request counts frames from 0 and the option from 1: --frame 3 gives 2, and no option
    // gives 0. A value of 0 would wrap around here, so checkPictureOptions must have refused it.
    request.Frame = options.Frame.value_or(1) - 1;
    request.Speed = options.Speed;
    PictureFacts facts{};
    ConvertPlan chosen;
    // The target depends on facts known only during the import, so it is chosen in a callback. It
    // refers to locals of this function while request belongs to the caller, so Target must not be
    // called once this function has returned.
    request.Target = [&](const PictureFacts& given,
                         std::string& why) -> std::optional<ImportTarget> {
        // Kept outside the callback for tellChoice, which runs after the import.
        facts = given;
        if (facts.Thumbnail) {
            (void)std::fputs(
                ("kt9conv: warning: " + options.Picture +
                 ": too large to decode whole; its thumbnail of " + std::to_string(facts.Width) +
                 "x" + std::to_string(facts.Height) + " taken\n")
                    .c_str(),
                stderr);  // a warning only
        }
        // Giving --frame 1 takes the same frame without the warning, since the choice was then
        // made knowingly.
        if (facts.Frames > 1 && !options.Frame) {
            (void)std::fputs(
                ("kt9conv: warning: " + options.Picture + ": " + std::to_string(facts.Frames) +
                 " frames, the first taken (--frame N for another)\n")
                    .c_str(),
                stderr);  // a warning only
        }
        std::optional<ConvertPlan> choice =
            choosePicture(options, facts.Colours, facts.Width, facts.Height, why);
        if (!choice) return std::nullopt;
        // The target is built from chosen, which lasts through the import, and not from choice,
        // which ends with this call. The depth in chosen is needed again below.
        chosen = std::move(*choice);
        return ImportTarget{chosen.Colours, chosen.Fixed, chosen.Report.Width,
                            chosen.Report.Height};
    };
    if (!importPicture(request, picture, error)) {
        failure = {options.Picture, error};
        return false;
    }
    // Has to come before the palette is cleared below, or the report would count 0 colours.
    if (options.Verbose) tellChoice(options.Picture, facts, chosen, picture.Palette.size());
    picture.Bits = chosen.Report.Bits;
    picture.Planar = options.Planar;
    // With the standard palette the file carries none of its own; encodeShownPng likewise takes an
    // empty palette to mean the standard one of that depth.
    if (options.StandardPalette) {
        picture.PaletteKind = NoPalette;
        picture.Palette.clear();
    } else {
        picture.PaletteKind = PaletteByDepth;
    }
    if (const std::error_code saved = save(picture, file)) {
        failure = {options.Output, saved.message(), true};
        return false;
    }
    return true;
}

// The picture options.Picture saved as the KT9 file options.Output, with the
// tags given, under a batch's rules; Failed with the failure.
Written savePicture(const SavePictureOptions& options, const std::vector<Tag>& tags,
                    const OutputRules& rules, Failure& failure) {
    std::string error;
    ImportRequest request;
    std::vector<std::uint8_t> bytes;
    // A stream is read whole, up to MaxPictureBytes, and imported from memory; an ordinary file is
    // handed on by path. The buffer is declared outside this branch so that it lasts until the
    // import is done.
    if (isStandardStream(options.Picture) || readsAsStream(options.Picture)) {
        if (!readInput(options.Picture, MaxPictureBytes, bytes, error)) {
            failure = {options.Picture, error};
            return Written::Failed;
        }
        request.Bytes = bytes;
    } else {
        request.Path = options.Picture;
    }
    std::vector<std::uint8_t> file;
    // The KT9 file is complete in memory before writeOutput is called, so a failed import or save
    // leaves an existing output alone.
    if (!makePictureFile(options, tags, request, file, failure)) return Written::Failed;
    const Written written = writeOutput(options.Output, file, Output::Kept, rules, error);
    if (written == Written::Failed) failure = {options.Output, error, true};
    return written;
}

}  // namespace

// In the colours the library shows the picture with (displayColours), the
// palette cut after the last entry the picture or its file uses.
bool encodeShownPng(Picture& picture, std::vector<std::uint8_t>& bytes, std::string& error) {
    if (picture.Width == 0 || picture.Height == 0) {
        // A file of no lines, or of lines of no pixels, decodes whole to nothing.
        error = "the picture is " + std::to_string(picture.Width) + " x " +
                std::to_string(picture.Height) + " pixels; a PNG holds at least 1 x 1";
        return false;
    }
    IndexedPicture out;
    out.Width = picture.Width;
    out.Height = picture.Height;
    out.Palette = displayColours(picture);
    // A picture without a palette of its own counts the entries of the standard palette for its
    // depth.
    const std::size_t ownEntries =
        picture.Palette.empty() ? standardPalette(picture.Bits).size() : picture.Palette.size();
    // The result is read at once, which needs at least one pixel; pictures without any were turned
    // away above.
    const std::uint8_t highest = *std::max_element(picture.Pixels.begin(), picture.Pixels.end());
    // With 16 entries of its own and 3 as the highest index, 16 are kept; with 20 as the highest,
    // 21 are, so that every pixel has its entry. The outer min means the palette is only ever cut,
    // never filled up with made-up entries.
    out.Palette.resize(
        std::min(out.Palette.size(), std::max<std::size_t>(ownEntries, highest + 1)));
    // Done last because the search for the highest index needs the pixels; the caller must not use
    // them afterwards.
    out.Indices = std::move(picture.Pixels);
    return encodePng(out, bytes, error);
}

// The conversion of savePicture from memory to memory: options.Picture serves only as a name in
// messages, and nothing is written to options.Output. On failure just the reason is passed on,
// without the path.
bool convertPicture(const SavePictureOptions& options, const std::vector<Tag>& tags,
                    std::span<const std::uint8_t> picture, std::vector<std::uint8_t>& file,
                    std::string& error) {
    ImportRequest request;
    request.Bytes = picture;
    Failure failure;
    if (!checkPictureOptions(options, error)) return false;
    if (makePictureFile(options, tags, request, file, failure)) return true;
    error = failure.Reason;
    return false;
}

// Gives back the exit status, so that a command can report and return in one statement.
int reportFailure(const std::string& message) {
    (void)std::fputs(("kt9conv: " + message + "\n").c_str(), stderr);  // nowhere else to report to
    return Failed;
}

int showCommand(const ShowOptions& options) {
    if (options.Png.empty() && options.Raw.empty() && !options.Text)
        return fail("nothing to write: give --png, --raw or --text");
    // Counts the outputs bound for standard output: --png - with --text makes 2 and is refused, as
    // the two would run together in one stream.
    const int onStandardOutput =
        int{isStandardStream(options.Png)} + int{isStandardStream(options.Raw)} + int{options.Text};
    if (onStandardOutput > 1)
        return fail("only one of --png -, --raw - and --text can go to standard output");
    Kt9Input input;
    std::string error;
    if (!input.open(options.Input, error)) return failOn(options.Input, error);
    Picture picture;
    std::unique_ptr<EmulatedDisplay> display;
    Failure failure;
    if (!showPicture(options, input, picture, display, failure)) return fail(describe(failure));
    // This takes the pixels out of picture. The outputs below do not need them: raw memory comes
    // from the display and text from the cells.
    if (!options.Png.empty() && writePicture(options.Png, picture, {}, error) != Written::Made)
        return failOnOutput(options.Png, error);
    // The display exists here because a --raw name makes showPicture go through it.
    if (!options.Raw.empty() && !writeRaw(options.Raw, *display, error))
        return failOnOutput(options.Raw, error);
    if (options.Text) {
        const std::string text = screenText(picture);
        // fwrite may only fill the buffer, so a failed write, such as on a full disk, can first
        // show in the flush; both are checked.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0) {
            return fail(std::string("standard output: ") + std::strerror(errno));
        }
    }
    return 0;
}

int showPicturesCommand(const ShowOptions& options, const BatchOptions& batch) {
    // Refused once here, where it would otherwise fail again for each input.
    if (options.Mode && *options.Mode < FirstGraphicsMode)
        return fail("--png needs a graphics mode (4 to 15); use --text for a text mode");
    BatchWork work;
    work.Taken = {Kt9Extension};
    work.OutputExtension = PngExtension;
    work.Kind = Output::Remade;
    // Holding options by reference is enough, as runBatch returns before they go out of scope.
    work.Convert = [&options](const std::string& in, const std::string& out,
                              const OutputRules& rules, Failure& failure) {
        // A copy for each call, since several threads may convert at once and each sets its own
        // input and output.
        ShowOptions one = options;
        one.Input = in;
        one.Png = out;
        return showPng(one, rules, failure);
    };
    return runBatch(batch, work);
}

int savePictureCommand(const SavePictureOptions& options) {
    std::vector<Tag> tags;
    std::string error;
    // The options are checked first, so that a bad one is reported before any tag data is read.
    if (!checkPictureOptions(options, error) || !parseTags(options.Tags, tags, error))
        return fail(error);
    // A picture there is more likely a second input given without --out-dir than a target.
    std::error_code ignored;
    // An output that does not exist or cannot be examined gives false here, and saving goes on; a
    // real obstacle then shows when the file is written.
    if (namesPicture(options.Output) && std::filesystem::is_regular_file(options.Output, ignored)) {
        return failOn(options.Output,
                      "a picture, kept as it is: to save many pictures give --out-dir DIR");
    }
    Failure failure;
    if (savePicture(options, tags, {}, failure) != Written::Made) return fail(describe(failure));
    return 0;
}

int savePicturesCommand(const SavePictureOptions& options, const BatchOptions& batch) {
    std::vector<Tag> tags;
    std::string error;
    // Tags are parsed once before the batch, so their data files are read a single time and a bad
    // tag stops the run before any picture is started.
    if (!checkPictureOptions(options, error) || !parseTags(options.Tags, tags, error))
        return fail(error);
    importManyPictures();
    // Without --jobs the batch uses the available cores, so that number decides here too.
    if (batch.Jobs.value_or(availableCores()) > 1) reduceEachPictureOnOneThread();
    BatchWork work;
    // Kind stays at its default, Kept, unlike in showPicturesCommand, so each output folder is
    // flushed at the end.
    work.Taken = {PictureExtensions.begin(), PictureExtensions.end()};
    work.OutputExtension = Kt9Extension;
    work.Convert = [&options, &tags](const std::string& in, const std::string& out,
                                     const OutputRules& rules, Failure& failure) {
        SavePictureOptions one = options;
        one.Picture = in;
        one.Output = out;
        return savePicture(one, tags, rules, failure);
    };
    return runBatch(batch, work);
}

int saveRawCommand(const SaveRawOptions& options) {
    std::vector<std::uint8_t> raw;
    std::string error;
    // The limit is also what keeps the plane index within the display when the bytes are copied in
    // below.
    if (!readInput(options.Raw, DisplayMemorySize, raw, error)) return failOn(options.Raw, error);
    std::vector<std::uint8_t> palette;
    if (!options.Palette.empty() && !readInput(options.Palette, PaletteDataSize, palette, error))
        return failOn(options.Palette, error);
    if (options.Mode >= DisplayModeCount)
        return fail("display mode " + std::to_string(options.Mode) + " is outside 0 to 15");
    if (options.Mode >= FirstGraphicsMode && options.Stride == 0)
        return fail("a stride of 0 gives no layout in a graphics mode");
    struct Field {
        const char* name;
        unsigned value, limit;
    };
    // Checked before the casts below, which would cut a value silently: a stride of 65536 would
    // become 0 in 16 bits.
    for (const Field& f :
         {Field{"--stride", options.Stride, 0xFFFF}, Field{"--pixel-bits", options.PixelBits, 0xFF},
          Field{"--line-pixels", options.LinePixels, 0xFFFF},
          Field{"--lines", options.Lines, 0xFFFF},
          Field{"--palette-type", options.PaletteType, 0xFF}}) {
        if (f.value > f.limit) {
            return fail(std::string(f.name) + " " + std::to_string(f.value) + " is above " +
                        std::to_string(f.limit));
        }
    }
    // The count is tested first, so the three elements are only read when they exist.
    if (options.Size.size() != 3 || options.Size[0] > 0xFFFF || options.Size[1] > 0xFFFF ||
        options.Size[2] > 0xFF)
        return fail("--size takes W,H,UNITS within 65535, 65535, 255");

    DisplayImage image;
    image.Mode = static_cast<std::uint8_t>(options.Mode);
    image.Stride = static_cast<std::uint16_t>(options.Stride);
    image.PixelBits = static_cast<std::uint8_t>(options.PixelBits);
    image.LinePixels = static_cast<std::uint16_t>(options.LinePixels);
    image.FileLines = static_cast<std::uint16_t>(options.Lines);
    image.PaletteType = static_cast<std::uint8_t>(options.PaletteType);
    image.PaletteData = palette;
    image.Size = {static_cast<std::uint16_t>(options.Size[0]),
                  static_cast<std::uint16_t>(options.Size[1]),
                  static_cast<std::uint8_t>(options.Size[2])};
    if (!parseTags(options.Tags, image.Tags, error)) return fail(error);
    auto display = std::make_unique<EmulatedDisplay>();
    // Fills plane after plane: the byte at DisplayPlaneSize + 5 goes to offset 5 of plane 1. A
    // shorter file leaves the rest of the display as it was created.
    for (std::size_t i = 0; i < raw.size(); ++i)
        display->plane(i / DisplayPlaneSize)[i % DisplayPlaneSize] = raw[i];
    std::vector<std::uint8_t> file;
    // The display is turned into a complete file in memory first, so a refused layout leaves the
    // output untouched.
    if (const std::error_code saved = saveDisplay(*display, image, file))
        return failOnOutput(options.Output, saved.message());
    if (!writeOutput(options.Output, file, Output::Kept, error))
        return failOnOutput(options.Output, error);
    return 0;
}

}  // namespace kt9::conv
