// A wide PNG decoded by libpng a strip at a time, with the transforms
// libvips's loader sets, so that each strip is what libvips would give.
#include "kt9conv/picture_png_rows.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace kt9::conv {
namespace {

struct Reader {
    const PictureBytes* Input = nullptr;
    std::uint64_t At = 0;
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { png_destroy_read_struct(&Png, &Info, nullptr); }
};

void readBytes(png_structp png, png_bytep into, png_size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    bool read = false;
    {
        const std::vector<std::uint8_t> got = reader->Input->read(reader->At, count);
        read = got.size() == count;
        if (read) std::memcpy(into, got.data(), count);
    }
    if (!read) png_error(png, "the PNG ends early");
    reader->At += count;
}

// The header read and libvips's transforms set: palettes made RGB,
// transparency an alpha band, grey of under 8 bits made 8-bit, 16-bit
// samples in the machine's order. False where the rows that come are not
// lineBytes long. Only trivially destroyed objects live here, as libpng's
// errors jump out.
bool readHeader(Reader& reader, std::size_t lineBytes) {
    if (setjmp(png_jmpbuf(reader.Png))) return false;
    png_set_read_fn(reader.Png, &reader, readBytes);
    // Text chunks are never needed, and their decompression no header bounds: skipped unread.
    static constexpr png_byte TextChunks[] = "tEXt\0zTXt\0iTXt";
    png_set_keep_unknown_chunks(reader.Png, PNG_HANDLE_CHUNK_NEVER, TextChunks, 3);
    constexpr png_uint_32 LargestSide = 0x7FFFFFFF;  // the header was taken already
    png_set_user_limits(reader.Png, LargestSide, LargestSide);
    png_read_info(reader.Png, reader.Info);
    int depth = 0, colourType = 0;
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(reader.Png, reader.Info, &width, &height, &depth, &colourType, nullptr, nullptr,
                 nullptr);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(reader.Png);
    if (png_get_valid(reader.Png, reader.Info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(reader.Png);
    constexpr int ByteDepth = 8;
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < ByteDepth)
        png_set_expand_gray_1_2_4_to_8(reader.Png);
    if (depth > ByteDepth && !vips_amiMSBfirst()) png_set_swap(reader.Png);
    png_read_update_info(reader.Png, reader.Info);
    return png_get_rowbytes(reader.Png, reader.Info) == lineBytes;
}

bool readRows(Reader& reader, std::uint8_t* into, std::size_t rows, std::size_t lineBytes) {
    if (setjmp(png_jmpbuf(reader.Png))) return false;
    for (std::size_t row = 0; row < rows; ++row)
        png_read_row(reader.Png, into + row * lineBytes, nullptr);
    return true;
}

}  // namespace

bool readPngStrips(const PictureBytes& input, VipsImage* header,
                   const std::function<bool(VipsImage* strip)>& take, std::string& error) {
    Reader reader;
    reader.Input = &input;
    reader.Png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr,
        [](png_structp png, png_const_charp) { png_longjmp(png, 1); },
        [](png_structp, png_const_charp) {});
    reader.Info = reader.Png != nullptr ? png_create_info_struct(reader.Png) : nullptr;
    const auto width = static_cast<std::size_t>(header->Xsize);
    const auto height = static_cast<std::size_t>(header->Ysize);
    const std::size_t lineBytes = VIPS_IMAGE_SIZEOF_LINE(header);
    const std::string notDecoded = damaged("PNG", "its pixels cannot be decoded");
    if (reader.Info == nullptr || !readHeader(reader, lineBytes)) {
        error = notDecoded;
        return false;
    }
    const std::size_t stripRows = std::max<std::size_t>(1, RowStripBytes / lineBytes);
    std::vector<std::uint8_t> strip(std::min(stripRows, height) * lineBytes);
    const void* profile = nullptr;
    std::size_t profileBytes = 0;
    if (vips_image_get_typeof(header, VIPS_META_ICC_NAME) != 0 &&
        vips_image_get_blob(header, VIPS_META_ICC_NAME, &profile, &profileBytes) != 0)
        profile = nullptr;
    for (std::size_t top = 0; top < height; top += stripRows) {
        const std::size_t rows = std::min(stripRows, height - top);
        if (!readRows(reader, strip.data(), rows, lineBytes)) {
            error = notDecoded;
            return false;
        }
        const Image image(vips_image_new_from_memory(strip.data(), rows * lineBytes, int(width),
                                                     int(rows), header->Bands, header->BandFmt));
        if (!image) {
            error = vipsReason();
            return false;
        }
        image->Type = header->Type;
        if (profile != nullptr)
            vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, profile, profileBytes);
        if (!take(image.get())) break;
    }
    return true;
}

}  // namespace kt9::conv
