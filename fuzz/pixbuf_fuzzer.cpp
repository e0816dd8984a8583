// The gdk-pixbuf loader module's entry points, as a viewer calls them: begin,
// the file in pieces of sizes drawn from the input's own hash, stop. Input:
// a file, as it stands. One input in eight asks for the size only, as
// gdk_pixbuf_get_file_info does, and one in four of the others for a
// smaller size, as a thumbnailer does. What must hold: success comes with
// one pixbuf of the size asked for (the size told, unless smaller was asked)
// and, at the size told, of exactly the host API's colours, failure with an
// error of gdk-pixbuf's domain and a message.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <kt9/kt9.hpp>
#include <span>
#include <vector>

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

constexpr std::size_t LargestPiece = 1024;
constexpr unsigned SizeOnlyOneIn = 8;
constexpr unsigned SmallerOneIn = 4;
constexpr unsigned MostShrink = 5;  // a side asked for is the picture's over 1 to 5

struct Seen {
    bool SizeOnly = false;
    unsigned ShrinkX = 1;
    unsigned ShrinkY = 1;
    int Width = -1;  // the size told
    int Height = -1;
    int AskedWidth = -1;
    int AskedHeight = -1;
    int Prepared = 0;
    int Updated = 0;
    GdkPixbuf* Pixbuf = nullptr;
};

void check(bool holds) {
    if (!holds) std::abort();
}

void sizeTold(gint* width, gint* height, gpointer data) {
    auto& seen = *static_cast<Seen*>(data);
    check(seen.Width < 0 && *width > 0 && *height > 0);  // once, and a real size
    seen.Width = *width;
    seen.Height = *height;
    *width = std::max(1, *width / static_cast<int>(seen.ShrinkX));
    *height = std::max(1, *height / static_cast<int>(seen.ShrinkY));
    if (seen.SizeOnly) *width = *height = 0;
    seen.AskedWidth = *width;
    seen.AskedHeight = *height;
}

void prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
    auto& seen = *static_cast<Seen*>(data);
    check(pixbuf != nullptr && animation == nullptr && seen.Prepared++ == 0);
    seen.Pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    auto& seen = *static_cast<Seen*>(data);
    check(pixbuf == seen.Pixbuf && x == 0 && y == 0 && width == seen.AskedWidth &&
          height == seen.AskedHeight);
    ++seen.Updated;
}

std::uint64_t hashOf(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    return hash;
}

std::uint64_t nextRandom(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// The pixbuf holds the host API's colours of the same bytes.
void checkPixels(const std::uint8_t* data, std::size_t size, const Seen& seen) {
    kt9::Picture picture;
    check(!kt9::load(std::span<const std::uint8_t>(data, size), picture));
    check(gdk_pixbuf_get_width(seen.Pixbuf) == static_cast<int>(picture.Width) &&
          gdk_pixbuf_get_height(seen.Pixbuf) == static_cast<int>(picture.Height));
    check(gdk_pixbuf_get_n_channels(seen.Pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(seen.Pixbuf));
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    const guchar* rows = gdk_pixbuf_read_pixels(seen.Pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(seen.Pixbuf));
    for (unsigned y = 0; y < picture.Height; ++y) {
        for (unsigned x = 0; x < picture.Width; ++x) {
            const guchar* p = rows + y * stride + std::size_t{x} * 3;
            const kt9::Rgb colour = colours[picture.Pixels[y * picture.Width + x]];
            check(p[0] == colour.R && p[1] == colour.G && p[2] == colour.B);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static GdkPixbufModule module = [] {
        GdkPixbufModule filled{};
        fill_vtable(&filled);
        return filled;
    }();
    std::uint64_t state = hashOf(data, size) | 1;
    Seen seen;
    seen.SizeOnly = nextRandom(state) % SizeOnlyOneIn == 0;
    if (nextRandom(state) % SmallerOneIn == 0) {
        seen.ShrinkX = 1 + static_cast<unsigned>(nextRandom(state) % MostShrink);
        seen.ShrinkY = 1 + static_cast<unsigned>(nextRandom(state) % MostShrink);
    }
    GError* error = nullptr;
    gpointer context = module.begin_load(sizeTold, prepared, updated, &seen, &error);
    check(context != nullptr && error == nullptr);
    bool written = true;
    for (std::size_t at = 0; written && at < size;) {
        const std::size_t piece =
            std::min<std::size_t>(size - at, 1 + nextRandom(state) % LargestPiece);
        written =
            module.load_increment(context, data + at, static_cast<guint>(piece), &error) != FALSE;
        check(written == (error == nullptr));
        at += piece;
    }
    // gdk-pixbuf stops a load whatever the pieces did, without asking again
    // for an error it already has.
    const bool stopped = module.stop_load(context, written ? &error : nullptr) != FALSE;
    const bool loaded = written && stopped;
    check(loaded == (error == nullptr));
    if (loaded) {
        check(!seen.SizeOnly && seen.Prepared == 1 && seen.Updated == 1);
        check(gdk_pixbuf_get_width(seen.Pixbuf) == seen.AskedWidth &&
              gdk_pixbuf_get_height(seen.Pixbuf) == seen.AskedHeight);
        if (seen.AskedWidth == seen.Width && seen.AskedHeight == seen.Height) {
            checkPixels(data, size, seen);
        } else {
            kt9::Picture picture;
            check(!kt9::load(std::span<const std::uint8_t>(data, size), picture));
        }
    } else {
        check(error->domain == GDK_PIXBUF_ERROR && error->message != nullptr &&
              error->message[0] != '\0');
        check(seen.Prepared == 0);
        g_error_free(error);
    }
    if (seen.Pixbuf != nullptr) g_object_unref(seen.Pixbuf);
    return 0;
}
