#include "kt9conv/import_module.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kt9::conv {
namespace {

ImportFunction* loadImportModule(std::string& error) {
    // libimagequant's OpenMP threads spin while they wait; on pictures of a
    // display's size one thread is faster. Its runtime reads this as it loads.
    ::setenv("OMP_NUM_THREADS", "1", 1);
    std::error_code ignored;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    // Beside the program in the build tree, or in its folder of the installed libraries.
    for (const std::filesystem::path& folder : {program.parent_path(), program.parent_path() / KT9CONV_MODULE_FOLDER}) {
        const std::filesystem::path module = folder / ImportModuleName;
        if (!std::filesystem::exists(module, ignored)) continue;
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            error = std::string("the picture import module cannot be loaded: ") + ::dlerror();
            return nullptr;
        }
        // The module stays loaded: its libraries keep threads of their own.
        if (void* function = ::dlsym(handle, ImportSymbol)) return reinterpret_cast<ImportFunction*>(function);
        error = std::string("the picture import module has no ") + ImportSymbol;
        return nullptr;
    }
    error = std::string("the picture import module ") + ImportModuleName + " is not installed beside kt9conv";
    return nullptr;
}

// What the C callbacks reach: the request's own functions and the target they gave.
struct Callbacks {
    const ImportRequest* Request;
    ImportTarget Target;
};

bool fitsThrough(void* context, unsigned width, unsigned height) { return static_cast<Callbacks*>(context)->Target.Fits(width, height); }

bool targetThrough(void* context, unsigned colours, unsigned width, unsigned height, ImportTargetC* target, char* error) {
    auto* callbacks = static_cast<Callbacks*>(context);
    std::string why;
    const std::optional<ImportTarget> chosen = callbacks->Request->Target(colours, width, height, why);
    if (!chosen) {
        why.resize(std::min(why.size(), ImportErrorSize - 1));
        std::memcpy(error, why.c_str(), why.size() + 1);
        return false;
    }
    callbacks->Target = *chosen;
    *target = {callbacks->Target.Colours, callbacks->Target.Fixed.data(), static_cast<unsigned>(callbacks->Target.Fixed.size()),
               callbacks->Target.PixelAspect, callbacks->Target.WidthStep, fitsThrough, callbacks};
    return true;
}

struct Free {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
};

}  // namespace

bool importPicture(const ImportRequest& request, Picture& picture, std::string& error) {
    ImportFunction* import = loadImportModule(error);
    if (import == nullptr) return false;
    Callbacks callbacks{&request, {}};
    const ImportRequestC given{request.Path.empty() ? nullptr : request.Path.c_str(), request.Bytes.data(), request.Bytes.size(),
                               request.Background, request.Dither, request.Fit, request.FitWidth, request.FitHeight, targetThrough, &callbacks};
    auto result = std::make_unique<ImportResultC>();
    const bool imported = import(&given, result.get());
    const std::unique_ptr<std::uint8_t, Free> pixels(result->Pixels);
    if (!imported) {
        error = result->Error;
        return false;
    }
    picture.Width = result->Width;
    picture.Height = result->Height;
    picture.Pixels.assign(pixels.get(), pixels.get() + std::size_t{result->Width} * result->Height);
    picture.Palette.assign(result->Palette, result->Palette + result->PaletteSize);
    return true;
}

}  // namespace kt9::conv
