// Loading one 320 x 200, 8-bit KT9 file through the gdk-pixbuf loader module,
// as a viewer does (a GdkPixbufLoader fed 64 KiB pieces, the pixbuf taken),
// beside the host API's own load of the same bytes, in one run.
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
// 256 colours, saved by the host API.
const std::vector<std::uint8_t>& fileBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        kt9::Picture picture;
        picture.Width = Width;
        picture.Height = Height;
        picture.Bits = 8;
        for (unsigned y = 0; y < Height; ++y) {
            for (unsigned x = 0; x < Width; ++x) {
                const unsigned v = x < 80    ? (y / 25) * 32
                                   : x < 240 ? (x + y) / 2
                                             : ((x / 16 + y / 16) % 2) * 170 + 40;
                picture.Pixels.push_back(static_cast<std::uint8_t>(v));
            }
        }
        for (unsigned i = 0; i < 256; ++i) {
            picture.Palette.push_back({static_cast<std::uint8_t>(i),
                                       static_cast<std::uint8_t>(255 - i),
                                       static_cast<std::uint8_t>(i * 7)});
        }
        std::vector<std::uint8_t> saved;
        if (const std::error_code error = kt9::save(picture, saved)) {
            (void)std::fprintf(stderr, "saving the picture: %s\n", error.message().c_str());
            std::exit(1);
        }
        return saved;
    }();
    return bytes;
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

void BM_PixbufLoader(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = fileBytes();
    for (auto _ : state) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kt9", nullptr);
        if (loader == nullptr) {
            state.SkipWithError("the kt9 module is not registered");
            break;
        }
        bool ok = true;
        for (std::size_t at = 0; ok && at < bytes.size(); at += LoaderPiece) {
            ok = gdk_pixbuf_loader_write(loader, bytes.data() + at,
                                         std::min(LoaderPiece, bytes.size() - at), nullptr);
        }
        ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (!ok || pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) != static_cast<int>(Width)) {
            state.SkipWithError("the loader did not give the picture");
        }
        benchmark::DoNotOptimize(pixbuf);
        g_object_unref(loader);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * Width * Height);
}
BENCHMARK(BM_PixbufLoader);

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
