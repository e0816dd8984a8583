/*
 * Gives a Python module two conversion functions, one from an array of samples to a picture object
 * and one from a picture file's bytes to a KT9 file's bytes. Both turn their shared keywords into
 * one ConvertOptions, copy the input into C++ memory, and run the conversion with the GIL
 * released. Results and failures are carried out of that block in plain C++ variables and become
 * Python objects or exceptions once the GIL is held again. Registering the functions also sets
 * where the import modules are looked for, so that is done before a call can need them.
 */
#include "convert_binding.hpp"

#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>  // std::optional arguments

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <kt9/convert.hpp>
#include <optional>
#include <string>
#include <vector>

#include "buffers.hpp"
#include "kt9conv/commands.hpp"
#include "kt9conv/import_module.hpp"

namespace py = pybind11;

namespace kt9::python {
namespace {

constexpr py::ssize_t MaxChannels = 4;
constexpr int MaxSample = 255;

// The pixels as the library takes them, copied so that no other thread
// changes them while the GIL is released.
struct Pixels {
    // Filled before Image.Samples is set from it and not resized afterwards; kept beside Image so
    // that both last equally long.
    std::vector<std::uint8_t> Samples;
    RgbImage Image;
};

// The shape as Python prints the tuple, such as (200, 320, 5), for toPixels' error message.
std::string shapeOf(const py::array& array) {
    return py::str(array.attr("shape")).cast<std::string>();
}

// Takes whatever numpy's asarray accepts, then checks the sample type, then the shape, and copies
// only what passed both. It works on Python objects throughout, so it must run with the GIL held.
Pixels toPixels(const py::object& object) {
    const py::array array = py::module_::import("numpy").attr("asarray")(object);
    // Unsigned and one byte wide means uint8 alone. Nothing is narrowed: a nested list of Python
    // ints becomes an array of wider signed integers and is refused here, as is an array of bools.
    if (array.dtype().kind() != 'u' || array.itemsize() != 1)
        throw py::type_error("pixels must be a uint8 array, not " +
                             py::str(array.dtype()).cast<std::string>());
    // The count of dimensions is tested first because shape(2) throws on an array without a third
    // one. (200, 320, 3) passes; (3, 200, 320) does not, since 320 is taken for the channels.
    // Height and width are not checked here, so a zero in either goes on to the conversion.
    const bool shaped = array.ndim() == 2 ||
                        (array.ndim() == 3 && array.shape(2) >= 1 && array.shape(2) <= MaxChannels);
    if (!shaped)
        throw py::value_error(
            "pixels must have 2 dimensions (height, width) of grey, or 3 (height, width, 1 to 4 "
            "samples: grey, grey and alpha, RGB, RGBA); not the shape " +
            shapeOf(array));
    // A sliced or transposed array can have gaps or another order in memory. This yields one with
    // its rows packed in C order, so that the plain walk from data() over size() samples below is
    // right.
    const auto contiguous =
        py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(array);
    Pixels pixels;
    // Copied even when the array was contiguous already, as the step above may then hand back the
    // caller's own memory.
    pixels.Samples.assign(contiguous.data(), contiguous.data() + contiguous.size());
    pixels.Image.Height = static_cast<unsigned>(array.shape(0));
    pixels.Image.Width = static_cast<unsigned>(array.shape(1));
    // An array of 2 dimensions has no third to read, so its channel count is given as 1.
    pixels.Image.Channels = array.ndim() == 2 ? 1 : static_cast<unsigned>(array.shape(2));
    // Set after the assign, which allocates the vector's storage.
    pixels.Image.Samples = pixels.Samples;
    return pixels;
}

// Reads the samples as int, not as bytes, so that a value such as 256 or -1 reaches the range
// check and gets its message. The narrowing casts at the end rely on that check.
Rgb toColour(const py::object& object) {
    const auto samples = object.cast<std::vector<int>>();
    if (samples.size() != 3 || std::any_of(samples.begin(), samples.end(), [](int sample) {
            return sample < 0 || sample > MaxSample;
        }))
        throw py::value_error("background must be (red, green, blue), each 0 to 255");
    return {static_cast<std::uint8_t>(samples[0]), static_cast<std::uint8_t>(samples[1]),
            static_cast<std::uint8_t>(samples[2])};
}

// fit: True (the largest size the mode holds), False (the picture's own
// size or nothing), or a box (width, height).
void setFit(const py::object& fit, ConvertOptions& options) {
    // Must come before the cast to a box: a bool is no sequence, so that cast would throw for it.
    // Only a real Python bool counts; the integer 1 goes on to the cast and fails there.
    if (py::isinstance<py::bool_>(fit)) {
        options.Fit = fit.cast<bool>();
        return;
    }
    // A negative number already fails in the cast to unsigned, which leaves only zero to refuse
    // below.
    const auto box = fit.cast<std::vector<unsigned>>();
    if (box.size() != 2 || box[0] == 0 || box[1] == 0)
        throw py::value_error("fit must be True, False or (width, height) of at least 1");
    // With a box, options.Fit keeps the default ConvertOptions gives it.
    options.FitWidth = box[0];
    options.FitHeight = box[1];
}

// Matches the exact lower-case words; anything else is refused, with the given text in the
// message.
PixelAspect toAspect(const std::string& aspect) {
    if (aspect == "square") return PixelAspect::Square;
    if (aspect == "display") return PixelAspect::Display;
    throw py::value_error("aspect must be \"square\" or \"display\", not \"" + aspect + "\"");
}

// Raises the error the conversion failed with: bad pixels or options a
// ValueError, a picture the display cannot hold so a ValueError too, a
// reduction that failed a RuntimeError; the reason in the library's words.
[[noreturn]] void raiseFailure(const std::error_code& error, const ConvertReport& report) {
    // The report's reason is preferred; the code's general message stands in where the report has
    // none.
    const std::string text = report.Why.empty() ? error.message() : report.Why;
    if (error == ConvertError::NotReduced) throw std::runtime_error(text);
    throw py::value_error(text);
}

// The keywords from_rgb and convert share, as the conversion library takes them.
ConvertOptions toOptions(std::optional<unsigned> colours, std::optional<unsigned> mode, bool planar,
                         const py::object& fit, const std::string& aspect,
                         const py::object& background, bool dither, unsigned speed,
                         bool standardPalette) {
    // Only fit, aspect and background are checked here, in that order, so the first bad one of
    // them is the one reported. Colours, mode and speed are passed on as given.
    ConvertOptions options;
    options.Colours = colours;
    options.Mode = mode;
    options.Planar = planar;
    setFit(fit, options);
    options.Aspect = toAspect(aspect);
    options.Background = toColour(background);
    options.Dither = dither;
    options.Speed = speed;
    options.StandardPalette = standardPalette;
    return options;
}

// Converts, saves the result to bytes in memory, and loads those bytes through the module's own
// load, so the caller receives what a saved file would give back.
py::object fromRgb(const py::object& pixels, const ConvertOptions& options) {
    const Pixels given = toPixels(pixels);
    Picture picture;
    ConvertReport report;
    std::vector<std::uint8_t> bytes;
    // Kept apart because they are raised differently: a failed conversion through raiseFailure, a
    // failed save as the module's own Error.
    std::error_code error, saved;
    {
        // Nothing in this block may touch a Python object. It works on the copied samples and C++
        // values alone, and both codes are examined only after the GIL is back.
        const py::gil_scoped_release unlocked;
        error = convert(given.Image, options, picture, &report);
        if (!error) saved = save(picture, bytes);
    }
    if (error) raiseFailure(error, report);
    // The picture as the file saved from it holds it, as load gives it.
    const py::module_ module = py::module_::import("kt9._kt9");
    const py::bytes file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (saved) {
        // The exception is built as an object so that it can carry code and message attributes. It
        // has to be set as Python's current error before the throw, since error_already_set picks
        // up the error that is pending.
        py::object failure = module.attr("Error")(saved.message());
        failure.attr("code") = saved.value();
        failure.attr("message") = saved.message();
        PyErr_SetObject(failure.get_type().ptr(), failure.ptr());
        throw py::error_already_set();
    }
    return module.attr("load")(file);
}

// save --picture's options for the same choices.
conv::SavePictureOptions toSaveOptions(const ConvertOptions& options,
                                       std::optional<unsigned> frame) {
    // The cast assigns just the ConvertOptions base; members of the derived type not set below
    // keep their defaults.
    conv::SavePictureOptions asked;
    static_cast<ConvertOptions&>(asked) = options;
    asked.Picture = "kt9.convert";  // the name kt9conv's warnings give the picture
    asked.Frame = frame;
    return asked;
}

// The picture file's bytes, as kt9conv takes them from standard input.
std::vector<std::uint8_t> toPictureBytes(const py::object& object) {
    // Asked before copying so that an argument of the wrong kind, a str for instance, gets a
    // message naming its type instead of Python's general buffer error.
    if (!PyObject_CheckBuffer(object.ptr())) {
        throw py::type_error(
            "picture must be the bytes of a picture file, not " +
            py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    }
    std::vector<std::uint8_t> bytes = copyBuffer(object);
    // Exactly MaxPictureBytes is still accepted. The size is measured on the copy, which is what
    // the conversion reads.
    if (bytes.size() > conv::MaxPictureBytes) {
        throw py::value_error("the picture has " + std::to_string(bytes.size()) +
                              " bytes; pictures are taken up to " +
                              std::to_string(conv::MaxPictureBytes));
    }
    return bytes;
}

// Unlike fromRgb, it has a single way to fail: a false result becomes a ValueError with the text
// convertPicture left in error.
py::bytes convertFile(const py::object& picture, const conv::SavePictureOptions& options,
                      const std::vector<Tag>& tags) {
    const std::vector<std::uint8_t> given = toPictureBytes(picture);
    std::vector<std::uint8_t> file;
    std::string error;
    bool converted = false;
    {
        const py::gil_scoped_release unlocked;
        converted = conv::convertPicture(options, tags, given, file, error);
    }
    if (!converted) throw py::value_error(error);
    return {reinterpret_cast<const char*>(file.data()), file.size()};
}

// The import modules lie beside kt9conv in the build tree and in their own
// folder of the installed libraries: found from this extension's own place.
void findImportModules() {
    // The address of a function in this extension makes dladdr name the extension's own file, not
    // the Python executable that loaded it. A result of 0 means that no loaded object matched.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&findImportModules), &self) == 0 ||
        self.dli_fname == nullptr)
        return;  // kt9conv's own places then; the first import says what is missing
    const std::filesystem::path folder = std::filesystem::path(self.dli_fname).parent_path();
    // Both folders are handed over, the installed one first, without a check here that either
    // exists.
    conv::findImportModulesIn({folder / KT9_INSTALLED_MODULES, folder / KT9_BUILT_MODULES});
}

}  // namespace

// Call once while the module is being set up. The convert lambda keeps its own copy of toTags, so
// it stays usable after this function returns.
void addConvert(py::module_& module, TagsFromPython toTags) {
    findImportModules();
    module.def(
        "from_rgb",
        [](const py::object& pixels, std::optional<unsigned> colours, std::optional<unsigned> mode,
           bool planar, const py::object& fit, const std::string& aspect,
           const py::object& background, bool dither, unsigned speed, bool standardPalette) {
            // The options are built before fromRgb's body starts, so a bad keyword is reported
            // ahead of bad pixels.
            return fromRgb(pixels, toOptions(colours, mode, planar, fit, aspect, background, dither,
                                             speed, standardPalette));
        },
        py::arg("pixels"), py::kw_only(), py::arg("colours") = py::none(),
        py::arg("mode") = py::none(), py::arg("planar") = false, py::arg("fit") = true,
        py::arg("aspect") = "square", py::arg("background") = py::make_tuple(255, 255, 255),
        py::arg("dither") = true, py::arg("speed") = DefaultReductionSpeed,
        py::arg("standard_palette") = false,
        "from_rgb(pixels, *, colours=None, mode=None, planar=False, fit=True,\n"
        "         aspect=\"square\", background=(255, 255, 255), dither=True, speed=4,\n"
        "         standard_palette=False) -> Picture\n\n"
        "A picture made from pixels of colour as kt9conv save --picture makes it\n"
        "from the same pixels, byte for byte: pixels a uint8 array (height, width)\n"
        "of grey or (height, width, n) of grey (n 1), grey and alpha (2), RGB (3)\n"
        "or RGBA (4, straight alpha). Transparency is laid on background; the\n"
        "display mode and depth are chosen from the colours and the size unless\n"
        "mode (4 to 15) is given; the picture is resampled to the largest size of\n"
        "its shape the mode holds (fit=False: only its own size; fit=(width,\n"
        "height): the largest within that box; aspect=\"display\": as the mode's\n"
        "pixels are shown); its colours are kept where they fit, else reduced to\n"
        "at most colours (2 to 256) by libimagequant at speed (1 best to 10\n"
        "fastest), dithered unless dither=False, onto the depth's standard\n"
        "palette with standard_palette=True. What cannot be done raises\n"
        "ValueError with kt9conv's reason.");
    module.def(
        "convert",
        [toTags](const py::object& picture, std::optional<unsigned> colours,
                 std::optional<unsigned> mode, bool planar, const py::object& fit,
                 const std::string& aspect, const py::object& background, bool dither,
                 unsigned speed, bool standardPalette, std::optional<unsigned> frame,
                 const py::object& tags) {
            const ConvertOptions options = toOptions(colours, mode, planar, fit, aspect, background,
                                                     dither, speed, standardPalette);
            // Tags are converted here, with the GIL held, before convertFile starts; a bad tag is
            // therefore reported before the picture is looked at.
            return convertFile(picture, toSaveOptions(options, frame), toTags(tags));
        },
        py::arg("picture"), py::kw_only(), py::arg("colours") = py::none(),
        py::arg("mode") = py::none(), py::arg("planar") = false, py::arg("fit") = true,
        py::arg("aspect") = "square", py::arg("background") = py::make_tuple(255, 255, 255),
        py::arg("dither") = true, py::arg("speed") = DefaultReductionSpeed,
        py::arg("standard_palette") = false, py::arg("frame") = py::none(),
        py::arg("tags") = py::none(),
        "convert(picture, *, colours=None, mode=None, planar=False, fit=True,\n"
        "        aspect=\"square\", background=(255, 255, 255), dither=True, speed=4,\n"
        "        standard_palette=False, frame=None, tags=None) -> bytes\n\n"
        "The bytes of a picture file (PNG, JPEG, GIF, BMP, ICO, WebP, TIFF, HEIC,\n"
        "AVIF, JPEG XL, PNM or PAM, at most 24 MiB) made into those of a KT9 file: the\n"
        "file kt9conv save --picture writes from that file with the same options,\n"
        "byte for byte. The keywords are from_rgb's, and frame (the frame or page\n"
        "taken, from 1, as kt9conv's --frame) and tags (as save takes them). The\n"
        "picture is decoded by kt9conv's own import modules. What cannot be done\n"
        "raises ValueError with kt9conv's reason.");
}

}  // namespace kt9::python
