// The ImageMagick coder module for KT9 files: convert, identify, mogrify and
// every binding on MagickCore read and write them through it.
//
// Reading hands the host API's picture over as a PseudoClass image whose
// colormap is the picture's display colours, with the header's facts and the
// tags as image properties. Writing makes an indexed picture of the image's
// own colours where the depth holds them, else of its colours reduced by the
// conversion library, and saves it through the host API; the depth and the
// plane layout come from -define kt9:bits, kt9:planar and kt9:mode, the tags
// from the image's kt9:tag:NAME properties.
#include <dlfcn.h>
#include <magick/MagickCore.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <kt9/convert.hpp>
#include <kt9/convert/pixels.hpp>
#include <kt9/imagefile/records.hpp>
#include <kt9/kt9.hpp>
#include <kt9/picture/display.hpp>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "imagemagick/blob.hpp"

namespace {

constexpr const char* FormatName = "KT9";
constexpr unsigned MaxBits = 8;
constexpr unsigned ByteMax = 255;
constexpr const char* TagProperty = "kt9:tag:";            // a tag of printable text
constexpr const char* BinaryTagProperty = "kt9:tag-hex:";  // any other tag, in hexadecimal
constexpr std::string_view HexDigits = "0123456789abcdef";
constexpr unsigned NibbleBits = 4;
constexpr unsigned NibbleMask = 0x0F;

// ---- Errors, as ImageMagick reports them: our cause, then the file.

ExceptionType severityOf(std::error_code code) {
    if (code == make_error_code(kt9::Error::PictureTooLarge)) return ResourceLimitError;
    if (code.category() == kt9::errorCategory() &&
        code.value() >= static_cast<int>(kt9::Error::NotKt9File)) {
        return CorruptImageError;
    }
    return FileOpenError;  // what the file system said
}

// The coder's two entries, by the names ImageMagick's own coders' have, for
// the place an error tells ("@ error/kt9.cpp/ReadKT9Image/67").
constexpr const char* Reading = "ReadKT9Image";
constexpr const char* Writing = "WriteKT9Image";

void throwCause(ExceptionInfo* exception, const char* entry, ExceptionType severity,
                const std::string& cause, const Image* image) {
    (void)ThrowMagickException(exception, __FILE__, entry, __LINE__, severity, cause.c_str(),
                               "`%s'", static_cast<const char*>(image->filename));
}

// ---- Reading

// ImageMagick's blob as the library's source: a file, a pipe, a blob in
// memory, read in the pieces the library asks for, no further than it needs.
// The first of them are kept for the header's facts.
class BlobSource final : public kt9::Source {
  public:
    explicit BlobSource(Image* image) : image(image) {}

    std::size_t read(std::span<std::byte> into, std::error_code& error) override {
        const ssize_t got =
            ReadBlob(image, into.size(), reinterpret_cast<unsigned char*>(into.data()));
        if (got < 0 ||
            (static_cast<std::size_t>(got) < into.size() && GetBlobError(image) != MagickFalse)) {
            error = std::make_error_code(std::errc::io_error);
            return 0;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(into.data());
        const std::size_t keep =
            std::min(static_cast<std::size_t>(got), HeadBytes - std::min(HeadBytes, head.size()));
        head.insert(head.end(), bytes, bytes + keep);
        return static_cast<std::size_t>(got);
    }

    // The file's first bytes: its header, tags and palette, and what followed.
    std::span<const std::uint8_t> firstBytes() const { return head; }

  private:
    // More than a header, its tags and its palette take: HeadSize is 16 bits.
    static constexpr std::size_t HeadBytes = std::size_t{80} << 10;
    Image* image;
    std::vector<std::uint8_t> head;
};

bool isPrintable(const std::vector<std::uint8_t>& data) {
    return std::all_of(data.begin(), data.end(),
                       [](std::uint8_t c) { return std::isprint(c) != 0; });
}

std::string hexText(const std::vector<std::uint8_t>& data) {
    std::string text;
    for (const std::uint8_t byte : data) {
        text += HexDigits[byte >> NibbleBits];
        text += HexDigits[byte & NibbleMask];
    }
    return text;
}

void setProperty(Image* image, const std::string& name, const std::string& value) {
    (void)SetImageProperty(image, name.c_str(), value.c_str());
}

// The header's facts and the tags, as identify -verbose lists them.
void setProperties(Image* image, const kt9::HeaderInfo& info) {
    setProperty(image, "kt9:version", std::to_string(info.Version));
    setProperty(image, "kt9:bits", std::to_string(info.PixelBits));
    setProperty(image, "kt9:planar", info.isPlanar() ? "true" : "false");
    setProperty(image, "kt9:palette-kind", std::to_string(info.paletteKind()));
    setProperty(image, "kt9:palette-entries", std::to_string(info.Palette.size()));
    setProperty(image, "kt9:blocks", std::to_string(info.BitmapBlocks));
    setProperty(image, "kt9:mode", std::to_string(info.DefaultMode));
    setProperty(image, "kt9:physical-size",
                std::to_string(info.Size.Horizontal) + "x" + std::to_string(info.Size.Vertical) +
                    ", units " + std::to_string(info.Size.Units));
    for (const kt9::Tag& tag : info.Tags) {
        if (isPrintable(tag.Data)) {
            setProperty(image, TagProperty + tag.Name, {tag.Data.begin(), tag.Data.end()});
        } else {
            setProperty(image, BinaryTagProperty + tag.Name, hexText(tag.Data));
        }
    }
}

// An 8-bit sample at the library's quantum depth: 0 to 0, 255 to QuantumRange.
Quantum quantumOf(std::uint8_t sample) {
    return static_cast<Quantum>(sample * (QuantumRange / ByteMax));
}

// The picture's indices and its display colours as the image's colormap.
bool setPixels(Image* image, const kt9::Picture& picture, ExceptionInfo* exception) {
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    if (AcquireImageColormap(image, colours.size()) == MagickFalse) {
        throwCause(exception, Reading, ResourceLimitError, "not enough memory for the colormap",
                   image);
        return false;
    }
    for (std::size_t i = 0; i < colours.size(); ++i) {
        image->colormap[i].red = quantumOf(colours[i].R);
        image->colormap[i].green = quantumOf(colours[i].G);
        image->colormap[i].blue = quantumOf(colours[i].B);
    }
    for (unsigned y = 0; y < picture.Height; ++y) {
        PixelPacket* q = QueueAuthenticPixels(image, 0, y, picture.Width, 1, exception);
        if (q == nullptr) return false;
        IndexPacket* indexes = GetAuthenticIndexQueue(image);
        const std::uint8_t* row = picture.Pixels.data() + std::size_t{y} * picture.Width;
        for (unsigned x = 0; x < picture.Width; ++x) {
            SetPixelIndex(indexes + x, row[x]);
            SetPixelRGBO(q + x, image->colormap + row[x]);
        }
        if (SyncAuthenticPixels(image, exception) == MagickFalse) return false;
    }
    return true;
}

// Fills image from the blob; false with the exception set when it cannot.
bool readInto(Image* image, const ImageInfo* imageInfo, ExceptionInfo* exception) {
    BlobSource source(image);
    kt9::Picture picture;
    if (const std::error_code code = kt9::load(source, picture)) {  // the library's pixel limit
        throwCause(exception, Reading, severityOf(code), code.message(), image);
        return false;
    }
    kt9::HeaderInfo info;
    if (const std::error_code code = kt9::readInfo(source.firstBytes(), info)) {
        throwCause(exception, Reading, severityOf(code), code.message(), image);
        return false;
    }
    if (picture.Width == 0 || picture.Height == 0) {  // whole, but no image holds it
        throwCause(exception, Reading, CoderError, "the KT9 picture has no pixels", image);
        return false;
    }
    image->depth = MaxBits;
    if (SetImageExtent(image, picture.Width, picture.Height) == MagickFalse) {
        InheritException(exception, &image->exception);
        return false;
    }
    setProperties(image, info);
    if (imageInfo->ping != MagickFalse) return true;  // the size and the facts are all it wants
    return setPixels(image, picture, exception);
}

Image* readKt9Image(const ImageInfo* imageInfo, ExceptionInfo* exception) {
    Image* image = AcquireImage(imageInfo);
    bool read = false;
    if (OpenBlob(imageInfo, image, ReadBinaryBlobMode, exception) != MagickFalse) {
        try {
            read = readInto(image, imageInfo, exception);
        } catch (const std::bad_alloc&) {
            throwCause(exception, Reading, ResourceLimitError,
                       "not enough memory to load the KT9 file", image);
        }
        (void)CloseBlob(image);
    }
    if (!read) return DestroyImageList(image);
    return GetFirstImageInList(image);
}

// ---- Writing

// What -define asks of the file.
struct WriteOptions {
    std::optional<unsigned> Bits;
    std::optional<unsigned> Mode;
    bool Planar = false;
};

// A define's number, where it is one; what it must be is told otherwise.
std::optional<unsigned> numberOption(const ImageInfo* imageInfo, const char* name, const char* what,
                                     std::string& error) {
    const char* text = GetImageOption(imageInfo, name);
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(*text)) || *end != '\0' || value > UINT_MAX) {
        error = std::string(name) + " must be " + what + ", not \"" + text + "\"";
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// The defines, checked against each other: a mode gives the depth, and a
// plane layout needs a mode of planes.
bool readOptions(const ImageInfo* imageInfo, WriteOptions& options, std::string& error) {
    constexpr const char* BitsWanted = "1 to 8";
    constexpr const char* ModeWanted = "a graphics mode, 4 to 15";
    options.Bits = numberOption(imageInfo, "kt9:bits", BitsWanted, error);
    options.Mode = numberOption(imageInfo, "kt9:mode", ModeWanted, error);
    const char* planar = GetImageOption(imageInfo, "kt9:planar");
    options.Planar = planar != nullptr && IsStringTrue(planar) != MagickFalse;
    if (!error.empty()) return false;
    if (options.Bits && (*options.Bits < 1 || *options.Bits > MaxBits)) {
        error = "kt9:bits must be " + std::string(BitsWanted) + ", not " +
                std::to_string(*options.Bits);
        return false;
    }
    if (options.Mode) {
        const std::optional<kt9::DisplayModeInfo> described =
            kt9::describeDisplayMode(*options.Mode);
        if (!described || described->Text) {
            error = "kt9:mode must be " + std::string(ModeWanted) + ", not " +
                    std::to_string(*options.Mode);
            return false;
        }
        const kt9::DisplayModeInfo& facts = *described;
        if (options.Bits && *options.Bits != facts.PixelBits) {
            error = "kt9:bits=" + std::to_string(*options.Bits) + " but mode " +
                    std::to_string(*options.Mode) + " has " + std::to_string(facts.PixelBits);
            return false;
        }
        if (options.Planar && facts.Planes < 2) {
            error = "kt9:planar=true but mode " + std::to_string(*options.Mode) + " has no planes";
            return false;
        }
        options.Bits = facts.PixelBits;
    }
    return true;
}

// The smallest depth whose 2^bits indices reach count.
unsigned bitsFor(std::size_t count) {
    unsigned bits = 1;
    while (bits < MaxBits && (std::size_t{1} << bits) < count) ++bits;
    return bits;
}

std::size_t coloursOf(unsigned bits) {
    return std::size_t{1} << bits;
}

// The image's pixels as 8-bit RGB, row by row, transparency laid on the
// image's background colour as the conversion library lays it.
bool rgbSamples(Image* image, std::vector<std::uint8_t>& rgb, std::string& error) {
    const unsigned width = static_cast<unsigned>(image->columns);
    const bool alpha = image->matte != MagickFalse;
    const unsigned channels = alpha ? kt9::RgbaChannels : kt9::RgbChannels;
    std::vector<std::uint8_t> row(std::size_t{width} * channels);
    const PixelPacket& back = image->background_color;
    const kt9::Rgb background{ScaleQuantumToChar(back.red), ScaleQuantumToChar(back.green),
                              ScaleQuantumToChar(back.blue)};
    rgb.resize(std::size_t{width} * image->rows * kt9::RgbChannels);
    for (std::size_t y = 0; y < image->rows; ++y) {
        const PixelPacket* p =
            GetVirtualPixels(image, 0, static_cast<ssize_t>(y), width, 1, &image->exception);
        if (p == nullptr) {
            error = "the image's pixels cannot be read";
            return false;
        }
        std::uint8_t* out = alpha ? row.data() : rgb.data() + y * width * kt9::RgbChannels;
        for (unsigned x = 0; x < width; ++x, out += channels) {
            out[0] = ScaleQuantumToChar(GetPixelRed(p + x));
            out[1] = ScaleQuantumToChar(GetPixelGreen(p + x));
            out[2] = ScaleQuantumToChar(GetPixelBlue(p + x));
            if (alpha) {
                out[3] =
                    static_cast<std::uint8_t>(ByteMax - ScaleQuantumToChar(GetPixelOpacity(p + x)));
            }
        }
        if (alpha) {
            kt9::detail::flattenRow(row.data(), width, channels, background,
                                    rgb.data() + y * width * kt9::RgbChannels);
        }
    }
    return true;
}

// The image's colormap and indices as they stand, where it has one that the
// depth holds and every index is in it.
bool takeColormap(Image* image, kt9::Picture& picture, std::optional<unsigned> bits) {
    if (image->storage_class != PseudoClass || image->matte != MagickFalse || image->colors == 0 ||
        image->colors > coloursOf(bits.value_or(MaxBits))) {
        return false;
    }
    picture.Pixels.resize(std::size_t{picture.Width} * picture.Height);
    for (unsigned y = 0; y < picture.Height; ++y) {
        if (GetVirtualPixels(image, 0, y, picture.Width, 1, &image->exception) == nullptr)
            return false;
        const IndexPacket* indexes = GetVirtualIndexQueue(image);
        for (unsigned x = 0; x < picture.Width; ++x) {
            const std::size_t index = GetPixelIndex(indexes + x);
            if (index >= image->colors) return false;
            picture.Pixels[std::size_t{y} * picture.Width + x] = static_cast<std::uint8_t>(index);
        }
    }
    picture.Palette.clear();
    for (std::size_t i = 0; i < image->colors; ++i) {
        const PixelPacket& entry = image->colormap[i];
        picture.Palette.push_back({ScaleQuantumToChar(entry.red), ScaleQuantumToChar(entry.green),
                                   ScaleQuantumToChar(entry.blue)});
    }
    picture.Bits = bits.value_or(bitsFor(image->colors));
    return true;
}

// libimagequant reduces colours on the OpenMP threads of ImageMagick's own
// runtime, whose threads spin while they wait: on the 15 cores of the
// machine this was measured on, convert of a 200x150 photo to KT9 took
// 360 ms (2.6 s of processor time), 64 ms with the reduction on one thread,
// whose result is the same. The runtime is the process's, found by name as
// ImageMagick linked it; while the reduction runs, this thread's parallel
// regions take one thread.
class OneReductionThread {
  public:
    OneReductionThread() {
        if (set != nullptr && get != nullptr) {
            before = get();
            set(1);
        }
    }
    ~OneReductionThread() {
        if (before > 0) set(before);
    }
    OneReductionThread(const OneReductionThread&) = delete;
    OneReductionThread& operator=(const OneReductionThread&) = delete;

  private:
    using SetThreads = void (*)(int);
    using GetThreads = int (*)();
    SetThreads set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    GetThreads get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
    int before = 0;
};

// The image's colours exactly where the depth holds them (in the order they
// first appear, each pixel an index of them), else reduced with the
// conversion library as kt9conv reduces them, to as many as the depth asked
// holds; the library then plans the mode and the size, as for kt9conv.
bool convertColours(Image* image, const WriteOptions& options, kt9::Picture& picture,
                    std::string& error) {
    std::vector<std::uint8_t> rgb;
    if (!rgbSamples(image, rgb, error)) return false;
    const kt9::RgbImage samples{picture.Width, picture.Height, kt9::RgbChannels, rgb, 0};
    kt9::Picture exact;
    const unsigned colours = kt9::countColours(samples, &exact);
    if (colours <= coloursOf(options.Bits.value_or(MaxBits))) {
        picture.Pixels = std::move(exact.Pixels);
        picture.Palette = std::move(exact.Palette);
        picture.Bits = options.Bits.value_or(bitsFor(colours));
        return true;
    }
    kt9::ConvertOptions convertOptions;
    convertOptions.Mode = options.Mode;
    convertOptions.Planar = options.Planar;
    if (options.Bits) convertOptions.Colours = static_cast<unsigned>(coloursOf(*options.Bits));
    kt9::ConvertReport report;
    const OneReductionThread oneThread;
    if (const std::error_code code = kt9::convert(samples, convertOptions, picture, &report)) {
        error = report.Why.empty() ? code.message() : report.Why;
        return false;
    }
    if (options.Bits) picture.Bits = *options.Bits;  // the depth asked, which holds its colours
    return true;
}

// The data of a tag property: its text, or the bytes its hexadecimal names.
bool tagData(std::string_view value, bool hex, std::vector<std::uint8_t>& data) {
    if (!hex) {
        data.assign(value.begin(), value.end());
        return true;
    }
    if (value.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const std::size_t high = HexDigits.find(static_cast<char>(std::tolower(value[i])));
        const std::size_t low = HexDigits.find(static_cast<char>(std::tolower(value[i + 1])));
        if (high == std::string_view::npos || low == std::string_view::npos) return false;
        data.push_back(static_cast<std::uint8_t>((high << NibbleBits) | low));
    }
    return true;
}

// The tags from the image's kt9:tag:NAME and kt9:tag-hex:NAME properties, in
// the order of their names: the image keeps no other.
bool collectTags(Image* image, std::vector<kt9::Tag>& tags, std::string& error) {
    ResetImagePropertyIterator(image);
    for (const char* name = GetNextImageProperty(image); name != nullptr;
         name = GetNextImageProperty(image)) {
        const std::string_view key(name);
        const bool hex = key.starts_with(BinaryTagProperty);
        if (!hex && !key.starts_with(TagProperty)) continue;
        kt9::Tag tag;
        tag.Name = key.substr(std::strlen(hex ? BinaryTagProperty : TagProperty));
        const char* value = GetImageProperty(image, name);
        if (!tagData(value == nullptr ? "" : value, hex, tag.Data)) {
            error = std::string(name) + " is not hexadecimal bytes";
            return false;
        }
        tags.push_back(std::move(tag));
    }
    std::sort(tags.begin(), tags.end(),
              [](const kt9::Tag& a, const kt9::Tag& b) { return a.Name < b.Name; });
    return true;
}

// The picture of the image: its colormap or its colours exactly, at the
// depth asked or the fewest bits that hold them, or its colours reduced.
bool makePicture(Image* image, const WriteOptions& options, kt9::Picture& picture,
                 std::string& error) {
    if (image->colorspace != sRGBColorspace &&
        TransformImageColorspace(image, sRGBColorspace) == MagickFalse) {
        error = "the image cannot be turned into sRGB";
        return false;
    }
    picture.Width = static_cast<unsigned>(image->columns);
    picture.Height = static_cast<unsigned>(image->rows);
    picture.Planar = options.Planar;
    picture.PaletteKind = kt9::PaletteByDepth;
    if (!takeColormap(image, picture, options.Bits) &&
        !convertColours(image, options, picture, error)) {
        return false;
    }
    return collectTags(image, picture.Tags, error);
}

std::string saveBytes(const ImageInfo* imageInfo, Image* image, std::vector<std::uint8_t>& bytes) {
    WriteOptions options;
    std::string error;
    kt9::Picture picture;
    if (!readOptions(imageInfo, options, error) || !makePicture(image, options, picture, error))
        return error;
    if (const std::error_code code = kt9::save(picture, bytes)) return code.message();
    return {};
}

MagickBooleanType writeKt9Image(const ImageInfo* imageInfo, Image* image) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    try {
        error = saveBytes(imageInfo, image, bytes);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to save the KT9 file";
    }
    if (!error.empty()) {
        throwCause(&image->exception, Writing, CoderError, error, image);
        return MagickFalse;
    }
    if (OpenBlob(imageInfo, image, WriteBinaryBlobMode, &image->exception) == MagickFalse)
        return MagickFalse;
    const ssize_t written = WriteBlob(image, bytes.size(), bytes.data());
    // What CloseBlob returns differs between MagickCore's versions: the blob
    // keeps whether a write or the close failed.
    (void)CloseBlob(image);
    if (written != static_cast<ssize_t>(bytes.size()) || GetBlobError(image) != MagickFalse) {
        throwCause(&image->exception, Writing, FileOpenError,
                   "the KT9 file could not be written whole", image);
        return MagickFalse;
    }
    return MagickTrue;
}

// ---- Recognition by the first bytes

MagickBooleanType isKt9(const unsigned char* magick, const size_t length) {
    const auto& signature = kt9::Signature;
    return length >= signature.size() && std::equal(signature.begin(), signature.end(), magick)
               ? MagickTrue
               : MagickFalse;
}

}  // namespace

extern "C" {

ModuleExport size_t RegisterKT9Image() {
    MagickInfo* entry = SetMagickInfo(FormatName);
    entry->decoder = readKt9Image;
    entry->encoder = writeKt9Image;
    entry->magick = isKt9;
    entry->adjoin = MagickFalse;  // one picture a file
    entry->description = ConstantString("KT9 image");
    entry->mime_type = ConstantString("image/x-kt9");
    entry->magick_module = ConstantString(FormatName);
    (void)RegisterMagickInfo(entry);
    return MagickImageCoderSignature;
}

ModuleExport void UnregisterKT9Image() {
    (void)UnregisterMagickInfo(FormatName);
}

}  // extern "C"
