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
// early. The file does not say whether it holds a text screen, so every file
// is decoded as graphics. Anything the library refuses comes back as a
// GError carrying its message.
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
#include <system_error>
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
    bool Failed = false;       // a piece was refused, and the error told
    bool Done = false;         // the pixbuf was handed over; the rest is not ours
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

// Tells the caller the size, once; false when the caller wants no pixels.
bool tellSize(LoadContext& context, unsigned width, unsigned height) {
    if (!context.SizeTold) {
        context.SizeTold = true;
        auto w = static_cast<gint>(width);
        auto h = static_cast<gint>(height);
        if (context.SizeFunc != nullptr) context.SizeFunc(&w, &h, context.UserData);
        context.SizeRefused = w == 0 || h == 0;
    }
    return !context.SizeRefused;
}

// One RGB pixbuf of the picture, coloured through its display colours. Its
// pixels are allocated here, not cleared: every byte of a row is written.
GdkPixbuf* makePixbuf(const kt9::Picture& picture, GError** error) {
    const std::size_t rowBytes = std::size_t{picture.Width} * kt9::pixbuf::RgbChannels;
    const std::size_t stride = (rowBytes + RowAlignment - 1) / RowAlignment * RowAlignment;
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
    return TRUE;
}

// Hands the pixbuf of the picture over to the caller.
gboolean handOver(LoadContext& context, const kt9::Picture& picture, GError** error) {
    if (picture.Width == 0 || picture.Height == 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "the KT9 picture has no pixels");
        return FALSE;
    }
    if (!tellSize(context, picture.Width, picture.Height)) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "only the size was asked for");
        return FALSE;
    }
    GdkPixbuf* pixbuf = makePixbuf(picture, error);
    if (pixbuf == nullptr) return FALSE;
    if (context.PreparedFunc != nullptr) context.PreparedFunc(pixbuf, nullptr, context.UserData);
    if (context.UpdatedFunc != nullptr) {
        context.UpdatedFunc(pixbuf, 0, 0, static_cast<int>(picture.Width),
                            static_cast<int>(picture.Height), context.UserData);
    }
    g_object_unref(pixbuf);
    return TRUE;
}

// Decodes what was gathered and hands the pixbuf over, or tells the
// library's error. Bytes that end early are tried again once more have come,
// unless no more will.
gboolean tryPicture(LoadContext& context, bool last, GError** error) {
    kt9::Picture picture;
    const std::error_code code = kt9::load(context.Bytes, picture);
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
    return handOver(context, picture, error);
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
    if (context->SizeRefused) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "only the size was asked for");
        return FALSE;
    }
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
