// libimagequant's functions the colour reduction calls, each passed on to the
// system's shared library, which is loaded at the first call instead of with
// the library: with it come libgomp and its start, which a program that never
// reduces colours (kt9conv's plain commands, a Python script that only loads
// files, a picture of few colours) never needs. Where it cannot be loaded,
// the functions fail as the library's own do when they cannot start. They are
// hidden, so that a host that links libimagequant itself keeps its own.
#include <dlfcn.h>
#include <libimagequant.h>

namespace {

// The library of the interface libimagequant.h declares.
constexpr const char* LibraryName = "libimagequant.so.0";

void* library() {
    static void* const handle = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// The library's own function of that name, or nullptr.
template <typename Function>
Function* realFunction(const char* name) {
    void* handle = library();
    return handle != nullptr ? reinterpret_cast<Function*>(::dlsym(handle, name)) : nullptr;
}

// libimagequant chooses at liq_set_speed, from the threads OpenMP would give
// the calling thread, whether dithering at speeds 6 and 7 follows a map of
// the picture's edges: chosen as on several threads whatever this one reduces
// on, so that a picture gets the same colours on one thread (a batch's, or a
// host's that asks for one) as on several. The runtime is libimagequant's own.
class SeveralThreadsPlanned {
  public:
    SeveralThreadsPlanned() {
        // Found at the first reduction, not as the library loads: the runtime
        // reads its settings from the environment as it starts.
        static auto* const get = realFunction<int()>("omp_get_max_threads");
        static auto* const setThreads = realFunction<void(int)>("omp_set_num_threads");
        set = setThreads;
        if (get != nullptr && set != nullptr && get() < PlannedThreads) {
            before = get();
            set(PlannedThreads);
        }
    }
    ~SeveralThreadsPlanned() {
        if (before > 0) set(before);
    }
    SeveralThreadsPlanned(const SeveralThreadsPlanned&) = delete;
    SeveralThreadsPlanned& operator=(const SeveralThreadsPlanned&) = delete;

  private:
    static constexpr int PlannedThreads = 2;
    void (*set)(int) = nullptr;
    int before = 0;
};

}  // namespace

extern "C" {
#pragma GCC visibility push(hidden)

liq_attr* liq_attr_create() {
    static auto* const real = realFunction<decltype(liq_attr_create)>("liq_attr_create");
    return real != nullptr ? real() : nullptr;
}

void liq_attr_destroy(liq_attr* attr) {
    static auto* const real = realFunction<decltype(liq_attr_destroy)>("liq_attr_destroy");
    if (real != nullptr) real(attr);
}

liq_error liq_set_max_colors(liq_attr* attr, int colors) {
    static auto* const real = realFunction<decltype(liq_set_max_colors)>("liq_set_max_colors");
    return real != nullptr ? real(attr, colors) : LIQ_UNSUPPORTED;
}

liq_error liq_set_speed(liq_attr* attr, int speed) {
    static auto* const real = realFunction<decltype(liq_set_speed)>("liq_set_speed");
    if (real == nullptr) return LIQ_UNSUPPORTED;
    const SeveralThreadsPlanned planned;
    return real(attr, speed);
}

liq_image* liq_image_create_rgba(const liq_attr* attr, const void* bitmap, int width, int height,
                                 double gamma) {
    static auto* const real =
        realFunction<decltype(liq_image_create_rgba)>("liq_image_create_rgba");
    return real != nullptr ? real(attr, bitmap, width, height, gamma) : nullptr;
}

liq_error liq_image_add_fixed_color(liq_image* image, liq_color color) {
    static auto* const real =
        realFunction<decltype(liq_image_add_fixed_color)>("liq_image_add_fixed_color");
    return real != nullptr ? real(image, color) : LIQ_UNSUPPORTED;
}

void liq_image_destroy(liq_image* image) {
    static auto* const real = realFunction<decltype(liq_image_destroy)>("liq_image_destroy");
    if (real != nullptr) real(image);
}

liq_error liq_image_quantize(liq_image* const image, liq_attr* const options, liq_result** result) {
    static auto* const real = realFunction<decltype(liq_image_quantize)>("liq_image_quantize");
    return real != nullptr ? real(image, options, result) : LIQ_UNSUPPORTED;
}

liq_error liq_set_dithering_level(liq_result* result, float level) {
    static auto* const real =
        realFunction<decltype(liq_set_dithering_level)>("liq_set_dithering_level");
    return real != nullptr ? real(result, level) : LIQ_UNSUPPORTED;
}

liq_error liq_write_remapped_image(liq_result* result, liq_image* image, void* buffer,
                                   size_t size) {
    static auto* const real =
        realFunction<decltype(liq_write_remapped_image)>("liq_write_remapped_image");
    return real != nullptr ? real(result, image, buffer, size) : LIQ_UNSUPPORTED;
}

const liq_palette* liq_get_palette(liq_result* result) {
    static auto* const real = realFunction<decltype(liq_get_palette)>("liq_get_palette");
    return real != nullptr ? real(result) : nullptr;
}

void liq_result_destroy(liq_result* result) {
    static auto* const real = realFunction<decltype(liq_result_destroy)>("liq_result_destroy");
    if (real != nullptr) real(result);
}

#pragma GCC visibility pop
}  // extern "C"
