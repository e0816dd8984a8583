#include "kt9conv/import_module.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace kt9::conv {
namespace {

ImportFunction* loadImportModule(std::string& error) {
    // libimagequant's OpenMP threads spin while they wait; on pictures of a
    // display's size one thread is faster. Its runtime reads this as it loads.
    ::setenv("OMP_NUM_THREADS", "1", 1);
    std::error_code ignored;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    // Beside the program in the build tree, or in its folder of the installed libraries.
    for (const std::filesystem::path& folder :
         {program.parent_path(), program.parent_path() / KT9CONV_MODULE_FOLDER}) {
        const std::filesystem::path module = folder / ImportModuleName;
        if (!std::filesystem::exists(module, ignored)) continue;
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            error = std::string("the picture import module cannot be loaded: ") + ::dlerror();
            return nullptr;
        }
        // The module stays loaded: its libraries keep threads of their own.
        if (void* function = ::dlsym(handle, ImportSymbol))
            return reinterpret_cast<ImportFunction*>(function);
        error = std::string("the picture import module has no ") + ImportSymbol;
        return nullptr;
    }
    error = std::string("the picture import module ") + ImportModuleName +
            " is not installed beside kt9conv";
    return nullptr;
}

}  // namespace

bool importPicture(const ImportRequest& request, Picture& picture, std::string& error) {
    // Loaded once for the process: many pictures may be imported at once, on threads.
    struct Loaded {
        std::string Error;
        ImportFunction* Function = loadImportModule(Error);
    };
    static const Loaded module;
    ImportFunction* import = module.Function;
    if (import == nullptr) {
        error = module.Error;
        return false;
    }
    return callImport(*import, request, picture, error);
}

}  // namespace kt9::conv
