// Loading one 320 x 200, 8-bit KT9 file through the gdk-pixbuf loader module,
// as a viewer does (a GdkPixbufLoader fed 64 KiB pieces, the pixbuf taken),
// beside the host API's own load of the same bytes, in one run; and asked for
// a thumbnail of 128 x 80, as the thumbnailer asks (the module reduces the
// picture while it decodes it), beside the whole picture scaled afterwards by
// gdk-pixbuf itself, of that picture and of one of 1024 x 1024.
//
// The module is registered at start in a loaders cache of its own, made by
// gdk-pixbuf-query-loaders in a temporary folder.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <kt9/kt9.hpp>
#include <string>
#include <vector>

namespace {

constexpr unsigned Width = 320;
constexpr unsigned Height = 200;
constexpr std::size_t LoaderPiece =
    std::size_t{64} * 1024;  // what gdk_pixbuf_new_from_file reads at a time

// A picture of flat bars, a gradient and a checkerboard, with a palette of
// 256 colours, saved by the host API: width x height, made once a size.
std::vector<std::uint8_t> makeFile(unsigned width, unsigned height) {
    kt9::Picture picture;
    picture.Width = width;
    picture.Height = height;
    picture.Bits = 8;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned v = x < width / 4       ? (y * 8 / height) * 32
                               : x < width * 3 / 4 ? (x + y) / 2 % 256
                                                   : ((x / 16 + y / 16) % 2) * 170 + 40;
            picture.Pixels.push_back(static_cast<std::uint8_t>(v));
        }
    }
    for (unsigned i = 0; i < 256; ++i) {
        picture.Palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 7)});
    }
    std::vector<std::uint8_t> saved;
    if (const std::error_code error = kt9::save(picture, saved)) {
        (void)std::fprintf(stderr, "saving the picture: %s\n", error.message().c_str());
        std::exit(1);
    }
    return saved;
}

const std::vector<std::uint8_t>& fileBytes() {
    static const std::vector<std::uint8_t> bytes = makeFile(Width, Height);
    return bytes;
}

// The thumbnails are of the viewer's picture and of one of 1024 x 1024.
constexpr unsigned LargeSide = 1024;
const std::vector<std::uint8_t>& fileBytes(const benchmark::State& state) {
    static const std::vector<std::uint8_t> large = makeFile(LargeSide, LargeSide);
    return state.range(0) == LargeSide ? large : fileBytes();
}

void BM_HostApiLoad(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = fileBytes();
    for (auto _ : state) {
        kt9::Picture picture;
        if (kt9::load(bytes, picture)) state.SkipWithError("the host API refused the file");
        benchmark::DoNotOptimize(picture.Pixels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Width * Height);
}
BENCHMARK(BM_HostApiLoad);

constexpr int ThumbnailWidth = 128;
constexpr int ThumbnailHeight = 80;

void askThumbnailSize(GdkPixbufLoader* loader, gint, gint, gpointer) {
    gdk_pixbuf_loader_set_size(loader, ThumbnailWidth, ThumbnailHeight);
}

// A loader fed the file in a viewer's pieces; the pixbuf it gives, held by
// the caller, or null.
GdkPixbuf* loadThroughModule(const std::vector<std::uint8_t>& bytes, bool thumbnail) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    if (loader == nullptr) return nullptr;
    if (thumbnail) g_signal_connect(loader, "size-prepared", G_CALLBACK(askThumbnailSize), nullptr);
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size(); at += LoaderPiece) {
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at,
                                     std::min(LoaderPiece, bytes.size() - at), nullptr);
    }
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

void BM_PixbufLoader(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = fileBytes();
    for (auto _ : state) {
        GdkPixbuf* pixbuf = loadThroughModule(bytes, false);
        if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != static_cast<int>(Width)) {
            state.SkipWithError("the loader did not give the picture");
            break;
        }
        benchmark::DoNotOptimize(pixbuf);
        g_object_unref(pixbuf);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Width * Height);
}
BENCHMARK(BM_PixbufLoader);

void BM_PixbufThumbnailWhileDecoding(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = fileBytes(state);
    for (auto _ : state) {
        GdkPixbuf* pixbuf = loadThroughModule(bytes, true);
        if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != ThumbnailWidth) {
            state.SkipWithError("the loader did not give the thumbnail");
            break;
        }
        benchmark::DoNotOptimize(pixbuf);
        g_object_unref(pixbuf);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_PixbufThumbnailWhileDecoding)->Args({Width, Height})->Args({LargeSide, LargeSide});

void BM_PixbufThumbnailScaledAfter(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = fileBytes(state);
    for (auto _ : state) {
        GdkPixbuf* whole = loadThroughModule(bytes, false);
        if (whole == nullptr) {
            state.SkipWithError("the loader did not give the picture");
            break;
        }
        GdkPixbuf* pixbuf =
            gdk_pixbuf_scale_simple(whole, ThumbnailWidth, ThumbnailHeight, GDK_INTERP_BILINEAR);
        benchmark::DoNotOptimize(pixbuf);
        g_object_unref(pixbuf);
        g_object_unref(whole);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_PixbufThumbnailScaledAfter)->Args({Width, Height})->Args({LargeSide, LargeSide});

// A loaders cache holding only the module, for this process.
bool registerModule() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kt9-pixbuf-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path cache = folder / "loaders.cache";
    std::array<gchar*, 3> command = {const_cast<gchar*>(KT9_QUERY_LOADERS),
                                     const_cast<gchar*>(KT9_LOADER_MODULE), nullptr};
    gchar* listing = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, command.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                                  nullptr, &listing, nullptr, &status, nullptr) &&
                     g_spawn_check_wait_status(status, nullptr);
    const bool made = ran && g_file_set_contents(cache.c_str(), listing, -1, nullptr);
    g_free(listing);
    if (made) ::setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
    return made;
}

void removeCache() {
    const char* cache = std::getenv("GDK_PIXBUF_MODULE_FILE");
    if (cache != nullptr) std::filesystem::remove_all(std::filesystem::path(cache).parent_path());
}

}  // namespace

int main(int argc, char** argv) {
    if (!registerModule()) {
        (void)std::fprintf(stderr,
                           "kt9pixbufbench: gdk-pixbuf-query-loaders could not register %s\n",
                           KT9_LOADER_MODULE);
        return 1;
    }
    // The cache is read at the first load; it is not needed after that.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GdkPixbufLoader* warm = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
    removeCache();
    if (warm == nullptr) {
        (void)std::fprintf(stderr, "kt9pixbufbench: the kt9 module did not register\n");
        return 1;
    }
    gdk_pixbuf_loader_close(warm, nullptr);
    g_object_unref(warm);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
