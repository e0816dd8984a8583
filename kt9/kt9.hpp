// The kt9 host API: KT9 files to pictures and back.
//
//     kt9::Picture picture;
//     if (std::error_code error = kt9::load("in.kt9", picture)) { /* error.message() */ }
//     picture.Tags.push_back({"AUTH", {'m', 'e'}});
//     if (std::error_code error = kt9::save("out.kt9", picture)) { /* ... */ }
//
// Every call works on a module record from the heap, never the caller's stack
// (a thread of a 64 KiB stack may call): its own, fresh from the start and
// gone at the end, or that of a kt9::Context the host keeps and hands in.
// Calls on several threads, each with its own context or none, run at once
// and never meet. Files are closed on every path. Errors are
// std::error_code: the library's own codes in kt9::errorCategory() (their
// messages are the module's texts), and what the file system says as the
// system's own errno codes in std::system_category() (a folder given as a
// file is is_a_directory, a file the process may not read
// permission_denied, ...). Calls throw nothing but std::bad_alloc, when
// memory runs out, and what a host's Source or Sink throws.
//
// Untrusted input: any byte sequence gives a picture or an error, never a
// crash; what a header claims is checked against LoadOptions::MaxPixels before
// anything is allocated for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <kt9/limits.hpp>
#include <kt9/version.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kt9 {

// The version of the library the program runs with, "MAJOR.MINOR.PATCH";
// KT9_VERSION_MAJOR, _MINOR and _PATCH are the version of these headers.
std::string_view version();

// The library's own error codes, in errorCategory(). Each compares equal to
// the std::errc condition of the same meaning where there is one (a
// description no file can hold to invalid_argument, a memory area full to
// no_buffer_space, ...); the others only to themselves. The codes below 256
// are the module's platform codes, which its own programs (kt9dump) report;
// the calls below give the system's codes in their place.
enum class Error : int {
    FileNotFound = 2,  // the platform's codes, as its file services report them
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    InvalidHandle = 6,
    GeneralFailure = 31,  // an input/output failure the codes above do not name
    DiskFull = 39,
    NotKt9File = 256,  // the image module's own
    FileEndsEarly = 257,
    LineTooLong = 258,
    BadDisplayMode = 259,
    LineLengthNotWritable = 260,
    NoLinesNotWritable = 261,
    TextLineNotWritable = 262,
    NoPlanesNotWritable = 263,
    PaletteNotWritable = 264,
    FieldOverflow = 265,
    NewTagShort = 266,
    MemoryAreaFull = 267,
    TooLargeForDisplay = 268,
    PictureTooLarge = 269,  // the host API's own
    UnsupportedDepth = 270,
    PixelsNotPicture = 271,
    TagAreaTooLong = 272,
    RepeatedTagName = 273,
    BadTagName = 274,
    TagNotFound = 275,
    PlanarWidthNotWritable = 276,
    BlockWorkTooLarge = 277,
    PartByteLineNotWritable = 278,
};

// The category of the library's codes; its messages are the module's texts.
const std::error_category& errorCategory();
std::error_code make_error_code(Error code);
// The same from a code's number.
std::error_code makeError(std::uint16_t code);

struct Rgb {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const Rgb&) const = default;
};

// One cell of a text screen.
struct Cell {
    std::uint8_t Character = 0;
    std::uint8_t Attribute = 0;
    bool operator==(const Cell&) const = default;
};

// An application tag: a name of exactly 4 bytes and its data.
struct Tag {
    std::string Name;
    std::vector<std::uint8_t> Data;
    bool operator==(const Tag&) const = default;
};

// The header's physical size fields, carried as they stand.
struct PhysicalSize {
    std::uint16_t Horizontal = 0;
    std::uint16_t Vertical = 0;
    std::uint8_t Units = 0;
    bool operator==(const PhysicalSize&) const = default;
};

inline constexpr std::uint8_t NoPalette = 0;       // palette kinds 0 and 3 to 15
inline constexpr std::uint8_t SixteenColours = 1;  // 16 entries; LinePixels counts bytes
inline constexpr std::uint8_t PaletteByDepth = 2;  // 2^Bits entries

// A picture: one palette index per pixel, row by row, top row first. A text
// screen holds Cells instead of Pixels.
struct Picture {
    unsigned Width = 0;   // pixels across; columns of a text screen
    unsigned Height = 0;  // lines; rows of a text screen
    unsigned Bits = 8;    // bits of a pixel, 1 to 8; for a planar picture its planes
    bool Planar = false;  // stored plane by plane
    std::uint8_t PaletteKind = PaletteByDepth;
    std::vector<std::uint8_t> Pixels;  // Width x Height indices, each below 2^Bits
    std::vector<Rgb> Palette;          // the file's palette; empty when it has none
    std::vector<Tag> Tags;             // in file order
    PhysicalSize Size;
    bool Text = false;        // a text screen: Cells, not Pixels
    std::vector<Cell> Cells;  // Width x Height cells, row by row

    // Whether the picture's kind stores a palette (kinds 1 and 2); without
    // one it is shown in the standard palette of its depth (displayColours).
    bool hasPalette() const {
        return PaletteKind == SixteenColours || PaletteKind == PaletteByDepth;
    }
};

// What a header says, read without decoding the bitmap.
struct HeaderInfo {
    unsigned Version = 0;
    unsigned HeadSize = 0;
    unsigned PixelBits = 0;
    unsigned LinePixels = 0;
    unsigned FileLines = 0;  // also the lines of the picture load gives
    PhysicalSize Size;
    std::uint8_t PaletteType = 0;   // the byte as stored: see paletteKind and isPlanar
    unsigned BitmapBlocks = 0;      // the BitmapBlks field; non-zero: a list of blocks
    std::vector<Rgb> Palette;       // the entries the file holds (at most 256)
    std::vector<Tag> Tags;          // the tags a reader finds, in file order
    bool TagAreaTruncated = false;  // the tag area is longer than a reader holds
    unsigned Width = 0;             // pixels across the picture load gives
    std::uint8_t DefaultMode = 0;   // the display mode show takes when none is asked for

    // PaletteType holds the palette kind in its low four bits and the planar
    // flag in its top bit; the bits between are kept as stored, unread.
    static constexpr std::uint8_t KindMask = 0x0F;
    static constexpr std::uint8_t PlanarFlag = 0x80;

    // The palette kind, as Picture::PaletteKind holds it.
    std::uint8_t paletteKind() const { return PaletteType & KindMask; }
    // Whether the bitmap is stored plane by plane.
    bool isPlanar() const { return (PaletteType & PlanarFlag) != 0; }
};

// Pictures above this many pixels (16 Mi) are refused before any allocation,
// so that a load of any file stays within 64 MiB: the one limit of the
// library and of every program over it. A caller may raise it (MaxPixels).
inline constexpr std::size_t DefaultMaxPixels = std::size_t{1} << 24;

struct LoadOptions {
    // The file does not say whether it holds a text screen: a caller who knows
    // asks for one here, and gets Cells.
    bool Text = false;
    std::size_t MaxPixels = DefaultMaxPixels;
};

// A file's bytes that the host reads for the library, as they arrive: a
// file object, a pipe, a socket. The library reads in order and once, in
// pieces of at least 4 KiB and at most 64 KiB, each no larger than all it
// has read before: what it reads past the end of a file is at most the
// file's own size (or 4 KiB).
class Source {
  public:
    virtual ~Source() = default;
    // Fills the front of into, waiting for bytes where none have come yet;
    // gives how many it put there, 0 only at the end. A failure sets error,
    // which the library's call then gives; an exception is thrown again by
    // the call, once its files are closed.
    virtual std::size_t read(std::span<std::byte> into, std::error_code& error) = 0;

  protected:
    Source() = default;
    Source(const Source&) = default;
    Source& operator=(const Source&) = default;
};

// Where the host takes a saved file's bytes: a file object, a pipe, a socket.
class Sink {
  public:
    virtual ~Sink() = default;
    // Takes all of bytes, or fails.
    virtual std::error_code write(std::span<const std::byte> bytes) = 0;

  protected:
    Sink() = default;
    Sink(const Sink&) = default;
    Sink& operator=(const Sink&) = default;
};

// Loads a picture. Every image the format holds converts, whatever display
// would fit it; a block list becomes one picture of LinePixels x FileLines
// with each block at its place. Fails with the file system's code, the
// source's, or the library's: not a KT9 file, file ends early, line too
// long, picture too large (above MaxPixels), unsupported depth (packed pixels
// above 8 bits).
[[nodiscard]] std::error_code load(const std::filesystem::path& path, Picture& picture,
                                   const LoadOptions& options = {});
[[nodiscard]] std::error_code load(std::span<const std::uint8_t> bytes, Picture& picture,
                                   const LoadOptions& options = {});
[[nodiscard]] std::error_code load(Source& source, Picture& picture,
                                   const LoadOptions& options = {});

// Where loadLines hands a picture's rows, for a caller that keeps less than
// the whole picture (a viewer's thumbnail).
class LineSink {
  public:
    virtual ~LineSink() = default;
    // The picture's fields, its Pixels empty, before any row.
    virtual void beginPicture(const Picture& picture) = 0;
    // The next row's Width indices, rows top first.
    virtual void takeRow(std::span<const std::uint8_t> indices) = 0;
};

// Loads a graphics picture as load does, row by row into sink: a packed
// bitmap a stored line at a time, a planar one or a block list (whose rows
// are whole only at its end) a band of rows at a time, the bitmap walked
// again for each band. Fails as load does; rows handed over before a failure
// are not taken back.
[[nodiscard]] std::error_code loadLines(std::span<const std::uint8_t> bytes, LineSink& sink,
                                        std::size_t maxPixels = DefaultMaxPixels);

// Reads the header, palette and tags without decoding the bitmap. From a
// source it reads no further than the palette's end and a piece beyond.
[[nodiscard]] std::error_code readInfo(const std::filesystem::path& path, HeaderInfo& info);
[[nodiscard]] std::error_code readInfo(std::span<const std::uint8_t> bytes, HeaderInfo& info);
[[nodiscard]] std::error_code readInfo(Source& source, HeaderInfo& info);

// The data of the first tag named name; fails with "tag not found".
[[nodiscard]] std::error_code readTag(const std::filesystem::path& path, std::string_view name,
                                      std::vector<std::uint8_t>& data);

// Saves a picture as KT9 bytes, or to a file: through a temporary file in the
// same folder, flushed to disk and renamed over the target only when whole, so
// no reader ever sees it half-written; an existing target keeps its
// permission bits (a hard link to it keeps the old bytes) and is locked
// against another program's edit meanwhile (flock), a symlink is followed
// unless it names nothing or another user planted it in a sticky folder
// writable by all, and a target that is not a regular file (a device, a
// FIFO) is written in place. Refused before anything is
// written: a picture whose fields do not fit the format (which field is
// named), pixels not Width x Height or an index above the depth, a palette
// larger than the kind holds, tags a reader could not find again (more than
// 2048 bytes of them, a repeated name, a name not of 4 bytes).
//
// Where the rename fails (an immutable target), the temporary file is
// removed and the failure given. The file system's failures are its own
// codes, in std::system_category().
[[nodiscard]] std::error_code save(const std::filesystem::path& path, const Picture& picture);
[[nodiscard]] std::error_code save(const Picture& picture, std::vector<std::uint8_t>& bytes);
[[nodiscard]] std::error_code save(Sink& sink, const Picture& picture);

namespace detail {
struct ContextRecord;
}

// A module record the host keeps and hands to its calls, one call at a time,
// as many as it likes: the buffers the calls take (a file's read cache)
// grow to what they read and are kept for the next, so a host that converts
// many files on a thread takes them once. The calls are those above, alike
// in all but the record they work on. A context moved from may only be
// assigned to or destroyed.
class Context {
  public:
    Context();
    ~Context();
    Context(Context&&) noexcept;
    Context& operator=(Context&&) noexcept;

    [[nodiscard]] std::error_code load(const std::filesystem::path& path, Picture& picture,
                                       const LoadOptions& options = {});
    [[nodiscard]] std::error_code load(std::span<const std::uint8_t> bytes, Picture& picture,
                                       const LoadOptions& options = {});
    [[nodiscard]] std::error_code load(Source& source, Picture& picture,
                                       const LoadOptions& options = {});
    [[nodiscard]] std::error_code readInfo(const std::filesystem::path& path, HeaderInfo& info);
    [[nodiscard]] std::error_code readInfo(std::span<const std::uint8_t> bytes, HeaderInfo& info);
    [[nodiscard]] std::error_code readInfo(Source& source, HeaderInfo& info);
    [[nodiscard]] std::error_code save(const std::filesystem::path& path, const Picture& picture);
    [[nodiscard]] std::error_code save(const Picture& picture, std::vector<std::uint8_t>& bytes);
    [[nodiscard]] std::error_code save(Sink& sink, const Picture& picture);

  private:
    std::unique_ptr<detail::ContextRecord> record;
};

// The file's bytes with its tags replaced by tags, in that order: the header
// fields, palette and bitmap section copied byte for byte, nothing decoded.
// Refused as save refuses tags a reader could not find again, and for bytes
// that are not a KT9 file.
[[nodiscard]] std::error_code retag(std::span<const std::uint8_t> file,
                                    const std::vector<Tag>& tags, std::vector<std::uint8_t>& out);

// The palette of the standard display for a depth, for files without one:
// 1 bit black and white; 2 bits black, cyan, magenta, white; 3 and 4 bits the
// 16 colours of colour text screens; 5 to 8 bits a grey ramp of 256.
std::vector<Rgb> standardPalette(unsigned bits);

// The colours to show a picture with: its own palette, or the standard one of
// its depth when it has none, always 2^Bits entries (missing ones black).
std::vector<Rgb> displayColours(const Picture& picture);

// ---- The display path: a picture through one of the sixteen display modes.

class EmulatedDisplay;  // <kt9/display.hpp>

// Where an image lies on a display: its mode, stride, and what it covers.
struct DisplayLayout {
    std::uint8_t Mode = 0;
    std::uint16_t Stride = 0;
    unsigned DisplayBytes = 0;  // display bytes of one image line (in one plane)
    unsigned Width = 0;         // pixels across (cells in a text mode)
    unsigned Lines = 0;
    std::string Why;  // when the image does not fit the display: why, in words
};

struct DisplayOptions {
    std::optional<unsigned> Mode = std::nullopt;  // 0 to 15; none: the default mode for the header
    std::optional<unsigned> Stride = std::nullopt;  // none: the display bytes of one image line
};

// Shows a file on display as the module does, in the mode and stride asked
// for or chosen, and reads the image back through the mode's layout into
// shown: Layout.Width x Layout.Lines pixels of the mode's depth with the
// file's palette, or the cells of a text mode. Fails with "image too large for
// the 64 KiB display" where it does not fit, and as load does.
[[nodiscard]] std::error_code show(const std::filesystem::path& path, EmulatedDisplay& display,
                                   const DisplayOptions& options, DisplayLayout& layout,
                                   Picture& shown);
[[nodiscard]] std::error_code show(std::span<const std::uint8_t> bytes, EmulatedDisplay& display,
                                   const DisplayOptions& options, DisplayLayout& layout,
                                   Picture& shown);

// Display memory described by exactly the header fields given, as the
// module's saver writes it: planes 0 to 3 of display in mode and stride. The
// first tag goes first, the others follow in order. Refused where the image
// does not fit the display, besides what the saver refuses.
struct DisplayImage {
    std::uint8_t Mode = 0;
    std::uint16_t Stride = 0;
    std::uint8_t PixelBits = 0;
    std::uint16_t LinePixels = 0;
    std::uint16_t FileLines = 0;
    std::uint8_t PaletteType = 0;
    std::vector<std::uint8_t> PaletteData;  // at most 768 bytes, zero-filled behind
    PhysicalSize Size;
    std::vector<Tag> Tags;
};
[[nodiscard]] std::error_code saveDisplay(const std::filesystem::path& path,
                                          EmulatedDisplay& display, const DisplayImage& image);
[[nodiscard]] std::error_code saveDisplay(EmulatedDisplay& display, const DisplayImage& image,
                                          std::vector<std::uint8_t>& bytes);

}  // namespace kt9

template <>
struct std::is_error_code_enum<kt9::Error> : std::true_type {};
