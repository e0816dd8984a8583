// kt9._kt9: the host API for Python, a function for each of its calls.
//
// Pixels, palettes and cells are NumPy uint8 arrays. Arguments are checked and
// copied while the GIL is held; every kt9:: call then runs without it, so
// threads convert side by side (each call has a module record of its own).
// A file object is read by the library as it decodes, the GIL taken for
// each read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::optional arguments

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <kt9/display.hpp>
#include <kt9/kt9.hpp>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "buffers.hpp"
#include "convert_binding.hpp"
#include "kt9conv/commands.hpp"

namespace py = pybind11;
using kt9::python::copyBuffer;

namespace {

constexpr unsigned MaxBits = 8;
// Pixel indices are one byte, 0 to 255, so no pixel could reach an entry past the 256th. toPalette
// refuses a longer palette instead of cutting it.
constexpr std::size_t MaxPaletteEntries = 256;
constexpr std::size_t RgbChannels = 3;
constexpr std::size_t CellBytes = 2;  // character, attribute
constexpr int MaxChannelValue = 255;

// kt9.Error; the module object keeps it alive.
PyObject* errorType = nullptr;

const char* errorDoc =
    "A failure the kt9 library reports: a file that is not KT9, ends early, or\n"
    "holds what cannot be loaded; a picture or tags that cannot be saved.\n"
    "\n"
    "code is the library's error code, message its text; filename the file\n"
    "concerned, if any. What the file system reports, on reading or writing, is\n"
    "the matching OSError (FileNotFoundError, IsADirectoryError,\n"
    "PermissionError, ...) itself.";

// Raises the Python error for a failed kt9:: call: kt9.Error for the library's
// own codes, the OSError subclass of the errno for the system's.
[[noreturn]] void raiseError(const std::error_code& error, const py::object& filename) {
    // Everything here touches Python objects, so the GIL must be held: callers close the scope of
    // their gil_scoped_release before they come here.
    const std::string message = error.message();
    py::object exception;
    // Both categories are tested because std::make_error_code(std::errc), as FileObjectSink::write
    // uses it, gives the generic one, while errors taken from the operating system usually carry
    // the system one.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        // OSError(errno, text, filename) gives FileNotFoundError, PermissionError, ...
        exception = filename.is_none()
                        ? py::reinterpret_borrow<py::object>(PyExc_OSError)(error.value(), message)
                        : py::reinterpret_borrow<py::object>(PyExc_OSError)(error.value(), message,
                                                                            filename);
    } else {
        // With a filename the text reads "name: message", without one the message alone. It
        // becomes args[0], which the __str__ set up in PYBIND11_MODULE returns unchanged.
        const std::string text =
            filename.is_none() ? message : py::str(filename).cast<std::string>() + ": " + message;
        exception = py::reinterpret_borrow<py::object>(errorType)(text);
        // Set on the instance, these hide the class attributes code and message, which are None
        // for an Error that Python code makes itself.
        exception.attr("code") = error.value();
        exception.attr("message") = message;
        exception.attr("filename") = filename;
    }
    // The type is taken from the object because calling OSError may give a subclass: with ENOENT
    // the object is already a FileNotFoundError. error_already_set then picks up the pending error
    // and carries it as a C++ exception to the binding layer, which hands it back to Python.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// Turns a kt9:: result into a Python exception, or returns if the code is zero. It goes after the
// block that released the GIL, before any output of the call is used.
void check(const std::error_code& error, const py::object& filename) {
    if (error) raiseError(error, filename);
}

// What a caller names: a file (str or path-like), the bytes of one (any
// object with the buffer protocol), copied so no other thread can change them
// while the GIL is released, or a file object (anything with read), read from
// where it stands as the call decodes it.
struct Source {
    // toSource fills one of the three forms. Callers look at Path first, then callOnSource looks
    // at Reader; if neither is set, Bytes is the source, even when it is empty, so an empty bytes
    // object still reaches the library as a file of no bytes.
    std::optional<std::filesystem::path> Path;
    std::vector<std::uint8_t> Bytes;
    // A counted reference, so the file object outlives the call although FileObjectSource merely
    // refers to this member.
    py::object Reader = py::none();    // the file object
    // Stays None for bytes and for file objects without a usable name; raiseError then leaves the
    // name out of the exception.
    py::object Filename = py::none();  // for error messages: the name as given
};

std::string typeName(const py::handle& object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// Needs a str or an object with __fspath__, which callers establish with isPathLike.
std::filesystem::path toPath(const py::handle& object) {
    // os.fsencode takes str and path-likes, and gives back undecodable names
    // as the bytes they were.
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(object);
    return {std::string(encoded)};
}

// A bytes object is not path-like here, although Python's own open would take one as a name: in
// this module bytes are the contents of a file.
bool isPathLike(const py::handle& object) {
    return py::isinstance<py::str>(object) || py::hasattr(object, "__fspath__");
}

// The order of the tests decides for objects that fit more than one form. The buffer protocol
// comes first, so an mmap, which also has read, is taken through its buffer; a path comes next,
// and read is the last resort.
Source toSource(const py::object& object) {
    Source source;
    if (PyObject_CheckBuffer(object.ptr())) {
        source.Bytes = copyBuffer(object);
        return source;
    }
    if (!isPathLike(object)) {
        if (!py::hasattr(object, "read")) {
            throw py::type_error(
                "file must be a path (str or os.PathLike), bytes or a file object, not " +
                typeName(object));
        }
        source.Reader = object;
        // An open file's name, for messages.
        const py::object name = py::getattr(object, "name", py::none());
        // A file opened from a descriptor has an integer as its name. isPathLike drops that, so
        // messages show no name; a path object is turned into its plain str or bytes form.
        if (isPathLike(name)) source.Filename = py::module_::import("os").attr("fspath")(name);
        return source;
    }
    source.Path = toPath(object);
    source.Filename = py::module_::import("os").attr("fspath")(object);
    return source;
}

// A file object as the library reads it: read(n) asked for the pieces the
// library takes, each at once, with the GIL taken for it. What read raises
// is raised by the call.
class FileObjectSource final : public kt9::Source {
  public:
    explicit FileObjectSource(const py::object& reader) : reader(reader) {}

    // Called by the library while callOnSource has the GIL released. A short piece is passed on as
    // its size, and an empty one as 0. The error argument stays untouched because failures leave
    // as C++ exceptions, which unwind through the library call to the binding layer.
    std::size_t read(std::span<std::byte> into, std::error_code& /*error*/) override {
        // Declared first so that it is destroyed last: piece and data drop their Python references
        // on the way out, also when an exception is thrown, and that needs the GIL.
        const py::gil_scoped_acquire locked;
        const py::object piece = reader.attr("read")(into.size());
        // A file opened in text mode gives str, and a raw non-blocking one may give None. Both end
        // here, with the type named, before their memory is looked at.
        if (!PyBytes_Check(piece.ptr()) && !PyByteArray_Check(piece.ptr())) {
            throw py::type_error("read() of the file object gave " + typeName(piece) +
                                 ", not bytes: open the file in binary mode");
        }
        // bytes and bytearray are contiguous: copied straight from their buffer.
        const py::buffer_info data = py::reinterpret_borrow<py::buffer>(piece).request();
        const auto size = static_cast<std::size_t>(data.size);
        // The object is free to ignore the size it was asked for. If read(4096) gave 5000 bytes,
        // the copy below would run past the end of into, so the size is checked first.
        if (size > into.size()) {
            throw py::value_error("read(" + std::to_string(into.size()) +
                                  ") of the file object gave " + std::to_string(size) + " bytes");
        }
        std::memcpy(into.data(), data.ptr, size);
        return size;
    }

  private:
    // A plain C++ reference, so making and destroying this object leaves Python's reference count
    // alone. The object referred to must outlive it; in callOnSource that is source.Reader.
    const py::object& reader;
};

// A file object as the library writes to it: write() given the bytes until
// it has taken them all (a raw file may take fewer at once).
class FileObjectSink final : public kt9::Sink {
  public:
    explicit FileObjectSink(const py::object& writer) : writer(writer) {}

    // Offers what is left until nothing is. With 10 bytes and a writer that takes 4, the next call
    // is given the remaining 6. An exception from write leaves through the library as a C++
    // exception, and an empty span returns success without calling the writer.
    std::error_code write(std::span<const std::byte> bytes) override {
        const py::gil_scoped_acquire locked;
        const py::object write = writer.attr("write");
        while (!bytes.empty()) {
            // The memoryview is read-only and lies directly over the library's memory, without a
            // copy. The count that comes back is cut to the bytes offered, since subspan below
            // must not be asked to skip more than there are.
            const py::object taken = write(
                py::memoryview::from_memory(bytes.data(), static_cast<py::ssize_t>(bytes.size())));
            // Buffered and text-like writers give the count, or None for all of it.
            const std::size_t count =
                taken.is_none() ? bytes.size() : std::min(taken.cast<std::size_t>(), bytes.size());
            // A writer that takes nothing would be offered the same bytes forever, so zero counts
            // as an input/output error.
            if (count == 0) return std::make_error_code(std::errc::io_error);
            bytes = bytes.subspan(count);
        }
        return {};
    }

  private:
    // Refers to save's file argument, which outlives the sink; as with the source above, no
    // reference is counted.
    const py::object& writer;
};

// Runs call (a kt9:: call on bytes or on a source) without the GIL: on the
// source's bytes, or on its file object as the library reads it.
template <typename Call>
std::error_code callOnSource(Source& source, const Call& call) {
    // For sources without a Path; callers deal with that form themselves. Call is a generic
    // lambda, compiled once for a span and once for a FileObjectSource, which is why callers write
    // auto&& for its parameter.
    if (source.Reader.is_none()) {
        const py::gil_scoped_release unlocked;
        return call(std::span<const std::uint8_t>(source.Bytes));
    }
    FileObjectSource reader(source.Reader);
    // Declared after reader and so destroyed before it. If read throws, unwinding takes the GIL
    // back here before the exception reaches code that handles Python objects.
    const py::gil_scoped_release unlocked;
    return call(reader);
}

// A tag name as the library holds it: str names are Latin-1, a byte a character.
std::string toTagName(const py::handle& name) {
    if (py::isinstance<py::str>(name)) {
        PyObject* encoded = PyUnicode_AsLatin1String(name.ptr());
        if (encoded == nullptr) {
            // The failed encoding leaves a UnicodeEncodeError pending. It has to be cleared before
            // repr is called and a different exception is raised in its place.
            PyErr_Clear();
            throw py::value_error("tag name " + py::repr(name).cast<std::string>() +
                                  " has characters outside Latin-1");
        }
        // The encoder returns a new reference, which reinterpret_steal takes over and releases. An
        // é becomes the single byte 0xE9 here, where UTF-8 would make two bytes of it.
        return std::string(py::reinterpret_steal<py::bytes>(encoded));
    }
    if (py::isinstance<py::bytes>(name))
        return std::string(py::reinterpret_borrow<py::bytes>(name));
    throw py::type_error("a tag name must be str or bytes, not " + typeName(name));
}

// The inverse of toTagName for str. Latin-1 has a character for each byte value, so whatever bytes
// a name holds decode, and encode back to the same bytes when the tags are saved again.
py::str fromTagName(const std::string& name) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeLatin1(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
}

// Tags as a dict of name to bytes in file order; of repeated names the first,
// the one a reader finds.
py::dict toTagDict(const std::vector<kt9::Tag>& tags) {
    // A Python dict keeps the order of insertion, which is what carries the file's order of tags
    // through to the caller and back into save.
    py::dict result;
    for (const kt9::Tag& tag : tags) {
        const py::str name = fromTagName(tag.Name);
        if (result.contains(name)) continue;
        result[name] = py::bytes(reinterpret_cast<const char*>(tag.Data.data()), tag.Data.size());
    }
    return result;
}

// Gives the tags in the mapping's own order of iteration, and none for None. Names and data are
// copied, so the result can be used without the GIL. addConvert receives this function too, so a
// change here also reaches the calls it adds.
std::vector<kt9::Tag> toTags(const py::object& tags) {
    std::vector<kt9::Tag> result;
    if (tags.is_none()) return result;
    // Anything with keys will do, not just a dict. A list of pairs is refused here, since the loop
    // below looks up each item as a key.
    if (!py::isinstance<py::dict>(tags) && !py::hasattr(tags, "keys")) {
        throw py::type_error("tags must be a mapping of name to bytes, not " + typeName(tags));
    }
    for (const py::handle name : tags) {
        const py::object data = tags.attr("__getitem__")(name);
        // str has no buffer protocol, so text given as data is refused instead of being encoded in
        // some assumed way.
        if (!PyObject_CheckBuffer(data.ptr())) {
            throw py::type_error("the data of tag " + py::repr(name).cast<std::string>() +
                                 " must be bytes-like, not " + typeName(data));
        }
        // The str "ABCD" and the bytes b"ABCD" are two different keys in a dict but become the
        // same tag name; both are then kept, in order.
        result.push_back({toTagName(name), copyBuffer(data)});
    }
    return result;
}

// A uint8 array that owns the vector's storage, without a copy.
py::array_t<std::uint8_t> toArray(std::vector<std::uint8_t>&& data,
                                  std::vector<py::ssize_t> shape) {
    // The vector moves to the heap, where its storage stays put, and the capsule becomes the
    // array's base: the vector is deleted when the last array or view that uses it goes. Without a
    // base, array_t would copy the data. The product of shape must equal the vector's size.
    auto* owner = new std::vector<std::uint8_t>(std::move(data));
    const py::capsule release(
        owner, [](void* vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); });
    return py::array_t<std::uint8_t>(std::move(shape), owner->data(), release);
}

// Gives one row of R, G, B for each entry. An empty palette becomes an array of shape (0, 3), not
// None, and toPalette reads that back as no palette.
py::array_t<std::uint8_t> toPaletteArray(const std::vector<kt9::Rgb>& palette) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(palette.size() * RgbChannels);
    for (const kt9::Rgb& colour : palette)
        bytes.insert(bytes.end(), {colour.R, colour.G, colour.B});
    return toArray(std::move(bytes), {static_cast<py::ssize_t>(palette.size()),
                                      static_cast<py::ssize_t>(RgbChannels)});
}

// The cells are their bytes, character then attribute: the array owns them
// without a copy.
static_assert(sizeof(kt9::Cell) == CellBytes && offsetof(kt9::Cell, Character) == 0 &&
              offsetof(kt9::Cell, Attribute) == 1);

// Moves only Cells out of the picture; toPyPicture goes on to read the other fields. Height counts
// rows and Width columns, and Cells must hold their product. For 25 rows of 80 columns the array
// covers 4000 bytes, and row 1 begins at byte 160.
py::array_t<std::uint8_t> toCellArray(kt9::Picture&& picture) {
    auto* owner = new std::vector<kt9::Cell>(std::move(picture.Cells));
    const py::capsule release(
        owner, [](void* vector) { delete static_cast<std::vector<kt9::Cell>*>(vector); });
    return py::array_t<std::uint8_t>(
        {static_cast<py::ssize_t>(picture.Height), static_cast<py::ssize_t>(picture.Width),
         static_cast<py::ssize_t>(CellBytes)},
        reinterpret_cast<const std::uint8_t*>(owner->data()), release);
}

py::tuple toSizeTuple(const kt9::PhysicalSize& size) {
    return py::make_tuple(size.Horizontal, size.Vertical, size.Units);
}

// An integer array of values 0 to 255 as C-ordered uint8; what is wrong is
// said in terms of what (pixels, palette).
py::array_t<std::uint8_t> toByteArray(const py::object& object, const char* what) {
    // asarray takes nested lists as well as arrays, and hands an existing array back without a
    // copy.
    const py::array array = py::module_::import("numpy").attr("asarray")(object);
    // NumPy's kind letters: u is unsigned, i signed and b bool. Floating-point values are refused,
    // as the cast at the end would silently drop their fractions.
    const char kind = array.dtype().kind();
    if (kind != 'u' && kind != 'i' && kind != 'b') {
        throw py::type_error(std::string(what) + " must hold integers, not " +
                             py::str(array.dtype()).cast<std::string>());
    }
    // NumPy's min and max raise an error on an empty array, and a bool can be no more than 1, so
    // neither case is measured.
    if (array.size() > 0 && kind != 'b') {
        // The range has to be checked before the cast to uint8, which would wrap: 256 would become
        // 0 and -1 would become 255. When both ends are out of range, the message names the low
        // one.
        const auto low = array.attr("min")().cast<long long>();
        const auto high = array.attr("max")().cast<long long>();
        if (low < 0 || high > MaxChannelValue) {
            throw py::value_error(std::string(what) + " must be 0 to 255; found " +
                                  std::to_string(low < 0 ? low : high));
        }
    }
    // forcecast allows the narrowing from, say, int64. c_style makes the data contiguous, which
    // toVector and toPalette depend on: a slice such as pixels[:, ::2] is copied into a solid
    // block, while a fitting array may come back as the caller's own.
    return py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(array);
}

// Walks the data as one solid block, so the array must come from toByteArray. The copy lets the
// library read the pixels without the GIL while other threads may be changing the caller's array.
std::vector<std::uint8_t> toVector(const py::array_t<std::uint8_t>& array) {
    const std::uint8_t* data = array.data();
    return {data, data + array.size()};
}

std::vector<kt9::Rgb> toPalette(const py::object& object) {
    std::vector<kt9::Rgb> palette;
    if (object.is_none()) return palette;
    const py::array_t<std::uint8_t> array = toByteArray(object, "palette");
    // Comes before the test of the shape and gives the same result as None, so the (0, 3) palette
    // of a picture loaded without one can be handed straight back to save.
    if (array.size() == 0) return palette;
    // The number of dimensions is tested first because shape(1) throws an error of its own on a
    // one-dimensional array.
    if (array.ndim() != 2 || array.shape(1) != static_cast<py::ssize_t>(RgbChannels)) {
        throw py::value_error("palette must have the shape (n, 3), not " +
                              py::str(py::handle(array).attr("shape")).cast<std::string>());
    }
    if (static_cast<std::size_t>(array.shape(0)) > MaxPaletteEntries) {
        throw py::value_error("palette has " + std::to_string(array.shape(0)) +
                              " entries; at most 256");
    }
    // i counts rows while data moves on three bytes at a time; this relies on the C order that
    // toByteArray gives.
    const std::uint8_t* data = array.data();
    for (py::ssize_t i = 0; i < array.shape(0); ++i, data += RgbChannels)
        palette.push_back({data[0], data[1], data[2]});
    return palette;
}

// The smallest depth whose 2^bits indices reach count.
unsigned bitsFor(std::size_t count) {
    // Starting at 1 means a count of 0 or 1 still gets one bit. A count of 2 gives 1, 3 gives 2,
    // 16 gives 4 and 17 gives 5; the loop stops at 8 however large the count is.
    unsigned bits = 1;
    while (bits < MaxBits && (std::size_t{1} << bits) < count) ++bits;
    return bits;
}

// The facts of a graphics display mode; any other mode is refused.
kt9::DisplayModeInfo describeGraphicsMode(int mode) {
    // A negative mode is turned away before the cast, which would make a large unsigned number of
    // it.
    const std::optional<kt9::DisplayModeInfo> facts =
        mode < 0 ? std::nullopt : kt9::describeDisplayMode(static_cast<unsigned>(mode));
    if (!facts || facts->Text)
        throw py::value_error("mode must be a graphics mode, 4 to 15, not " + std::to_string(mode));
    return *facts;
}

// A mode decides the depth if there is one, then bits, then the picture itself. The picture's
// Pixels, Palette and Planar must already be filled in, since the checks and the default read
// them.
unsigned chooseBits(const std::optional<int>& bits, const std::optional<int>& mode,
                    const kt9::Picture& picture) {
    if (mode) {
        const kt9::DisplayModeInfo facts = describeGraphicsMode(*mode);
        const unsigned modeBits = facts.PixelBits;
        // With a mode, bits may be given only if it agrees. That also covers bits outside 1 to 8:
        // a negative value turns into a large unsigned one and does not match.
        if (bits && static_cast<unsigned>(*bits) != modeBits) {
            throw py::value_error("bits=" + std::to_string(*bits) + " but mode " +
                                  std::to_string(*mode) + " has " + std::to_string(modeBits));
        }
        if (picture.Planar && facts.Planes < 2) {
            throw py::value_error("planar=True but mode " + std::to_string(*mode) +
                                  " has no planes");
        }
        return modeBits;
    }
    if (bits) {
        if (*bits < 1 || *bits > static_cast<int>(MaxBits))
            throw py::value_error("bits must be 1 to 8, not " + std::to_string(*bits));
        return static_cast<unsigned>(*bits);
    }
    // max_element on an empty range returns its end, which must not be read, so a picture without
    // pixels counts as having 0 as its largest index.
    const std::uint8_t largest =
        picture.Pixels.empty() ? 0
                               : *std::max_element(picture.Pixels.begin(), picture.Pixels.end());
    // The sum is made in size_t, so index 255 gives 256 and not a wrapped 0. With a largest index
    // of 5, six values need 3 bits; a palette of 16 entries needs 4, and the result is 4.
    return std::max(bitsFor(std::size_t{largest} + 1), bitsFor(picture.Palette.size()));
}

// A palette shorter than the pixels' indices is a mistake, not a palette to
// fill with black; but a palette of 16 entries is whole in the files that
// store 16 whatever their depth, and a loaded one saves as it came.
void refuseIndicesPastPalette(const kt9::Picture& picture) {
    // Without a palette there is nothing to be past, so any index passes.
    if (picture.Palette.empty() || picture.Pixels.empty()) return;
    const std::size_t entries = picture.Palette.size();
    if (entries == kt9::SixteenPaletteEntries) return;
    const std::uint8_t largest = *std::max_element(picture.Pixels.begin(), picture.Pixels.end());
    // Indices count from 0: a palette of 4 entries covers 0 to 3, and index 4 is the first to be
    // refused.
    if (largest < entries) return;
    throw py::value_error("pixels hold index " + std::to_string(largest) + ", past the palette's " +
                          std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
                          ": give a colour for every index");
}

// Does all the reading of Python arguments for encode and save. The Picture it returns owns copies
// of everything, so the callers can release the GIL as soon as they have it.
kt9::Picture toPicture(const py::object& pixels, const py::object& palette,
                       const std::optional<int>& bits, bool planar, const py::object& tags,
                       const std::optional<int>& mode) {
    const py::array_t<std::uint8_t> array = toByteArray(pixels, "pixels");
    if (array.ndim() != 2)
        throw py::value_error("pixels must have 2 dimensions (height, width), not " +
                              std::to_string(array.ndim()));
    kt9::Picture picture;
    picture.Height = static_cast<unsigned>(array.shape(0));
    picture.Width = static_cast<unsigned>(array.shape(1));
    picture.Pixels = toVector(array);
    picture.Palette = toPalette(palette);
    // An empty palette array is marked NoPalette just as None is, so the two give the same file.
    picture.PaletteKind = picture.Palette.empty() ? kt9::NoPalette : kt9::PaletteByDepth;
    picture.Planar = planar;
    picture.Tags = toTags(tags);
    // Has to follow Pixels, Palette and Planar, which it reads. The palette check comes after it,
    // so a wrong mode or bits is reported before a palette that is too short.
    picture.Bits = chooseBits(bits, mode, picture);
    refuseIndicesPastPalette(picture);
    return picture;
}

// What load gives: the picture's fields as Python values.
struct PyPicture {
    // Palette, Tags and Size start as null handles, not None; toPyPicture and fromState both fill
    // them before Python sees the object. After toPyPicture, one of Pixels and Cells holds an
    // array and the other is None.
    unsigned Width = 0, Height = 0, Bits = 0;
    bool Planar = false, Text = false;
    std::uint8_t PaletteKind = 0;
    py::object Pixels = py::none(), Cells = py::none(), Palette, Tags, Size;
};

// Takes the picture apart: the large vector, Cells or Pixels, is moved into its array without a
// copy, while the palette and tags are copied into Python objects. Only the moved vector is spent,
// so the fields read afterwards still hold their values. The GIL must be held.
PyPicture toPyPicture(kt9::Picture&& picture) {
    PyPicture result;
    result.Width = picture.Width;
    result.Height = picture.Height;
    result.Bits = picture.Bits;
    result.Planar = picture.Planar;
    result.Text = picture.Text;
    result.PaletteKind = picture.PaletteKind;
    if (picture.Text) {
        result.Cells = toCellArray(std::move(picture));
    } else {
        // Lines come first, as in NumPy's usual (height, width), so pixels[y, x] is the pixel at
        // column x of line y.
        result.Pixels = toArray(std::move(picture.Pixels), {picture.Height, picture.Width});
    }
    result.Palette = toPaletteArray(picture.Palette);
    result.Tags = toTagDict(picture.Tags);
    result.Size = toSizeTuple(picture.Size);
    return result;
}

// What info gives: the header, palette and tags.
struct PyInfo {
    // The simple properties of Info read this directly. Palette, Tags and Size are converted once,
    // by info, so each access to them from Python gives the same object.
    kt9::HeaderInfo Header;
    py::object Palette, Tags, Size;
};

// Shared by load and toPng. The Python argument is resolved with the GIL held, the decoding runs
// without it, and the GIL is back before check may raise.
kt9::Picture loadPicture(const py::object& file, bool text) {
    Source source = toSource(file);
    kt9::Picture picture;
    std::error_code error;
    if (source.Path) {
        const py::gil_scoped_release unlocked;
        error = kt9::load(*source.Path, picture, {.Text = text});
    } else {
        // auto&& stands for either the span of bytes or the FileObjectSource, and the matching
        // overload of kt9::load is chosen for each when this is compiled.
        error = callOnSource(
            source, [&](auto&& bytes) { return kt9::load(bytes, picture, {.Text = text}); });
    }
    check(error, source.Filename);
    return picture;
}

PyPicture load(const py::object& file, bool text) {
    return toPyPicture(loadPicture(file, text));
}

// What show --png writes of the file load takes: the picture as an indexed
// PNG in the colours it is shown in.
py::bytes toPng(const py::object& file) {
    kt9::Picture picture = loadPicture(file, false);
    std::vector<std::uint8_t> png;
    std::string failure;
    bool encoded = false;
    {
        const py::gil_scoped_release unlocked;
        encoded = kt9::conv::encodeShownPng(picture, png, failure);
    }
    // encodeShownPng reports failure as a bool and a text, not as an error_code, so this becomes a
    // ValueError and does not go through check.
    if (!encoded) throw py::value_error(failure);
    return {reinterpret_cast<const char*>(png.data()), png.size()};
}

// A picture as pickle sends it (to a worker process and back): its fields,
// the arrays as NumPy pickles them.
py::tuple toState(const PyPicture& p) {
    // The order of these fields is the pickle's format. fromState reads them by position and
    // PictureStateFields counts them, so the three have to change together.
    return py::make_tuple(p.Width, p.Height, p.Bits, p.Planar, p.Text, p.PaletteKind, p.Pixels,
                          p.Cells, p.Palette, p.Tags, p.Size);
}

constexpr std::size_t PictureStateFields = 11;

PyPicture fromState(const py::tuple& state) {
    // Checked before any field is read, so a state with a different number of fields gets a clear
    // message instead of a failed index.
    if (state.size() != PictureStateFields)
        throw py::value_error("a pickled kt9.Picture has 11 fields, not " +
                              std::to_string(state.size()));
    PyPicture p;
    p.Width = state[0].cast<unsigned>();
    p.Height = state[1].cast<unsigned>();
    p.Bits = state[2].cast<unsigned>();
    p.Planar = state[3].cast<bool>();
    p.Text = state[4].cast<bool>();
    p.PaletteKind = state[5].cast<std::uint8_t>();
    p.Pixels = state[6];
    p.Cells = state[7];
    p.Palette = state[8];
    p.Tags = state[9];
    p.Size = state[10];
    return p;
}

PyInfo info(const py::object& file) {
    Source source = toSource(file);
    PyInfo result;
    std::error_code error;
    if (source.Path) {
        const py::gil_scoped_release unlocked;
        error = kt9::readInfo(*source.Path, result.Header);
    } else {
        error =
            callOnSource(source, [&](auto&& bytes) { return kt9::readInfo(bytes, result.Header); });
    }
    check(error, source.Filename);
    // Reached only if the header was read, and with the GIL held again, as these three calls make
    // Python objects.
    result.Palette = toPaletteArray(result.Header.Palette);
    result.Tags = toTagDict(result.Header.Tags);
    result.Size = toSizeTuple(result.Header.Size);
    return result;
}

// The path of a call that opens the file by its name itself.
std::filesystem::path toNamedPath(const py::object& file, const char* refusal) {
    // refusal is the first half of the message and differs by caller. Bytes are turned away here
    // although load takes them, because in this module they stand for contents and not for a name.
    if (!isPathLike(file)) throw py::type_error(std::string(refusal) + ", not " + typeName(file));
    return toPath(file);
}

py::bytes tag(const py::object& file, const py::object& name) {
    const std::filesystem::path path = toNamedPath(file, "tag reads a file: give its path");
    // The name is converted, and refused if need be, before the file is opened.
    const std::string tagName = toTagName(name);
    std::vector<std::uint8_t> data;
    std::error_code error;
    {
        const py::gil_scoped_release unlocked;
        error = kt9::readTag(path, tagName, data);
    }
    check(error, py::module_::import("os").attr("fspath")(file));
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

py::bytes encode(const py::object& pixels, const py::object& palette, std::optional<int> bits,
                 bool planar, const py::object& tags, std::optional<int> mode) {
    const kt9::Picture picture = toPicture(pixels, palette, bits, planar, tags, mode);
    std::vector<std::uint8_t> bytes;
    std::error_code error;
    {
        const py::gil_scoped_release unlocked;
        error = kt9::save(picture, bytes);
    }
    // No file is concerned, so the error carries None as its filename and its text has no name in
    // front.
    check(error, py::none());
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void save(const py::object& file, const py::object& pixels, const py::object& palette,
          std::optional<int> bits, bool planar, const py::object& tags, std::optional<int> mode) {
    // A path wins over write, and an object with the buffer protocol is not used as a writer even
    // if it has write, as an mmap does. Such objects, and bytes, fall through to toNamedPath,
    // whose TypeError points to encode.
    if (!isPathLike(file) && !PyObject_CheckBuffer(file.ptr()) && py::hasattr(file, "write")) {
        // Built before the sink is used, so wrong pixels, palette or tags raise an error before
        // the writer has been given a single byte.
        const kt9::Picture picture = toPicture(pixels, palette, bits, planar, tags, mode);
        FileObjectSink writer(file);
        std::error_code error;
        {
            const py::gil_scoped_release unlocked;
            error = kt9::save(writer, picture);
        }
        check(error, py::getattr(file, "name", py::none()));
        return;
    }
    // The kind of file is settled before the arrays are converted, so an unsuitable first argument
    // is reported ahead of any trouble with the pixels.
    const std::filesystem::path path = toNamedPath(
        file, "save writes a file: give its path or a file object (encode gives the bytes)");
    const kt9::Picture picture = toPicture(pixels, palette, bits, planar, tags, mode);
    std::error_code error;
    {
        const py::gil_scoped_release unlocked;
        error = kt9::save(path, picture);
    }
    check(error, py::module_::import("os").attr("fspath")(file));
}

py::array_t<std::uint8_t> standardPalette(int bits) {
    // Checked as a signed number, before the cast would turn a negative depth into a large one.
    if (bits < 1 || bits > static_cast<int>(MaxBits))
        throw py::value_error("bits must be 1 to 8, not " + std::to_string(bits));
    return toPaletteArray(kt9::standardPalette(static_cast<unsigned>(bits)));
}

// What display_colours gives: the colours of kt9::displayColours for the
// palette and depth of a loaded picture, or of a header read by info.
py::array_t<std::uint8_t> displayColours(unsigned bits, bool text, const py::object& palette) {
    // Carries just the depth, the text flag and the palette; Pixels stays empty. The palette comes
    // back from its NumPy form through toPalette, so a (0, 3) array is again an empty palette.
    kt9::Picture picture;
    picture.Bits = bits;
    picture.Text = text;
    picture.Palette = toPalette(palette);
    return toPaletteArray(kt9::displayColours(picture));
}

}  // namespace

PYBIND11_MODULE(_kt9, m) {
    m.doc() = "KT9 image files: load, save, info and tag (the kt9 package re-exports these).";

    // With OSError as the base, a caller's "except OSError" catches the library's own failures
    // along with those of the file system. The dict supplies class attributes, so code and message
    // exist even where raiseError did not set them.
    errorType = PyErr_NewExceptionWithDoc(
        "kt9.Error", errorDoc, PyExc_OSError,
        py::dict(py::arg("code") = py::none(), py::arg("message") = py::none()).ptr());
    if (errorType == nullptr) throw py::error_already_set();
    // Takes over the new reference that the call above returned and drops it at the end of this
    // function. The module's Error attribute holds one of its own, and errorType remains an
    // uncounted pointer to the same class.
    const auto error = py::reinterpret_steal<py::object>(errorType);
    // The text as given, "name: message": OSError's own would show the errno
    // and strerror this error does not have.
    py::setattr(error, "__str__",
                py::cpp_function(
                    [](const py::object& self) { return py::str(self.attr("args")[py::int_(0)]); },
                    py::is_method(error), py::name("__str__")));
    m.attr("Error") = error;

    // The two classes are registered ahead of the functions that use them, so that the signatures
    // pybind11 generates show their Python names. There is no constructor: a Picture comes from
    // load or from unpickling.
    py::class_<PyPicture>(m, "Picture",
                          "A loaded picture.\n"
                          "\n"
                          "pixels: (height, width) uint8 array of palette indices, each below\n"
                          "    2**bits; None for a text screen.\n"
                          "cells: for a text screen (load(..., text=True)), a (rows, columns, 2)\n"
                          "    uint8 array: [..., 0] the character (code page 437), [..., 1] its\n"
                          "    attribute; None otherwise.\n"
                          "palette: (n, 3) uint8 array of R, G, B as the file holds them; (0, 3)\n"
                          "    when the file has none (standard_palette(bits) then applies).\n"
                          "bits: bits of a pixel, 1 to 8 (of a planar picture, its planes).\n"
                          "planar: stored plane by plane.  palette_kind: the file's palette kind.\n"
                          "tags: dict of tag name (str, 4 Latin-1 characters) to data (bytes), in\n"
                          "    file order; of a repeated name the first, the one a reader finds.\n"
                          "width, height: pixels across and lines (columns and rows of a text\n"
                          "    screen).  physical_size: (horizontal, vertical, units) as stored.\n"
                          "text: True for a text screen.")
        .def_readonly("pixels", &PyPicture::Pixels)
        .def_readonly("cells", &PyPicture::Cells)
        .def_readonly("palette", &PyPicture::Palette)
        .def_readonly("bits", &PyPicture::Bits)
        .def_readonly("planar", &PyPicture::Planar)
        .def_readonly("palette_kind", &PyPicture::PaletteKind)
        .def_readonly("tags", &PyPicture::Tags)
        .def_readonly("width", &PyPicture::Width)
        .def_readonly("height", &PyPicture::Height)
        .def_readonly("physical_size", &PyPicture::Size)
        .def_readonly("text", &PyPicture::Text)
        .def(py::pickle(&toState, &fromState))
        .def("__repr__", [](const PyPicture& p) {
            // Gives, for example, "<kt9.Picture 640x480 4 planes>"; a text screen shows the word
            // text in place of its depth.
            return "<kt9.Picture " + std::to_string(p.Width) + "x" + std::to_string(p.Height) +
                   (p.Text ? " text"
                           : " " + std::to_string(p.Bits) + (p.Planar ? " planes" : " bits")) +
                   ">";
        });

    // height and file_lines are the same field under two names, whereas width and line_pixels are
    // separate fields of the header.
    py::class_<PyInfo>(m, "Info",
                       "What a header says, read without decoding the bitmap: the fixed header's\n"
                       "fields, the palette ((n, 3) uint8) and tags (as Picture.tags), and the\n"
                       "width and height load gives; default_mode is the display mode chosen\n"
                       "for the file when none is asked for.")
        .def_property_readonly("version", [](const PyInfo& i) { return i.Header.Version; })
        .def_property_readonly("head_size", [](const PyInfo& i) { return i.Header.HeadSize; })
        .def_property_readonly("pixel_bits", [](const PyInfo& i) { return i.Header.PixelBits; })
        .def_property_readonly("line_pixels", [](const PyInfo& i) { return i.Header.LinePixels; })
        .def_property_readonly("file_lines", [](const PyInfo& i) { return i.Header.FileLines; })
        .def_readonly("physical_size", &PyInfo::Size)
        .def_property_readonly("palette_type", [](const PyInfo& i) { return i.Header.PaletteType; })
        .def_property_readonly("palette_kind",
                               [](const PyInfo& i) { return i.Header.paletteKind(); })
        .def_property_readonly("planar", [](const PyInfo& i) { return i.Header.isPlanar(); })
        .def_property_readonly("bitmap_blocks",
                               [](const PyInfo& i) { return i.Header.BitmapBlocks; })
        .def_readonly("palette", &PyInfo::Palette)
        .def_readonly("tags", &PyInfo::Tags)
        .def_property_readonly("tag_area_truncated",
                               [](const PyInfo& i) { return i.Header.TagAreaTruncated; })
        .def_property_readonly("width", [](const PyInfo& i) { return i.Header.Width; })
        .def_property_readonly("height", [](const PyInfo& i) { return i.Header.FileLines; })
        .def_property_readonly("default_mode", [](const PyInfo& i) { return i.Header.DefaultMode; })
        .def("__repr__", [](const PyInfo& i) {
            return "<kt9.Info " + std::to_string(i.Header.Width) + "x" +
                   std::to_string(i.Header.FileLines) + " " + std::to_string(i.Header.PixelBits) +
                   " bits>";
        });

    m.def("load", &load, py::arg("file"), py::kw_only(), py::arg("text") = false,
          "load(file, *, text=False) -> Picture\n\n"
          "Loads a KT9 file, given as a path, as its bytes or as a file object open\n"
          "for reading in binary mode (read once from where it stands, in pieces of\n"
          "4 to 64 KiB as the picture decodes, no further past its end than its own\n"
          "size or 4 KiB). The file does not say whether it holds a text screen:\n"
          "text=True loads one, as cells.");
    m.def("info", &info, py::arg("file"),
          "info(file) -> Info\n\nThe header, palette and tags of a file (a path, its bytes or "
          "a file\nobject, as load takes them), without decoding the bitmap.");
    m.def("tag", &tag, py::arg("file"), py::arg("name"),
          "tag(path, name) -> bytes\n\nThe data of the first tag named name (str or bytes of 4).");
    m.def("save", &save, py::arg("file"), py::arg("pixels"), py::arg("palette") = py::none(),
          py::kw_only(), py::arg("bits") = py::none(), py::arg("planar") = false,
          py::arg("tags") = py::none(), py::arg("mode") = py::none(),
          "save(file, pixels, palette=None, *, bits=None, planar=False, tags=None, mode=None)\n\n"
          "Saves a picture: pixels a (height, width) array of indices 0 to 255, palette\n"
          "an (n, 3) array of R, G, B (n at most 256) or None for none: a colour for\n"
          "every index (16 entries are taken whole, the rest black), else ValueError\n"
          "names the highest index. The file is\n"
          "written whole to a temporary file and renamed over path, so no reader sees\n"
          "it half-written and a failure leaves what was there. A file object (anything\n"
          "with write) is given the bytes encode gives, until it has taken them all.\n\n"
          "bits: 1 to 8; by default the smallest depth that holds the largest index\n"
          "and the palette's entries. mode: a graphics display mode, 4 to 15, whose\n"
          "depth gives bits (planar=True only for the plane modes). planar: stored\n"
          "plane by plane, one plane for each bit. tags: a dict of name (4 Latin-1\n"
          "characters, or 4 bytes) to data (bytes), written in its order.");
    m.def("encode", &encode, py::arg("pixels"), py::arg("palette") = py::none(), py::kw_only(),
          py::arg("bits") = py::none(), py::arg("planar") = false, py::arg("tags") = py::none(),
          py::arg("mode") = py::none(),
          "encode(pixels, palette=None, *, bits=None, planar=False, tags=None, mode=None) -> "
          "bytes\n\n"
          "The bytes of the KT9 file save would write.");
    const char* displayColoursDoc =
        "display_colours(picture) -> (2**bits, 3) uint8 array\n\n"
        "The colours a picture (a Picture, or the Info of its header) is shown in:\n"
        "its palette, or the standard palette of its depth when it has none, always\n"
        "2**bits entries (missing ones black; 256 for a text screen or a depth above 8).";
    // Two overloads share this name, and pybind11 picks the one whose argument type matches. The
    // documentation is given with the first only, as pybind11 joins the texts of all overloads
    // into one.
    m.def(
        "display_colours",
        [](const PyPicture& picture) {
            return displayColours(picture.Bits, picture.Text, picture.Palette);
        },
        py::arg("picture"), displayColoursDoc);
    m.def(
        "display_colours",
        [](const PyInfo& info) {
            // A header does not say whether the file is a text screen, so the colours are those of
            // a graphics picture of its depth.
            return displayColours(info.Header.PixelBits, false, info.Palette);
        },
        py::arg("picture"));
    // Uses the same lookup as chooseBits, so a mode refused here is refused by save and encode
    // with the same message.
    m.def(
        "mode_bits", [](int mode) { return describeGraphicsMode(mode).PixelBits; }, py::arg("mode"),
        "mode_bits(mode) -> int\n\nThe bits of a pixel in a graphics display mode, 4 to 15: "
        "what save(...,\nmode=mode) stores, 2**bits colours at most.");
    m.attr("__version__") = KT9_VERSION;
    m.def("standard_palette", &standardPalette, py::arg("bits"),
          "standard_palette(bits) -> (n, 3) uint8 array\n\n"
          "The colours a file of that depth without a palette is shown in: black and\n"
          "white; black, cyan, magenta, white; the 16 colours of colour text screens\n"
          "(3 and 4 bits); a grey ramp of 256 (5 to 8 bits).");
    m.def("to_png", &toPng, py::arg("file"),
          "to_png(file) -> bytes\n\n"
          "The bytes of the PNG kt9conv show --png writes of a KT9 file (a path, its\n"
          "bytes or a file object, as load takes them): its pixels as indices into the\n"
          "colours they are shown in, byte for byte.");
    // Comes last, when load and Error are already on the module. toTags is handed over as a
    // pointer because it sits in this file's unnamed namespace, where other source files cannot
    // name it.
    kt9::python::addConvert(m, &toTags);
}
