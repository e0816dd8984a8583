// BMP, ICO and PNM decoded by gdk-pixbuf, fed a piece at a time and
// stopped as soon as the size it is told is too large.
#include "kt9conv/picture_pixbuf.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "kt9conv/picture_headers.hpp"

namespace kt9::conv {
namespace {

constexpr std::size_t FeedChunk = std::size_t{64} * 1024;

struct PixbufSize {
    std::uint64_t Limit = MaxBmpPixels;
    bool TooLarge = false;
    std::uint64_t Width = 0, Height = 0;
};

// Told the size from the header, before the loader allocates the pixels.
void takePixbufSize(GdkPixbufLoader*, int width, int height, gpointer data) {
    auto* size = static_cast<PixbufSize*>(data);
    size->Width = static_cast<std::uint64_t>(std::max(width, 0));
    size->Height = static_cast<std::uint64_t>(std::max(height, 0));
    size->TooLarge = size->Width * size->Height > size->Limit;
}

// gdk-pixbuf's reason, in our words where the picture is damaged.
std::string takeReason(Format format, GError* error, const char* otherwise) {
    std::string reason = error != nullptr ? error->message : otherwise;
    if (error != nullptr && error->domain == GDK_PIXBUF_ERROR &&
        error->code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE)
        reason = std::string("the ") + formatName(format) + " is damaged";
    if (error != nullptr) g_error_free(error);
    return reason;
}

// The ICO loader grows its buffer to each icon's offset and size as the
// directory claims them: each must lie within the file.
bool icoClaimsTooMuch(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t CountAt = 4, EntriesAt = 6, EntrySize = 16, SizeAt = 8, OffsetAt = 12;
    const std::size_t count = bytes[CountAt] | std::size_t{bytes[CountAt + 1]} << 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = EntriesAt + i * EntrySize;
        if (entry + EntrySize > bytes.size()) return true;
        if (std::uint64_t{le32(bytes, entry + SizeAt)} + le32(bytes, entry + OffsetAt) >
            bytes.size())
            return true;
    }
    return false;
}

}  // namespace

Image decodeThroughPixbuf(Format format, std::span<const std::uint8_t> bytes, std::uint64_t limit,
                          std::string& error) {
    const bool bmp = format == Format::Bmp;
    const bool ico = format == Format::Ico;
    if (ico && icoClaimsTooMuch(bytes)) {
        error = "the ICO is cut short: its icons end past the file's end";
        return Image();
    }
    // gdk-pixbuf's PNM loader sets aside the pixels before it tells their size.
    if (format == Format::Pnm) {
        const std::optional<PnmHeader> header = readPnmHeader(bytes);
        if (!header) {
            error = "a PNM whose header gives no width and height";
            return Image();
        }
        if (header->Width * header->Height > limit) {
            error = tooManyPixels(format, header->Width, header->Height, limit);
            return Image();
        }
        if (const Refusal why = checkPnm(bytes, *header)) {
            error = *why;
            return Image();
        }
    }
    GError* failure = nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(
        gdk_pixbuf_loader_new_with_type(bmp   ? "bmp"
                                        : ico ? "ico"
                                              : "pnm",
                                        &failure));
    if (!loader) {
        error = takeReason(format, failure, "no loader for the format");
        return Image();
    }
    PixbufSize size;
    size.Limit = limit;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(takePixbufSize), &size);
    bool fed = true;
    for (std::size_t at = 0; at < bytes.size() && fed && !size.TooLarge; at += FeedChunk) {
        fed = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at,
                                      std::min(FeedChunk, bytes.size() - at), &failure) != 0;
    }
    GError* closing = nullptr;
    const bool closed =
        gdk_pixbuf_loader_close(loader.get(), fed && !size.TooLarge ? &closing : nullptr) != 0;
    if (size.TooLarge) {
        error = tooManyPixels(format, size.Width, size.Height, limit);
        return Image();
    }
    if (!fed || !closed) {
        error = takeReason(format, fed ? closing : failure, "the picture cannot be decoded");
        return Image();
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        error = "the picture cannot be decoded";
        return Image();
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int bands = gdk_pixbuf_get_n_channels(pixbuf);
    const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bands);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const std::size_t pixelBytes = rowBytes * static_cast<std::size_t>(height);
    // Rows without padding, as RGBA's always are, are taken as the pixbuf's
    // own; others are packed into memory of the image's own. The image lets
    // them go when it goes.
    using Release = void (*)(VipsImage*, gpointer);
    const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
    gpointer held = pixbuf;
    Release release = +[](VipsImage*, gpointer own) { g_object_unref(own); };
    if (stride == rowBytes) {
        g_object_ref(pixbuf);
    } else {
        auto* packed = static_cast<std::uint8_t*>(g_malloc(pixelBytes));
        for (int y = 0; y < height; ++y) {
            std::copy_n(pixels + stride * static_cast<std::size_t>(y), rowBytes,
                        packed + rowBytes * static_cast<std::size_t>(y));
        }
        pixels = packed;
        held = packed;
        release = +[](VipsImage*, gpointer memory) { g_free(memory); };
    }
    loader.reset();
    VipsImage* image =
        vips_image_new_from_memory(pixels, pixelBytes, width, height, bands, VIPS_FORMAT_UCHAR);
    if (image == nullptr) {
        release(nullptr, held);
        error = vipsReason();
        return Image();
    }
    image->Type = VIPS_INTERPRETATION_sRGB;
    g_signal_connect(image, "postclose", G_CALLBACK(release), held);
    return Image(image);
}

}  // namespace kt9::conv
