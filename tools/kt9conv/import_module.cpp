#include "kt9conv/import_module.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "kt9conv/load_failure.hpp"

namespace kt9::conv {
namespace {

constexpr const char* ReductionThreads = "4";

// Set by a host before the first import; empty for kt9conv.
std::vector<std::filesystem::path> hostFolders;
bool manyPictures = false;

// Beside the program in the build tree, or in its folder of the installed
// libraries; or where the host said.
std::vector<std::filesystem::path> moduleFolders() {
    if (!hostFolders.empty()) return hostFolders;
    std::error_code ignored;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return {program.parent_path(), program.parent_path() / KT9CONV_MODULE_FOLDER};
}

ImportFunction* loadImportModule(const char* name, const char* symbol, std::string& error) {
    // libimagequant's colour reduction on a few OpenMP threads that sleep
    // while they wait (spinning ones cost more than they give, most of all
    // beside a batch's own threads), unless the user says otherwise; on its
    // caller's thread alone under a limit of the address space, where libgomp
    // ends the process (its own line, status 1) on a thread whose stack does
    // not fit. Its result is the same on any number of threads; the runtime
    // reads these as it loads.
    ::setenv("OMP_NUM_THREADS", addressSpaceLimited() ? "1" : ReductionThreads, 0);
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    std::error_code ignored;
    for (const std::filesystem::path& folder : moduleFolders()) {
        const std::filesystem::path module = folder / name;
        if (!std::filesystem::exists(module, ignored)) continue;
        // Bound lazily: binding all of a module's functions at once took about
        // 4 % of a small picture's save, and it calls few of them.
        void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            error = whyNotLoaded("the picture import module", ::dlerror());
            return nullptr;
        }
        // The module stays loaded: its libraries keep threads of their own.
        if (void* function = ::dlsym(handle, symbol))
            return reinterpret_cast<ImportFunction*>(function);
        error = std::string("the picture import module has no ") + symbol;
        return nullptr;
    }
    error = std::string("the picture import module ") + name + " is not installed beside kt9conv";
    return nullptr;
}

// A module loaded once for the process, whichever thread asks first: many
// pictures may be imported at once, on threads.
struct Loaded {
    Loaded(const char* name, const char* symbol)
        : Function(loadImportModule(name, symbol, Error)) {}
    std::string Error;
    ImportFunction* Function;
};

bool importThrough(const Loaded& module, const ImportRequest& request, Picture& picture,
                   bool& declined, std::string& error) {
    if (module.Function == nullptr) {
        error = module.Error;
        return false;
    }
    return callImport(*module.Function, request, picture, declined, error);
}

}  // namespace

void findImportModulesIn(std::vector<std::filesystem::path> folders) {
    hostFolders = std::move(folders);
}

void reduceEachPictureOnOneThread() {
    ::setenv("OMP_NUM_THREADS", "1", 0);
}

void importManyPictures() {
    manyPictures = true;
}

bool importPicture(const ImportRequest& given, Picture& picture, std::string& error) {
    ImportRequest request = given;
    request.ManyPictures = manyPictures;
    // The small module first; the libvips one only for what it declines.
    static const Loaded fast(FastImportModuleName, FastImportSymbol);
    bool declined = false;
    if (importThrough(fast, request, picture, declined, error)) return true;
    if (!declined) return false;
    static const Loaded full(ImportModuleName, ImportSymbol);
    return importThrough(full, request, picture, declined, error);
}

}  // namespace kt9::conv
