// The gdk-pixbuf loader module for KT9 files: every GTK viewer and the
// thumbnailer open them through it.
//
// Viewers feed a file in pieces; the pieces are gathered and the picture is
// decoded by the host API as soon as they hold it: tried each time they have
// doubled, until the library no longer finds the file ending early. What
// follows the picture is then not kept (a file read by the module itself,
// through load, is not read further), so a long tail costs nothing but its
// reading. The size is told as soon as the header and the palette type are
// in, so a caller that only wants the size (gdk_pixbuf_get_file_info) stops
// early. A caller that asks for a smaller size (a thumbnailer) gets the
// picture reduced to it while it is decoded, each pixel the mean of the area
// of the picture it covers, so that no whole picture is ever held. The
// file does not say whether it holds a text screen, so every file is decoded
// as graphics. Anything the library refuses comes back as a GError carrying
// its message.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <kt9/kt9.hpp>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "rgb_rows.hpp"

namespace {

// The picture is looked for within this many bytes: one at the pixel limit,
// 8 bits a pixel, stored without any run, is well inside it.
constexpr std::size_t MaxPictureBytes = std::size_t{128} << 20;
// The header, and then the picture, is tried again only when the gathered
// bytes have grown by this factor, so a file fed a byte at a time costs
// linear time and what is gathered past the picture is at most as much again.
constexpr std::size_t RetryGrowth = 2;
constexpr std::size_t FirstHeaderTry = 16;
constexpr std::size_t FirstPictureTry = std::size_t{64} << 10;
constexpr std::size_t FilePiece = std::size_t{64} << 10;  // what load reads at a time
constexpr int BitsPerSample = 8;
constexpr std::size_t RowAlignment = 4;  // gdk-pixbuf's own rows

struct LoadContext {
    GdkPixbufModuleSizeFunc SizeFunc = nullptr;
    GdkPixbufModulePreparedFunc PreparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc UpdatedFunc = nullptr;
    gpointer UserData = nullptr;
    std::vector<std::uint8_t> Bytes;
    std::size_t NextHeaderTry = FirstHeaderTry;
    std::size_t NextPictureTry = FirstPictureTry;
    bool SizeTold = false;
    bool SizeRefused = false;  // the caller set the size to 0: it wants no pixels
    unsigned PictureWidth = 0, PictureHeight = 0;  // the size told
    unsigned WantedWidth = 0, WantedHeight = 0;    // the size the caller asked for
    bool Failed = false;                           // a piece was refused, and the error told
    bool Done = false;  // the pixbuf was handed over; the rest is not ours
};

void setLibraryError(GError** error, std::error_code code) {
    const GdkPixbufError kind = code == make_error_code(kt9::Error::PictureTooLarge)
                                    ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                    : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    g_set_error(error, GDK_PIXBUF_ERROR, kind, "%s", code.message().c_str());
}

void setNoMemory(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "not enough memory to load the KT9 file");
}

// What a load ends with when the caller wanted the size alone.
gboolean refuseSizeOnly(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "only the size was asked for");
    return FALSE;
}

// Tells the caller the size, once; false when the caller wants no pixels.
bool tellSize(LoadContext& context, unsigned width, unsigned height) {
    if (!context.SizeTold) {
        context.SizeTold = true;
        auto w = static_cast<gint>(width);
        auto h = static_cast<gint>(height);
        if (context.SizeFunc != nullptr) context.SizeFunc(&w, &h, context.UserData);
        context.SizeRefused = w <= 0 || h <= 0;
        context.PictureWidth = width;
        context.PictureHeight = height;
        context.WantedWidth = context.SizeRefused ? 0 : static_cast<unsigned>(w);
        context.WantedHeight = context.SizeRefused ? 0 : static_cast<unsigned>(h);
    }
    return !context.SizeRefused;
}

// Whether the caller asked for a picture smaller than the file's, and no
// larger either way: gdk-pixbuf itself enlarges.
bool wantsSmaller(const LoadContext& context) {
    return context.SizeTold && !context.SizeRefused &&
           context.WantedWidth <= context.PictureWidth &&
           context.WantedHeight <= context.PictureHeight &&
           (context.WantedWidth < context.PictureWidth ||
            context.WantedHeight < context.PictureHeight);
}

std::size_t strideOf(unsigned width) {
    const std::size_t rowBytes = std::size_t{width} * kt9::pixbuf::RgbChannels;
    return (rowBytes + RowAlignment - 1) / RowAlignment * RowAlignment;
}

// One RGB pixbuf of the picture, coloured through its display colours. Its
// pixels are allocated here, not cleared: every byte of a row is written.
GdkPixbuf* makePixbuf(const kt9::Picture& picture, GError** error) {
    const std::size_t rowBytes = std::size_t{picture.Width} * kt9::pixbuf::RgbChannels;
    const std::size_t stride = strideOf(picture.Width);
    auto* pixels = static_cast<guchar*>(g_try_malloc_n(picture.Height, stride));
    if (pixels == nullptr) {
        setNoMemory(error);
        return nullptr;
    }
    const kt9::pixbuf::ColourTables tables =
        kt9::pixbuf::makeColourTables(kt9::displayColours(picture));
    const kt9::pixbuf::RowExpander expand = kt9::pixbuf::chooseExpander(tables.Count);
    for (unsigned y = 0; y < picture.Height; ++y) {
        expand(tables, picture.Pixels.data() + std::size_t{y} * picture.Width, picture.Width,
               pixels + y * stride);
        std::fill(pixels + y * stride + rowBytes, pixels + (y + 1) * stride, guchar{0});
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels, GDK_COLORSPACE_RGB, FALSE, BitsPerSample, static_cast<int>(picture.Width),
        static_cast<int>(picture.Height), static_cast<int>(stride),
        [](guchar* data, gpointer) { g_free(data); }, nullptr);
    if (pixbuf == nullptr) {
        g_free(pixels);
        setNoMemory(error);
    }
    return pixbuf;
}

// The picture scaled down as its rows arrive, each pixel of the smaller
// picture the rounded mean colour of the area of the picture it covers (the
// parts of pixels on its edges by the part of them it covers), as
// gdk-pixbuf's own reduction integrates over it. What is held is two rows of
// sums besides the smaller picture.
//
// Across a line, lengths are counted in units of 1 / smaller of a picture
// pixel: pixel x covers [x * smaller, (x + 1) * smaller), pixel k of the
// smaller line [k * source, (k + 1) * source), so each picture pixel lies on
// one or two of them.
class ScaledPixbuf : public kt9::LineSink {
  public:
    ScaledPixbuf(unsigned width, unsigned height) : width(width), height(height) {}
    ScaledPixbuf(const ScaledPixbuf&) = delete;
    ScaledPixbuf& operator=(const ScaledPixbuf&) = delete;
    ~ScaledPixbuf() override {
        if (pixbuf != nullptr) g_object_unref(pixbuf);
    }

    void beginPicture(const kt9::Picture& picture) override {
        sourceWidth = picture.Width;
        sourceHeight = picture.Height;
        const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
        for (std::size_t i = 0; i < colours.size() && i < palette.size(); ++i) {
            palette[i] = colours[i].R | std::uint64_t{colours[i].G} << LaneBits |
                         std::uint64_t{colours[i].B} << 2 * LaneBits;
        }
        columns.resize(width);
        for (unsigned k = 0; k < width; ++k) columns[k] = columnOf(k);
        const std::size_t samples = std::size_t{width} * kt9::pixbuf::RgbChannels;
        rowSums.assign(samples, 0);
        sums.assign(samples, 0);
        nextSums.assign(samples, 0);
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, BitsPerSample, static_cast<int>(width),
                                static_cast<int>(height));
        if (pixbuf == nullptr) throw std::bad_alloc();
    }

    void takeRow(std::span<const std::uint8_t> indices) override {
        sumRow(indices);
        // The row's share of the smaller row it starts on, and of the next.
        const std::uint64_t top = std::uint64_t{nextRow} * height;
        const std::uint64_t bottom = top + height;
        const auto row = static_cast<unsigned>(top / sourceHeight);
        const std::uint64_t rowEnd = std::uint64_t{row + 1} * sourceHeight;
        const std::uint64_t here = std::min(bottom, rowEnd) - top;
        const std::uint64_t below = bottom > rowEnd ? bottom - rowEnd : 0;
        for (std::size_t i = 0; i < rowSums.size(); ++i) sums[i] += here * rowSums[i];
        if (below != 0) {
            for (std::size_t i = 0; i < rowSums.size(); ++i) nextSums[i] += below * rowSums[i];
        }
        ++nextRow;
        if (bottom >= rowEnd) {
            writeRow(row);
            sums.swap(nextSums);
            std::fill(nextSums.begin(), nextSums.end(), 0);
        }
    }

    // The smaller picture, once every row has come; the caller owns it.
    GdkPixbuf* finish() { return std::exchange(pixbuf, nullptr); }

  private:
    // Pixels [Start, End) of a picture line lie wholly on a pixel of the
    // smaller line; pixel End, where Split is not 0, lies Split units on it
    // and the rest on the next.
    struct Column {
        unsigned Start = 0;
        unsigned End = 0;
        std::uint32_t Split = 0;
    };

    Column columnOf(unsigned k) const {
        const std::uint64_t left = std::uint64_t{k} * sourceWidth;
        const std::uint64_t right = left + sourceWidth;
        Column column;
        column.Start = static_cast<unsigned>((left + width - 1) / width);
        column.End = static_cast<unsigned>(right / width);
        column.Split = static_cast<std::uint32_t>(right - std::uint64_t{column.End} * width);
        return column;
    }

    // The colours of one picture row summed over each pixel of the smaller
    // row, in units: at most 65535 x 255 a sum, within 32 bits. A pixel's
    // red, green and blue are added in one word, a lane of LaneBits each.
    void sumRow(std::span<const std::uint8_t> indices) {
        std::array<std::uint32_t, kt9::pixbuf::RgbChannels> carried{};
        for (unsigned k = 0; k < width; ++k) {
            const Column& column = columns[k];
            std::uint64_t whole = 0;
            for (unsigned x = column.Start; x < column.End; ++x) whole += palette[indices[x]];
            const std::uint64_t split = column.Split != 0 ? palette[indices[column.End]] : 0;
            for (std::size_t i = 0; i < kt9::pixbuf::RgbChannels; ++i) {
                const auto lane = [&](std::uint64_t lanes) {
                    return static_cast<std::uint32_t>(lanes >> (LaneBits * i) & LaneMask);
                };
                rowSums[k * kt9::pixbuf::RgbChannels + i] =
                    lane(whole) * width + carried[i] + lane(split) * column.Split;
                carried[i] = lane(split) * (width - column.Split);
            }
        }
    }

    // The sums of the smaller picture's row as its mean colours: each covers
    // the picture's width times its height in units. Every byte of the row
    // is written, its padding too.
    void writeRow(unsigned row) {
        const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
        guchar* out = gdk_pixbuf_get_pixels(pixbuf) + std::size_t{row} * stride;
        const std::uint64_t area = std::uint64_t{sourceWidth} * sourceHeight;
        // A division a sample would cost more than the rest of a small
        // picture's reduction: the quotient from a multiplication by the
        // reciprocal, put right where rounding took it one off.
        const double reciprocal = 1.0 / static_cast<double>(area);
        for (std::size_t i = 0; i < sums.size(); ++i) {
            const std::uint64_t rounded = sums[i] + area / 2;
            auto mean = static_cast<std::uint64_t>(static_cast<double>(rounded) * reciprocal);
            if (mean * area > rounded) --mean;
            if ((mean + 1) * area <= rounded) ++mean;
            out[i] = static_cast<guchar>(mean);
        }
        std::fill(out + sums.size(), out + stride, guchar{0});
    }

    const unsigned width;
    const unsigned height;
    unsigned sourceWidth = 0;
    unsigned sourceHeight = 0;
    // A lane holds the sum of a channel over the widest line's pixels (1024
    // bytes of 8): 8192 x 255 is below 2^21.
    static constexpr unsigned LaneBits = 21;
    static constexpr std::uint64_t LaneMask = (std::uint64_t{1} << LaneBits) - 1;
    std::array<std::uint64_t, kt9::pixbuf::MaxColours> palette{};  // red, green, blue in lanes
    std::vector<Column> columns;
    std::vector<std::uint32_t> rowSums;   // red, green and blue of the row on each column
    std::vector<std::uint64_t> sums;      // of the smaller row being summed
    std::vector<std::uint64_t> nextSums;  // of the one below it
    unsigned nextRow = 0;
    GdkPixbuf* pixbuf = nullptr;
};

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* context = new (std::nothrow) LoadContext;
    if (context == nullptr) {
        setNoMemory(error);
        return nullptr;
    }
    context->SizeFunc = sizeFunc;
    context->PreparedFunc = preparedFunc;
    context->UpdatedFunc = updatedFunc;
    context->UserData = userData;
    return context;
}

// The palette type and bitmap-blocks bytes that follow the tags.
constexpr std::size_t PaletteInfoBytes = 2;

// The bytes of a bitmap stored with few runs: each line's bytes and its
// change mask, a bit a byte. A reader of the picture from a stream that has
// that much after the header most often has all of it.
std::uint64_t fewRunsBitmapBytes(const kt9::HeaderInfo& info) {
    constexpr unsigned ByteBits = 8;
    const std::uint64_t lineBytes =
        (std::uint64_t{info.Width} * info.PixelBits + ByteBits - 1) / ByteBits;
    return (lineBytes + (lineBytes + ByteBits - 1) / ByteBits) * info.FileLines;
}

// Tells the size once the header is in, and refuses a picture above the
// pixel limit before its bitmap arrives. The width depends on the palette
// type, which follows the tags; what the header reader makes of a file cut
// before it is not the file's size, so the reader is asked again until those
// bytes are in.
gboolean readHeader(LoadContext& context, GError** error) {
    context.NextHeaderTry = context.Bytes.size() * RetryGrowth;
    kt9::HeaderInfo info;
    if (kt9::readInfo(context.Bytes, info)) return TRUE;  // the whole file tells why, at the end
    const std::size_t headerBytes = std::size_t{info.HeadSize} + PaletteInfoBytes;
    if (context.Bytes.size() < headerBytes) {
        context.NextHeaderTry = headerBytes;
        return TRUE;
    }
    if (std::size_t{info.Width} * info.FileLines > kt9::DefaultMaxPixels) {
        setLibraryError(error, make_error_code(kt9::Error::PictureTooLarge));
        return FALSE;
    }
    if (info.Width > 0 && info.FileLines > 0) tellSize(context, info.Width, info.FileLines);
    // A picture stored with few runs takes its lines' bytes and their change
    // masks: it is tried once that much is in, so it loads at the first try.
    context.NextPictureTry = std::max(
        context.NextPictureTry, static_cast<std::size_t>(std::min<std::uint64_t>(
                                    headerBytes + fewRunsBitmapBytes(info), MaxPictureBytes)));
    // Room for that much at once: grown a piece at a time, the gathered
    // bytes would be copied at each doubling, held twice while they are.
    // Room not yet written takes no memory.
    context.Bytes.reserve(context.NextPictureTry);
    return TRUE;
}

// Hands a pixbuf over to the caller, whose it then is.
gboolean handOver(LoadContext& context, GdkPixbuf* pixbuf) {
    if (context.PreparedFunc != nullptr) context.PreparedFunc(pixbuf, nullptr, context.UserData);
    if (context.UpdatedFunc != nullptr) {
        context.UpdatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                            gdk_pixbuf_get_height(pixbuf), context.UserData);
    }
    g_object_unref(pixbuf);
    return TRUE;
}

// Hands the pixbuf of the picture over to the caller.
gboolean handOverPicture(LoadContext& context, const kt9::Picture& picture, GError** error) {
    if (picture.Width == 0 || picture.Height == 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "the KT9 picture has no pixels");
        return FALSE;
    }
    if (!tellSize(context, picture.Width, picture.Height)) return refuseSizeOnly(error);
    GdkPixbuf* pixbuf = makePixbuf(picture, error);
    return pixbuf != nullptr && handOver(context, pixbuf);
}

// Decodes what was gathered and hands the pixbuf over, or tells the
// library's error. Bytes that end early are tried again once more have come,
// unless no more will.
gboolean tryPicture(LoadContext& context, bool last, GError** error) {
    // The size is told before the picture is decoded, so that a caller who
    // wants it smaller gets it made so, however the pieces came.
    if (!context.SizeTold && !readHeader(context, error)) return FALSE;
    if (context.SizeRefused) return last ? refuseSizeOnly(error) : TRUE;
    const bool scaling = wantsSmaller(context);
    kt9::Picture picture;
    ScaledPixbuf scaled(context.WantedWidth, context.WantedHeight);
    const std::error_code code =
        scaling ? kt9::loadLines(context.Bytes, scaled) : kt9::load(context.Bytes, picture);
    if (code == make_error_code(kt9::Error::FileEndsEarly) && !last) {
        context.NextPictureTry = context.Bytes.size() * RetryGrowth;
        return TRUE;
    }
    context.Done = true;
    std::vector<std::uint8_t>().swap(context.Bytes);
    if (code) {
        setLibraryError(error, code);
        return FALSE;
    }
    return scaling ? handOver(context, scaled.finish()) : handOverPicture(context, picture, error);
}

gboolean addPiece(LoadContext& context, const guchar* buffer, guint size, GError** error) try {
    if (context.Done || context.SizeRefused) return TRUE;  // nothing more is wanted
    if (size > MaxPictureBytes - context.Bytes.size()) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "no whole KT9 picture in the first %zu bytes", MaxPictureBytes);
        return FALSE;
    }
    context.Bytes.insert(context.Bytes.end(), buffer, buffer + size);
    if (!context.SizeTold && context.Bytes.size() >= context.NextHeaderTry &&
        !readHeader(context, error)) {
        return FALSE;
    }
    if (context.SizeRefused) {
        std::vector<std::uint8_t>().swap(context.Bytes);
        return TRUE;
    }
    return context.Bytes.size() < context.NextPictureTry || tryPicture(context, false, error);
} catch (const std::bad_alloc&) {
    setNoMemory(error);
    return FALSE;
}

gboolean loadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
    auto& context = *static_cast<LoadContext*>(data);
    context.Failed = context.Failed || !addPiece(context, buffer, size, error);
    return context.Failed ? FALSE : TRUE;
}

// Decodes what was gathered, if the picture was not handed over yet; frees
// the context on every path, as the caller expects. After a refused piece
// nothing is decoded.
gboolean stopLoad(gpointer data, GError** error) try {
    const std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(data));
    if (context->Failed) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "the KT9 file was refused while it arrived");
        return FALSE;
    }
    if (context->Done) return TRUE;
    if (context->SizeRefused) return refuseSizeOnly(error);
    return tryPicture(*context, true, error);
} catch (const std::bad_alloc&) {
    setNoMemory(error);
    return FALSE;
}

void keepPixbuf(GdkPixbuf* pixbuf, GdkPixbufAnimation* /*animation*/, gpointer kept) {
    *static_cast<GdkPixbuf**>(kept) = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

// A file the module reads itself (gdk_pixbuf_new_from_file): read in pieces
// until the picture is whole, and no further.
GdkPixbuf* loadFile(FILE* file, GError** error) {
    const std::unique_ptr<guchar[]> piece(new (std::nothrow) guchar[FilePiece]);
    if (piece == nullptr) {
        setNoMemory(error);
        return nullptr;
    }
    GdkPixbuf* pixbuf = nullptr;
    gpointer data = beginLoad(nullptr, keepPixbuf, nullptr, &pixbuf, error);
    if (data == nullptr) return nullptr;
    const auto& context = *static_cast<const LoadContext*>(data);
    bool fed = true;
    while (fed && !context.Done) {
        const std::size_t got = std::fread(piece.get(), 1, FilePiece, file);
        if (got == 0) break;
        fed = loadIncrement(data, piece.get(), static_cast<guint>(got), error) != FALSE;
    }
    if (fed && std::ferror(file) != 0) {
        g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_IO, "the KT9 file could not be read");
        fed = false;
    }
    const bool stopped = stopLoad(data, fed ? error : nullptr) != FALSE;
    if (!fed || !stopped) {
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        return nullptr;
    }
    return pixbuf;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->load_increment = loadIncrement;
    module->stop_load = stopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    static std::array<GdkPixbufModulePattern, 2> signature = {{
        {const_cast<char*>("KT9"), nullptr, 100},
        {nullptr, nullptr, 0},
    }};
    static std::array<const gchar*, 2> mimeTypes = {"image/x-kt9", nullptr};
    static std::array<const gchar*, 2> extensions = {"kt9", nullptr};
    info->name = const_cast<gchar*>("kt9");
    info->signature = signature.data();
    info->description = const_cast<gchar*>("KT9 image");
    info->mime_types = const_cast<gchar**>(mimeTypes.data());
    info->extensions = const_cast<gchar**>(extensions.data());
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

}  // extern "C"
