// The KT9 file plug-in for GIMP 2.10: a load procedure, with a thumbnail
// procedure beside it, and a save procedure, registered for the .kt9
// extension, the file's signature and its MIME type.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "export_choices.hpp"
#include "image_io.hpp"
#include "image_settings.hpp"
#include "save_dialog.hpp"
#include "tag_text.hpp"

namespace {

constexpr const char* LoadProcedure = "file-kt9-load";
constexpr const char* ThumbnailProcedure = "file-kt9-load-thumb";
constexpr const char* SaveProcedure = "file-kt9-save";
constexpr const char* Binary = "file-kt9";
constexpr const char* Extension = "kt9";
constexpr const char* MimeType = "image/x-kt9";
// GIMP's form for a signature: the offset, the type of the value and the value, so a file starting
// with the bytes KT9 matches.
constexpr const char* Magic = "0,string,KT9";
constexpr const char* Author = "The kt9 developers";
constexpr const char* Date = "2026";
constexpr const char* MenuLabel = "KT9 image";

// Where each argument of the save procedure stands.
enum SaveArgument {
    // The order must be that of the arguments query registers for the save procedure, since save
    // and readArguments index param by these names.
    RunMode,
    Image,
    Drawable,
    Filename,
    RawFilename,
    Depth,
    Planar,
    Tags,
    Background,
    // Comes to 9, the number of arguments in a full call; a new argument goes before it.
    Count
};

// The choice the dialog remembers from one save to the next.
struct LastChoices {
    // GIMP stores this struct as raw bytes between runs, so it must hold plain values, with no
    // pointers or strings.
    gint32 Planar = FALSE;
};

GimpParamDef parameter(GimpPDBArgType type, const char* name, const char* description) {
    // The field types predate const; GIMP only reads them.
    return {type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// The argument and return counts come from the array types, so they cannot drift from the lists
// passed.
template <std::size_t Arguments, std::size_t Returns>
void install(const char* name, const char* blurb, const char* help, const char* label,
             const char* types, const std::array<GimpParamDef, Arguments>& arguments,
             const std::array<GimpParamDef, Returns>& returns) {
    gimp_install_procedure(name, blurb, help, Author, Author, Date, label, types, GIMP_PLUGIN,
                           static_cast<gint>(arguments.size()), static_cast<gint>(returns.size()),
                           arguments.data(), returns.data());
}

// GIMP calls this to learn what the plug-in offers, and run to carry out a call. Each procedure is
// installed before the handlers that refer to it by name are registered.
void query() {
    const GimpParamDef runMode = parameter(
        GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }");
    const GimpParamDef filename = parameter(GIMP_PDB_STRING, "filename", "The name of the file");
    const GimpParamDef rawFilename =
        parameter(GIMP_PDB_STRING, "raw-filename", "The name of the file as entered");
    const GimpParamDef image = parameter(GIMP_PDB_IMAGE, "image", "The image");

    install(LoadProcedure, "Opens a KT9 picture",
            "Opens a KT9 picture as an indexed image: its palette, or the standard one of its "
            "depth, as the colour map, its tags in the image's kt9-tags parasite, its depth "
            "and layout in kt9-layout, and a NOTE tag of text as the image's comment.",
            MenuLabel, nullptr, std::array{runMode, filename, rawFilename}, std::array{image});
    gimp_register_file_handler_mime(LoadProcedure, MimeType);
    gimp_register_magic_load_handler(LoadProcedure, Extension, "", Magic);

    install(ThumbnailProcedure, "Opens a KT9 picture for a thumbnail",
            "Opens a KT9 picture whole, for GIMP to make a thumbnail of.", nullptr, nullptr,
            std::array{filename, parameter(GIMP_PDB_INT32, "thumb-size", "The thumbnail's size")},
            std::array{image, parameter(GIMP_PDB_INT32, "image-width", "The picture's width"),
                       parameter(GIMP_PDB_INT32, "image-height", "The picture's height")});
    // Ties the thumbnail procedure to the load procedure, so GIMP calls it for the files that one
    // handles.
    gimp_register_thumbnail_loader(LoadProcedure, ThumbnailProcedure);

    // Every image type: an indexed one is saved as it is, the others converted.
    install(
        SaveProcedure, "Saves an image as a KT9 picture",
        "Saves an indexed image as a KT9 picture of its colour map; an RGB, grey or "
        "transparent one is converted as kt9conv save --picture converts a picture: "
        "transparency laid on the background, resampled to the largest size of its shape "
        "the display holds where it does not hold it as it is, its colours kept where they "
        "fit, else reduced. depth: bits of a pixel, 1 to 8, or 0 for the fewest that hold "
        "the colour map (converted: as many as its colours need), or for an image opened "
        "from a KT9 file its depth and layout, kept in its kt9-layout parasite, where it "
        "still takes them. planar: 1 stores the "
        "picture plane by plane, 0 packed. tags: the tags to write, one a line as "
        "NAME=text, a backslash written \\\\ and any byte as \\xHH; empty for the tags the "
        "image keeps in its kt9-tags parasite, which then holds the tags written, the "
        "image's comment (Image Properties) as their NOTE tag. "
        "background: #RRGGBB, what transparency is laid on; empty for white.",
        MenuLabel, "*",
        std::array{runMode, image, parameter(GIMP_PDB_DRAWABLE, "drawable", "The drawable to save"),
                   filename, rawFilename,
                   parameter(GIMP_PDB_INT32, "depth", "Bits of a pixel, 1 to 8; 0: fewest"),
                   parameter(GIMP_PDB_INT32, "planar", "Plane by plane (1) or packed (0)"),
                   parameter(GIMP_PDB_STRING, "tags", "NAME=text lines; empty: the image's"),
                   parameter(GIMP_PDB_STRING, "background", "#RRGGBB; empty: white")},
        std::array<GimpParamDef, 0>{});
    gimp_register_file_handler_mime(SaveProcedure, MimeType);
    // GIMP calls a save handler with run mode, image, drawable, filename and raw filename, so
    // those five must lead the list above; the arguments after them are the plug-in's own.
    gimp_register_save_handler(SaveProcedure, Extension, "");
}

// What a run hands back: a status, and the values or the reason it failed.
struct Outcome {
    GimpPDBStatusType Status = GIMP_PDB_SUCCESS;
    std::string Why;
    // Room for the longest result, a thumbnail's image, width and height. The status is not among
    // them; run puts it in front.
    std::array<GimpParam, 3> Values{};
    gint ValueCount = 0;
};

Outcome failure(GimpPDBStatusType status, std::string why) {
    Outcome outcome;
    outcome.Status = status;
    outcome.Why = std::move(why);
    return outcome;
}

Outcome load(const char* filename, bool thumbnail) {
    std::string why;
    // A thumbnail is loaded without a progress display.
    if (!thumbnail) gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));
    const gint32 image = kt9gimp::openImage(filename, why);
    if (image == -1) {
        return failure(GIMP_PDB_EXECUTION_ERROR, std::string("Could not open '") +
                                                     gimp_filename_to_utf8(filename) + "': " + why);
    }
    Outcome outcome;
    outcome.Values[0].type = GIMP_PDB_IMAGE;
    // The image is not deleted here: the caller receives it by this id.
    outcome.Values[0].data.d_image = image;
    outcome.ValueCount = 1;
    // The values must match, in number and order, what query registered: one for a load, three for
    // a thumbnail.
    if (thumbnail) {
        outcome.Values[1].type = GIMP_PDB_INT32;
        outcome.Values[1].data.d_int32 = gimp_image_width(image);
        outcome.Values[2].type = GIMP_PDB_INT32;
        outcome.Values[2].data.d_int32 = gimp_image_height(image);
        outcome.ValueCount = 3;
    } else {
        gimp_progress_update(1.0);
    }
    return outcome;
}

// The image to save: the one given, or the flattened copy of it that GIMP's
// export makes, deleted again once saved.
class ExportedImage {
  public:
    ExportedImage(gint32 image, gint32 drawable) : id(image), drawable(drawable) {}
    ~ExportedImage() {
        // Runs on every way out of save, so the copy also goes when the user cancels the dialog or
        // the write fails.
        if (temporary) gimp_image_delete(id);
    }
    // A copied object would delete the same temporary image a second time.
    ExportedImage(const ExportedImage&) = delete;
    ExportedImage& operator=(const ExportedImage&) = delete;

    // Flattens the image where it has layers, with the user's consent;
    // false when the user cancels. Transparency is the save's to lay on
    // the background.
    bool prepare() {
        // The call overwrites id and drawable when it makes a copy, so image() and layer() mean
        // the copy from then on. Layers are not among the capabilities given, which is what makes
        // GIMP offer to flatten them.
        const GimpExportReturn made =
            gimp_export_image(&id, &drawable, "KT9",
                              static_cast<GimpExportCapabilities>(
                                  GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                  GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_ALPHA));
        // Only GIMP_EXPORT_EXPORT means a copy was made. Otherwise the ids are still the user's
        // own image, which must not be deleted.
        temporary = made == GIMP_EXPORT_EXPORT;
        return made != GIMP_EXPORT_CANCEL;
    }
    gint32 image() const { return id; }
    gint32 layer() const { return drawable; }

  private:
    gint32 id;
    gint32 drawable;
    bool temporary = false;
};

// A colour given as #RRGGBB; false for any other text.
bool parseColour(const char* text, kt9::Rgb& colour) {
    constexpr std::size_t Digits = 6;
    constexpr int Hex = 16;
    const std::string given(text);
    // Length, hash and digits are all checked first, so std::stoul below gets exactly six hex
    // digits and cannot throw.
    if (given.size() != Digits + 1 || given[0] != '#' ||
        given.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return false;
    const unsigned long value = std::stoul(given.substr(1), nullptr, Hex);
    // For #FF8000, the shift by 16 gives 255, the shift by 8 gives FF80, which the cast cuts to 80
    // or 128, and the last byte is 0.
    colour = {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value)};
    return true;
}

// The choices of a non-interactive save from its arguments.
Outcome readArguments(const GimpParam* param, gint count, kt9gimp::SaveChoices& choices) {
    // The count is tested first so that param[Depth] exists, and a negative depth is caught before
    // the cast to unsigned makes it huge. A depth above 8 passes here and is refused by saveImage.
    if (count < Count || param[Depth].data.d_int32 < 0) {
        return failure(
            GIMP_PDB_CALLING_ERROR,
            std::string(SaveProcedure) + " takes a depth of 0 to 8, planar, tags and a background");
    }
    choices.Depth = static_cast<unsigned>(param[Depth].data.d_int32);
    choices.Planar = param[Planar].data.d_int32 != 0;
    const char* tags = param[Tags].data.d_string;
    std::string why;
    // Null or empty text leaves the tags that save has already read from the image.
    if (tags != nullptr && *tags != '\0' && !kt9gimp::parseTags(tags, choices.Tags, why))
        return failure(GIMP_PDB_CALLING_ERROR, why);
    const char* background = param[Background].data.d_string;
    // Null or empty text keeps the white that SaveChoices starts with.
    if (background != nullptr && *background != '\0' &&
        !parseColour(background, choices.Background)) {
        return failure(GIMP_PDB_CALLING_ERROR,
                       std::string("background \"") + background + "\": give #RRGGBB");
    }
    return {};
}

// The depth and layout of the file the image came from, where the image
// still takes them: a depth that holds its colour map, planes where its
// width allows them.
std::optional<kt9gimp::FileLayout> fileLayout(gint32 image, gint32 drawable) {
    std::optional<kt9gimp::FileLayout> layout = kt9gimp::imageLayout(image);
    if (!layout) return layout;
    // A colour map limits the depth only where it is saved itself. If a 4-bit file's map has grown
    // to 20 colours, which need 5 bits, the depth becomes 0 and saveImage picks 5.
    if (kt9gimp::savedAsItIs(image, drawable) && layout->Depth < kt9gimp::fewestBits(image))
        layout->Depth = 0;
    const auto width = static_cast<unsigned>(gimp_image_width(image));
    // Comes after the depth is settled, as whether planes are possible depends on the depth as
    // well as the width.
    if (layout->Planar && !kt9gimp::whyNotPlanar(width, layout->Depth).empty())
        layout->Planar = false;
    return layout;
}

Outcome save(const GimpParam* param, gint count) {
    const auto mode = static_cast<GimpRunMode>(param[RunMode].data.d_int32);
    const gint32 image = param[Image].data.d_image;
    const char* filename = param[Filename].data.d_string;
    std::string why;
    kt9gimp::SaveChoices choices;
    // Tags that do not parse stop the save here, before anything is written.
    if (!kt9gimp::imageTags(image, choices.Tags, why))
        return failure(GIMP_PDB_EXECUTION_ERROR, why);
    // Read from the user's image, so a comment edited in Image Properties replaces the NOTE tag
    // before the file is written.
    kt9gimp::takeComment(image, choices.Tags);

    // Refers to the image as given until prepare is called. A non-interactive run never calls it,
    // so there the drawable passed in is saved on its own.
    ExportedImage exported(image, param[Drawable].data.d_drawable);
    // The file's own settings first, as GIMP's plug-ins keep a file's.
    const std::optional<kt9gimp::FileLayout> layout =
        fileLayout(image, param[Drawable].data.d_drawable);
    LastChoices last;
    if (mode == GIMP_RUN_NONINTERACTIVE) {
        Outcome read = readArguments(param, count, choices);
        if (read.Status != GIMP_PDB_SUCCESS) return read;
        // A depth given outright sets the kept layout aside altogether. With depth 0 planes are
        // used if either side asks for them, so planar 0 still saves a planar file's image plane
        // by plane.
        if (choices.Depth == 0 && layout) {
            choices.Depth = layout->Depth;
            choices.Planar = choices.Planar || layout->Planar;
        }
    } else {
        // The user interface must be up before prepare and runSaveDialog, which may both show
        // dialogs.
        gimp_ui_init(Binary, FALSE);
        // On the first save of a session nothing is stored yet and last keeps its default, packed.
        gimp_get_data(SaveProcedure, &last);
        choices.Planar = layout ? layout->Planar : last.Planar != FALSE;
        if (layout) choices.Depth = layout->Depth;
        // Done before the dialog, which is then given the image that will really be saved,
        // flattened or not.
        if (!exported.prepare()) return failure(GIMP_PDB_CANCEL, {});
        // A run with the last values skips the dialog but still goes through prepare above.
        if (mode == GIMP_RUN_INTERACTIVE &&
            !kt9gimp::runSaveDialog(exported.image(), exported.layer(), choices))
            return failure(GIMP_PDB_CANCEL, {});
    }
    gimp_progress_init_printf("Saving '%s'", gimp_filename_to_utf8(filename));
    kt9gimp::FileLayout written;
    if (!kt9gimp::saveImage(exported.image(), exported.layer(), filename, choices, written, why)) {
        return failure(
            GIMP_PDB_EXECUTION_ERROR,
            std::string("Could not save '") + gimp_filename_to_utf8(filename) + "' as KT9: " + why);
    }
    gimp_progress_update(1.0);
    // From here on the user's image is updated, not the temporary copy, and only after the file
    // was written, so a failed save leaves its parasites as they were.
    kt9gimp::keepTags(image, choices.Tags);
    // Takes what was written rather than what was chosen, because a chosen depth of 0 is no depth
    // that imageLayout would accept.
    kt9gimp::keepLayout(image, written);
    kt9gimp::keepComment(image, choices.Tags);
    last.Planar = choices.Planar ? TRUE : FALSE;
    // GIMP keeps these bytes under the procedure's name for later saves in the session;
    // non-interactive saves store theirs too.
    gimp_set_data(SaveProcedure, &last, sizeof last);
    return {};
}

Outcome dispatch(const std::string& name, gint count, const GimpParam* param) {
    // Each count test covers the indices read after it: the filename is argument 1 of a load but
    // argument 0 of a thumbnail.
    if (name == LoadProcedure && count >= 2) return load(param[1].data.d_string, false);
    if (name == ThumbnailProcedure && count >= 1) return load(param[0].data.d_string, true);
    // Ensures the arguments up to RawFilename, enough for an interactive save. A non-interactive
    // one has the rest checked by readArguments.
    if (name == SaveProcedure && count > RawFilename) return save(param, count);
    return failure(GIMP_PDB_CALLING_ERROR, "no procedure " + name + " of these arguments");
}

void run(const gchar* name, gint count, const GimpParam* param, gint* returnCount,
         GimpParam** returns) {
    // GIMP reads the values after run returns.
    static Outcome outcome;
    // Four places: the status and at most three values. Static, like outcome, since GIMP is handed
    // a pointer to it.
    static std::array<GimpParam, 4> values;
    outcome = dispatch(name, count, param);
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = outcome.Status;
    *returnCount = 1;
    // A thumbnail returns 4 values this way and a load 2. A failure returns the status and its
    // reason, and a cancelled save, which has no reason, the status alone.
    if (outcome.Status == GIMP_PDB_SUCCESS) {
        for (gint i = 0; i < outcome.ValueCount; ++i) values[1 + i] = outcome.Values[i];
        *returnCount += outcome.ValueCount;
    } else if (!outcome.Why.empty()) {
        values[1].type = GIMP_PDB_STRING;
        // Points into outcome's own string, valid until the next run assigns outcome anew.
        values[1].data.d_string = outcome.Why.data();
        *returnCount = 2;
    }
    *returns = values.data();
}

}  // namespace

// The two nulls are the init and quit hooks, which are optional.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

// Expands to the program's entry point, which hands PLUG_IN_INFO to libgimp; the name is fixed by
// that macro.
MAIN()
