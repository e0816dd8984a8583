// libvips started once, and its error buffer shared by imports on many threads.
#include "kt9conv/picture_vips.hpp"

#include <dlfcn.h>
#include <gmodule.h>
#include <malloc.h>
#include <pthread.h>
#include <vips/vector.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kt9conv/load_failure.hpp"
#include "kt9conv/picture_import.hpp"

namespace kt9::conv {
namespace {

constexpr int DecodingThreads = 1;
constexpr int MappedBuffer = 128 * 1024;
// glibc's largest threshold, and the free top of a heap it would keep beside it.
constexpr int KeptBuffer = 32 << 20;
constexpr int KeptHeapTop = 2 * KeptBuffer;
constexpr std::size_t ThreadStack = std::size_t{2} << 20;

// libvips keeps one error buffer for the whole process, which imports on
// other threads write and clear as well. Imports share this lock; one that
// failed beside others runs again holding it alone, so that the reason it
// reads is its own.
std::shared_mutex vipsErrorBuffer;

// An import under way for its lifetime, told whether another ran beside it:
// the later of two that meet marks both.
class ImportUnderWay {
  public:
    ImportUnderWay() {
        const std::lock_guard hold(lock);
        for (bool* other : running) *other = true;
        beside = !running.empty();
        running.push_back(&beside);
    }
    ~ImportUnderWay() {
        const std::lock_guard hold(lock);
        running.erase(std::find(running.begin(), running.end(), &beside));
    }
    ImportUnderWay(const ImportUnderWay&) = delete;
    ImportUnderWay& operator=(const ImportUnderWay&) = delete;
    bool ranBesideOthers() const {
        const std::lock_guard hold(lock);
        return beside;
    }

  private:
    static inline std::mutex lock;
    static inline std::vector<bool*> running;
    bool beside = false;
};

}  // namespace

std::string vipsReason() {
    std::string reason = vips_error_buffer();
    vips_error_clear();
    reason.resize(std::min(reason.size(), reason.find('\n')));
    return reason.empty() ? "the picture cannot be decoded" : reason;
}

bool startVips(bool manyPictures, std::string& error) {
    static const bool started = [manyPictures] {
        // libvips's optional loaders (HEIF, JPEG XL, PDF, slide scans, ImageMagick)
        // are plug-ins it looks for at start-up from VIPSHOME. A home without
        // plug-ins halves the start; the HEIF one is loaded when a picture needs it.
        ::setenv("VIPSHOME", "/nonexistent", 0);
        // One malloc arena for every thread: each further one reserves 64 MiB
        // of address space, which under a limit fails inside the allocator.
        // Large buffers (a strip of a wide picture) are mapped and unmapped
        // each time, never kept in the heap by a threshold that grows. Many
        // pictures with room to spare keep them instead, and the heaps'
        // free tops, for the next picture: mapped again, their pages were
        // faulted in afresh for each one (a batch of photos spent 6 % of its
        // time so).
        (void)::mallopt(M_ARENA_MAX, 1);  // tunings only
        if (manyPictures && !addressSpaceLimited()) {
            (void)::mallopt(M_MMAP_THRESHOLD, KeptBuffer);
            (void)::mallopt(M_TRIM_THRESHOLD, KeptHeapTop);
        } else {
            (void)::mallopt(M_MMAP_THRESHOLD, MappedBuffer);
        }
        // The decoders' threads need far less stack than the 8 MiB of address
        // space each would otherwise take.
        pthread_attr_t threads;
        if (::pthread_attr_init(&threads) == 0) {
            if (::pthread_attr_setstacksize(&threads, ThreadStack) == 0)
                (void)::pthread_setattr_default_np(&threads);  // a tuning only
            (void)::pthread_attr_destroy(&threads);
        }
        if (VIPS_INIT("kt9conv") != 0) return false;
        // Their warnings about a damaged picture come back as the error that ends its load.
        for (const char* domain : {"VIPS", "GdkPixbuf"}) {
            g_log_set_handler(
                domain,
                static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                            G_LOG_LEVEL_INFO),
                [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        }
        vips_block_untrusted_set(TRUE);  // only the loaders made for untrusted input
        vips_concurrency_set(DecodingThreads);
        vips_cache_set_max(0);  // each picture is used once
        // liborc's run-time code for libvips's vector paths frees its code
        // unsafely when pictures are resampled on many threads at once (a
        // batch crashed in orc_code_free); the plain paths are used instead.
        vips_vector_set_enabled(FALSE);
        return true;
    }();
    if (!started) error = "the picture library cannot start: " + vipsReason();
    return started;
}

// Loads libvips's HEIF plug-in from the folder beside the library named by
// its version, once, whichever thread asks first; its loaders are then
// blocked as the others are where untrusted.
bool loadHeifPlugin(std::string& error) {
    static const std::string failed = [] {
        Dl_info library{};
        if (::dladdr(reinterpret_cast<void*>(&vips_version), &library) == 0 ||
            library.dli_fname == nullptr)
            return std::string("the picture library's folder is not known");
        const std::string path = std::filesystem::path(library.dli_fname).parent_path().string() +
                                 "/vips-modules-" + std::to_string(vips_version(0)) + "." +
                                 std::to_string(vips_version(1)) + "/vips-heif.so";
        GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
        if (module == nullptr)
            return whyNotLoaded("the picture library's HEIF loader", g_module_error());
        g_module_make_resident(module);
        vips_block_untrusted_set(TRUE);
        return std::string();
    }();
    error = failed;
    return failed.empty();
}

bool runWithOwnReason(const std::function<bool(bool again)>& import) {
    {
        const std::shared_lock shared(vipsErrorBuffer);
        const ImportUnderWay underWay;
        if (import(false)) return true;
        if (!underWay.ranBesideOthers()) return false;
    }
    const std::unique_lock alone(vipsErrorBuffer);
    vips_error_clear();
    return import(true);
}

}  // namespace kt9::conv
