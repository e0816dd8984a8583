// The import of small PNGs and JPEGs that are saved at their own size:
// decoded by libpng and libjpeg, the libraries libvips decodes them with, in
// the same way, laid on the background and made into colours as the libvips
// module does both. Built as kt9conv-import-fast.so, which loads a handful
// of libraries where the libvips module loads a hundred. Every other picture
// it declines, for the libvips module: one that needs a resample, a colour
// profile, an orientation, another frame or format, or the bounded paths of
// large, interlaced or progressive pictures.
#include <cstdio>
// jpeglib.h takes FILE from <cstdio>, which it does not include.
#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <kt9/convert.hpp>
#include <kt9/picture/file_io.hpp>
#include <string_view>

#include "kt9/convert/pixels.hpp"
#include "kt9conv/import_entry.hpp"
#include "kt9conv/picture_colours.hpp"

namespace kt9::conv {
namespace {

// Files larger than this are declined unread: they do not hold a small picture.
constexpr std::size_t MaxFileBytes = std::size_t{8} << 20;

// A picture decoded whole, as the libvips module keeps it: 8-bit RGB, upright.
struct Decoded {
    const char* Format = nullptr;
    RgbPicture Rgb;
    bool Grey = false;  // Rgb holds grey levels, a sample a pixel from its start
};

enum class Decoding { Done, OutOfMemory, Declined };

// Whether a picture of width x height, of pixelBytes a pixel as decoded, is
// one the libvips module keeps whole: then it refuses none of it.
bool keptWhole(std::uint64_t width, std::uint64_t height, std::uint64_t pixelBytes,
               const ImportLimits& limits) {
    return width > 0 && height > 0 && width * height <= limits.KeptPixels &&
           width * pixelBytes <= limits.LineBytes &&
           width * height * pixelBytes <= limits.DecodedBytes;
}

// Whether a picture of that size, of pixelBytes a pixel as decoded, is worth
// decoding here: kept whole by the libvips module, and held as it is by some
// display; any other is resampled, which this module declines, whatever its
// colours and the options.
bool takenFromHeader(std::uint64_t width, std::uint64_t height, std::uint64_t pixelBytes,
                     const ImportLimits& limits) {
    return keptWhole(width, height, pixelBytes, limits) &&
           displayHoldsAsItIs(static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// Room for the picture's RGB samples, which grey samples fill from the start.
bool makeRoom(unsigned width, unsigned height, RgbPicture& picture) {
    picture.Width = width;
    picture.Height = height;
    picture.Samples.reset(static_cast<std::uint8_t*>(std::malloc(picture.size())));
    return static_cast<bool>(picture.Samples);
}

// ---- PNG

struct PngReader {
    std::span<const std::uint8_t> Bytes;
    std::size_t At = 0;
    bool Warned = false;
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~PngReader() { png_destroy_read_struct(&Png, &Info, nullptr); }
};

void readPngBytes(png_structp png, png_bytep into, png_size_t count) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > reader->Bytes.size() - reader->At) png_error(png, "the PNG ends early");
    std::memcpy(into, reader->Bytes.data() + reader->At, count);
    reader->At += count;
}

bool hasChunk(const PngReader& reader, png_uint_32 flag) {
    return png_get_valid(reader.Png, reader.Info, flag) != 0;
}

// How the PNG's rows come once its transforms are set.
struct PngRows {
    unsigned Channels = 0;         // grey or RGB, alpha after them if it has one
    std::uint64_t PixelBytes = 0;  // what the libvips module counts for a pixel as decoded
    // Grey and alpha, or RGB and alpha.
    bool hasAlpha() const { return Channels % 2 == 0; }
};

// The header read and the transforms set that libvips's loader sets:
// palettes made RGB, transparency made an alpha band, grey of under 8 bits
// made 8-bit; 16-bit samples keep their top byte, as the libvips module
// keeps it when it makes them 8-bit.
// Only trivially destroyed objects live here, as libpng's errors jump out.
bool readPngHeader(PngReader& reader, png_uint_32& width, png_uint_32& height, PngRows& rows) {
    if (setjmp(png_jmpbuf(reader.Png))) return false;
    png_set_read_fn(reader.Png, &reader, readPngBytes);
    // Text chunks are never needed, and their decompression no header bounds: skipped unread.
    static constexpr png_byte TextChunks[] = "tEXt\0zTXt\0iTXt";
    png_set_keep_unknown_chunks(reader.Png, PNG_HANDLE_CHUNK_NEVER, TextChunks, 3);
    png_read_info(reader.Png, reader.Info);
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(reader.Png, reader.Info, &width, &height, &depth, &colourType, &interlace, nullptr,
                 nullptr);
    const bool taken = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB ||
                       colourType == PNG_COLOR_TYPE_PALETTE ||
                       colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                       colourType == PNG_COLOR_TYPE_RGB_ALPHA;
    if (!taken || interlace != PNG_INTERLACE_NONE || hasChunk(reader, PNG_INFO_iCCP) ||
        hasChunk(reader, PNG_INFO_eXIf))
        return false;
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(reader.Png);
    if (hasChunk(reader, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(reader.Png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(reader.Png);
    constexpr int ByteDepth = 8;
    if (depth > ByteDepth) png_set_strip_16(reader.Png);
    png_read_update_info(reader.Png, reader.Info);
    rows.Channels = png_get_channels(reader.Png, reader.Info);
    rows.PixelBytes = countDecodedPixelBytes(rows.Channels, depth > ByteDepth ? 2 : 1);
    return rows.Channels >= 1 && rows.Channels <= unsigned(RgbaBands) &&
           png_get_rowbytes(reader.Png, reader.Info) == png_size_t{width} * rows.Channels;
}

// The rows into picture's room, those with alpha through row and laid on
// the background; then the chunks after them, which must add nothing that
// libvips would take into account.
bool readPngRows(PngReader& reader, const PngRows& rows, Rgb background, std::uint8_t* row,
                 RgbPicture& picture) {
    if (setjmp(png_jmpbuf(reader.Png))) return false;
    const bool alpha = rows.hasAlpha();
    const std::size_t rowBytes =
        std::size_t{picture.Width} * (alpha ? unsigned(RgbBands) : rows.Channels);
    for (unsigned y = 0; y < picture.Height; ++y) {
        std::uint8_t* into = picture.Samples.get() + rowBytes * y;
        png_read_row(reader.Png, alpha ? row : into, nullptr);
        if (alpha) detail::flattenRow(row, picture.Width, rows.Channels, background, into);
    }
    png_read_end(reader.Png, reader.Info);
    return !hasChunk(reader, PNG_INFO_iCCP) && !hasChunk(reader, PNG_INFO_eXIf);
}

Decoding decodePng(std::span<const std::uint8_t> bytes, const ImportRequest& request,
                   Decoded& decoded) {
    PngReader reader;
    reader.Bytes = bytes;
    reader.Png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr,
        [](png_structp png, png_const_charp) { png_longjmp(png, 1); },
        [](png_structp png, png_const_charp) {
            static_cast<PngReader*>(png_get_io_ptr(png))->Warned = true;
        });
    if (reader.Png == nullptr) return Decoding::OutOfMemory;
    reader.Info = png_create_info_struct(reader.Png);
    if (reader.Info == nullptr) return Decoding::OutOfMemory;
    png_uint_32 width = 0, height = 0;
    PngRows rows;
    if (!readPngHeader(reader, width, height, rows) || reader.Warned ||
        !takenFromHeader(width, height, rows.PixelBytes, request.Limits))
        return Decoding::Declined;
    // A row of samples with alpha, before it is laid on the background.
    std::vector<std::uint8_t> row;
    if (rows.hasAlpha()) row.resize(std::size_t{width} * rows.Channels);
    if (!makeRoom(width, height, decoded.Rgb)) return Decoding::OutOfMemory;
    if (!readPngRows(reader, rows, request.Background, row.data(), decoded.Rgb) || reader.Warned)
        return Decoding::Declined;
    decoded.Grey = rows.Channels == 1;
    decoded.Format = "PNG";
    return Decoding::Done;
}

// ---- JPEG

struct JpegReader {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    std::jmp_buf Failed{};
    bool Warned = false;
    bool Created = false;
    ~JpegReader() {
        if (Created) jpeg_destroy_decompress(&Info);
    }
};

constexpr unsigned ExifMarker = JPEG_APP0 + 1;
constexpr unsigned ProfileMarker = JPEG_APP0 + 2;
constexpr unsigned MarkerLength = 0xFFFF;

bool markerStarts(const jpeg_saved_marker_ptr marker, std::string_view name) {
    return marker->data_length >= name.size() &&
           std::memcmp(marker->data, name.data(), name.size()) == 0;
}

// The header read: a baseline JPEG of grey or colour, without an orientation
// or a colour profile, decoded as libvips's loader decodes it.
// Only trivially destroyed objects live here, as libjpeg's errors jump out.
bool readJpegHeader(JpegReader& reader, std::span<const std::uint8_t> bytes) {
    if (setjmp(reader.Failed)) return false;
    jpeg_create_decompress(&reader.Info);
    reader.Created = true;
    jpeg_mem_src(&reader.Info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&reader.Info, static_cast<int>(ExifMarker), MarkerLength);
    jpeg_save_markers(&reader.Info, static_cast<int>(ProfileMarker), MarkerLength);
    if (jpeg_read_header(&reader.Info, TRUE) != JPEG_HEADER_OK) return false;
    for (jpeg_saved_marker_ptr marker = reader.Info.marker_list; marker != nullptr;
         marker = marker->next) {
        if (markerStarts(marker, std::string_view("Exif\0\0", 6)) ||
            markerStarts(marker, "ICC_PROFILE"))
            return false;
    }
    const J_COLOR_SPACE space = reader.Info.jpeg_color_space;
    const bool grey = reader.Info.num_components == 1 && space == JCS_GRAYSCALE;
    const bool colour =
        reader.Info.num_components == RgbBands && (space == JCS_YCbCr || space == JCS_RGB);
    if (reader.Info.progressive_mode || (!grey && !colour)) return false;
    reader.Info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    return true;
}

bool readJpegRows(JpegReader& reader, RgbPicture& picture) {
    if (setjmp(reader.Failed)) return false;
    if (!jpeg_start_decompress(&reader.Info) || reader.Info.output_width != picture.Width ||
        reader.Info.output_height != picture.Height)
        return false;
    const std::size_t rowBytes =
        std::size_t{picture.Width} * unsigned(reader.Info.output_components);
    while (reader.Info.output_scanline < reader.Info.output_height) {
        JSAMPROW row = picture.Samples.get() + rowBytes * reader.Info.output_scanline;
        if (jpeg_read_scanlines(&reader.Info, &row, 1) != 1) return false;
    }
    return jpeg_finish_decompress(&reader.Info) != 0;
}

Decoding decodeJpeg(std::span<const std::uint8_t> bytes, const ImportLimits& limits,
                    Decoded& decoded) {
    JpegReader reader;
    reader.Info.err = jpeg_std_error(&reader.Errors);
    reader.Info.client_data = &reader;
    reader.Errors.error_exit = [](j_common_ptr info) {
        std::longjmp(static_cast<JpegReader*>(info->client_data)->Failed, 1);
    };
    reader.Errors.emit_message = [](j_common_ptr info, int level) {
        if (level < 0) static_cast<JpegReader*>(info->client_data)->Warned = true;
    };
    if (!readJpegHeader(reader, bytes) || reader.Warned ||
        !takenFromHeader(reader.Info.image_width, reader.Info.image_height,
                         countDecodedPixelBytes(unsigned(reader.Info.num_components), 1), limits))
        return Decoding::Declined;
    if (!makeRoom(reader.Info.image_width, reader.Info.image_height, decoded.Rgb))
        return Decoding::OutOfMemory;
    if (!readJpegRows(reader, decoded.Rgb) || reader.Warned) return Decoding::Declined;
    decoded.Grey = reader.Info.output_components == 1;
    decoded.Format = "JPEG";
    return Decoding::Done;
}

// ---- the import

// The picture's bytes where they are small enough to be a small picture's:
// false for anything else, or a file that is not a regular one.
bool readBytes(const ImportRequest& request, std::vector<std::uint8_t>& file,
               std::span<const std::uint8_t>& bytes) {
    if (request.Path.empty()) {
        bytes = request.Bytes;
        return bytes.size() <= MaxFileBytes;
    }
    const int fd = ::open(request.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    const bool small = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                       static_cast<std::uint64_t>(status.st_size) <= MaxFileBytes;
    const bool read = small && !detail::readLimited(fd, MaxFileBytes, file);
    (void)::close(fd);  // only read from
    bytes = file;
    return read;
}

Decoding decode(std::span<const std::uint8_t> bytes, const ImportRequest& request,
                Decoded& decoded) {
    constexpr std::string_view PngMagic("\x89PNG\r\n\x1A\n");
    constexpr std::string_view JpegMagic("\xFF\xD8\xFF");
    const auto startsWith = [&](std::string_view magic) {
        return bytes.size() >= magic.size() &&
               std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
    };
    if (startsWith(PngMagic)) return decodePng(bytes, request, decoded);
    if (startsWith(JpegMagic)) return decodeJpeg(bytes, request.Limits, decoded);
    return Decoding::Declined;
}

Imported importPicture(const ImportRequest& request, Picture& picture, std::string& error) {
    std::vector<std::uint8_t> file;
    std::span<const std::uint8_t> bytes;
    // The libvips module narrows its limits under a limit of the address
    // space: such a process is left to it.
    if (request.Frame != 0 || addressSpaceLimited() || !readBytes(request, file, bytes))
        return Imported::Declined;
    Decoded decoded;
    const Decoding decoding = decode(bytes, request, decoded);
    if (decoding == Decoding::OutOfMemory) {
        error = "out of memory";
        return Imported::Failed;
    }
    if (decoding == Decoding::Declined) return Imported::Declined;
    // Grey levels are counted as they stand (at most 256 of them).
    const RgbImage pixels = viewOf(decoded.Rgb, decoded.Grey);
    Picture exact;
    const PictureFacts facts{
        decoded.Format, decoded.Rgb.Width, decoded.Rgb.Height, countColours(pixels, &exact), 1,
        false};
    const std::optional<ImportTarget> target = request.Target(facts, error);
    if (!target) return Imported::Failed;
    if (target->Width != decoded.Rgb.Width || target->Height != decoded.Rgb.Height)
        return Imported::Declined;
    return makeFromKept(pixels, exact, *target, request, picture, error) ? Imported::Done
                                                                         : Imported::Failed;
}

}  // namespace
}  // namespace kt9::conv

extern "C" __attribute__((visibility("default"))) bool kt9conv_import_small_picture(
    const kt9::conv::ImportRequestC* request, kt9::conv::ImportResultC* result) {
    return kt9::conv::answerImport(*request, *result, kt9::conv::importPicture);
}
