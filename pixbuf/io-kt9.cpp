// The gdk-pixbuf loader module for KT9 files: every GTK viewer and the
// thumbnailer open them through it.
//
// Viewers feed a file in pieces; the pieces are gathered (up to MaxFileBytes)
// and the picture is decoded by the host API when the last one is in, then
// mapped onto an RGB pixbuf through its display colours. The size is told as
// soon as the header and the palette type are in, so a caller that only wants
// the size (gdk_pixbuf_get_file_info) stops early. The file does not say whether it
// holds a text screen, so every file is decoded as graphics. Anything the
// library refuses comes back as a GError carrying its message.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <kt9/kt9.hpp>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <vector>

namespace {

// Files above this are refused while they arrive: a picture at the pixel
// limit, 8 bits a pixel, stored without any run, is well inside it.
constexpr std::size_t MaxFileBytes = std::size_t{128} << 20;
// The header is read again only when the gathered bytes have grown by this
// factor, so a file fed a byte at a time costs linear time.
constexpr std::size_t HeaderRetryGrowth = 2;
constexpr std::size_t FirstHeaderTry = 16;
constexpr std::size_t RgbChannels = 3;
constexpr int BitsPerSample = 8;
constexpr std::size_t MaxColours = 256;  // an index is a byte
constexpr unsigned RowGroup = 8;         // pixels written as three 64-bit words
constexpr unsigned ByteBits = 8;
constexpr std::uint64_t ByteMask = 0xFF;

struct LoadContext {
    GdkPixbufModuleSizeFunc SizeFunc = nullptr;
    GdkPixbufModulePreparedFunc PreparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc UpdatedFunc = nullptr;
    gpointer UserData = nullptr;
    std::vector<std::uint8_t> Bytes;
    std::size_t NextHeaderTry = FirstHeaderTry;
    bool SizeTold = false;
    bool SizeRefused = false;  // the caller set the size to 0: it wants no pixels
    bool Failed = false;       // a piece was refused, and the error told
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

// Each colour of a table, its red, green and blue bytes in the low 3 bytes of
// a word in memory order.
using PackedColours = std::array<std::uint64_t, MaxColours>;

PackedColours packColours(const kt9::Picture& picture) {
    PackedColours packed{};
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    for (std::size_t i = 0; i < std::min(colours.size(), packed.size()); ++i) {
        const kt9::Rgb c = colours[i];
        const std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{c.R, c.G, c.B};
        std::memcpy(&packed[i], bytes.data(), bytes.size());
    }
    return packed;
}

// One row of pixels as RGB. On a little-endian machine 8 pixels are joined
// into three 64-bit words, which keeps the loop to few stores; the rest one
// pixel at a time.
void writeRgbRow(const PackedColours& packed, const std::uint8_t* index, unsigned width,
                 guchar* out) {
    unsigned x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + RowGroup <= width; x += RowGroup, out += RowGroup * RgbChannels) {
            std::uint64_t indices = 0;  // the 8 pixels' indices, the first in the low byte
            std::memcpy(&indices, index + x, sizeof indices);
            const auto colour = [&](unsigned i) {
                return packed[(indices >> (ByteBits * i)) & ByteMask];
            };
            const std::uint64_t c2 = colour(2);
            const std::uint64_t c5 = colour(5);
            const std::uint64_t first = colour(0) | colour(1) << 24 | c2 << 48;
            const std::uint64_t second = c2 >> 16 | colour(3) << 8 | colour(4) << 32 | c5 << 56;
            const std::uint64_t third = c5 >> 8 | colour(6) << 16 | colour(7) << 40;
            // Three stores of their own: one copy of all 24 bytes would read
            // them back from the stack before they are written there.
            std::memcpy(out, &first, sizeof first);
            std::memcpy(out + sizeof first, &second, sizeof second);
            std::memcpy(out + 2 * sizeof first, &third, sizeof third);
        }
    }
    for (; x < width; ++x, out += RgbChannels) std::memcpy(out, &packed[index[x]], RgbChannels);
}

// One RGB pixbuf of the picture, coloured through its display colours.
GdkPixbuf* makePixbuf(const kt9::Picture& picture, GError** error) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, BitsPerSample, static_cast<int>(picture.Width),
                       static_cast<int>(picture.Height));
    if (pixbuf == nullptr) {
        setNoMemory(error);
        return nullptr;
    }
    const PackedColours packed = packColours(picture);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
    for (unsigned y = 0; y < picture.Height; ++y) {
        writeRgbRow(packed, picture.Pixels.data() + std::size_t{y} * picture.Width, picture.Width,
                    rows + y * stride);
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

// Tells the size once the header is in, and refuses a picture above the
// pixel limit before its bitmap arrives. The width depends on the palette
// type, which follows the tags; what the header reader makes of a file cut
// before it is not the file's size, so the reader is asked again until those
// bytes are in.
gboolean readHeader(LoadContext& context, GError** error) {
    context.NextHeaderTry = context.Bytes.size() * HeaderRetryGrowth;
    kt9::HeaderInfo info;
    if (kt9::readInfo(context.Bytes, info)) return TRUE;  // the whole file tells why, at the end
    const std::size_t headerBytes = std::size_t{info.HeadSize} + PaletteInfoBytes;
    if (context.Bytes.size() < headerBytes) {
        context.NextHeaderTry = headerBytes;
        return TRUE;
    }
    if (std::size_t{info.Width} * info.Height > kt9::DefaultMaxPixels) {
        setLibraryError(error, make_error_code(kt9::Error::PictureTooLarge));
        return FALSE;
    }
    if (info.Width > 0 && info.Height > 0) tellSize(context, info.Width, info.Height);
    return TRUE;
}

gboolean addPiece(LoadContext& context, const guchar* buffer, guint size, GError** error) try {
    if (size > MaxFileBytes - context.Bytes.size()) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "a KT9 file above %zu bytes", MaxFileBytes);
        return FALSE;
    }
    context.Bytes.insert(context.Bytes.end(), buffer, buffer + size);
    return context.SizeTold || context.Bytes.size() < context.NextHeaderTry ||
           readHeader(context, error);
} catch (const std::bad_alloc&) {
    setNoMemory(error);
    return FALSE;
}

gboolean loadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
    auto& context = *static_cast<LoadContext*>(data);
    context.Failed = context.Failed || !addPiece(context, buffer, size, error);
    return context.Failed ? FALSE : TRUE;
}

// Decodes what was gathered and hands the pixbuf over; frees the context on
// every path, as the caller expects. After a refused piece nothing is decoded.
gboolean stopLoad(gpointer data, GError** error) try {
    const std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(data));
    if (context->Failed) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "the KT9 file was refused while it arrived");
        return FALSE;
    }
    if (context->SizeRefused) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "only the size was asked for");
        return FALSE;
    }
    kt9::Picture picture;
    if (const std::error_code code = kt9::load(context->Bytes, picture)) {
        setLibraryError(error, code);
        return FALSE;
    }
    if (picture.Width == 0 || picture.Height == 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "the KT9 picture has no pixels");
        return FALSE;
    }
    if (!tellSize(*context, picture.Width, picture.Height)) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "only the size was asked for");
        return FALSE;
    }
    GdkPixbuf* pixbuf = makePixbuf(picture, error);
    if (pixbuf == nullptr) return FALSE;
    if (context->PreparedFunc != nullptr) context->PreparedFunc(pixbuf, nullptr, context->UserData);
    if (context->UpdatedFunc != nullptr) {
        context->UpdatedFunc(pixbuf, 0, 0, static_cast<int>(picture.Width),
                             static_cast<int>(picture.Height), context->UserData);
    }
    g_object_unref(pixbuf);
    return TRUE;
} catch (const std::bad_alloc&) {
    setNoMemory(error);
    return FALSE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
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
