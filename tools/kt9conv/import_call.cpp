// The C++ side of a call of the import module's C entry: the request's
// functions reached through C callbacks, the picture taken from malloc's memory.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kt9conv/picture_import.hpp"

namespace kt9::conv {
namespace {

// What the C callback reaches: the request's own function and the target it gave.
struct Callbacks {
    // Borrowed from callImport's caller, which keeps the request alive for the whole call.
    const ImportRequest* Request;
    // The target chosen stays here because the C struct filled by targetThrough holds only a
    // pointer to the fixed colours.
    ImportTarget Target;
};

// Runs while the module imports: context is callImport's Callbacks, passed through C untouched. On
// refusal the target is left unwritten and error holds the reason.
bool targetThrough(void* context, const PictureFacts* facts, ImportTargetC* target, char* error) {
    auto* callbacks = static_cast<Callbacks*>(context);
    std::string why;
    const std::optional<ImportTarget> chosen = callbacks->Request->Target(*facts, why);
    if (!chosen) {
        // One byte is kept for the closing zero, so the copy of size() + 1 bytes never exceeds
        // ImportErrorSize.
        why.resize(std::min(why.size(), ImportErrorSize - 1));
        std::memcpy(error, why.c_str(), why.size() + 1);
        return false;
    }
    callbacks->Target = *chosen;
    *target = {callbacks->Target.Colours, callbacks->Target.Fixed.data(),
               static_cast<unsigned>(callbacks->Target.Fixed.size()), callbacks->Target.Width,
               callbacks->Target.Height};
    return true;
}

struct Free {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
};

}  // namespace

bool callImport(ImportFunction& import, const ImportRequest& request, Picture& picture,
                bool& declined, std::string& error) {
    Callbacks callbacks{&request, {}};
    const ImportRequestC given{request.Path.empty() ? nullptr : request.Path.c_str(),
                               request.Bytes.data(),
                               request.Bytes.size(),
                               request.Background,
                               request.Dither,
                               request.Frame,
                               request.Speed,
                               request.Limits,
                               request.ManyPictures,
                               targetThrough,
                               &callbacks};
    auto result = std::make_unique<ImportResultC>();
    const bool imported = import(&given, result.get());
    // Owned before the outcome is looked at, so the malloc memory is freed on both paths, and also
    // if an assign below throws.
    const std::unique_ptr<std::uint8_t, Free> pixels(result->Pixels);
    if (!imported) {
        // Set on failure only; after a success the caller's value stands.
        declined = result->Declined;
        error = &result->Error[0];
        return false;
    }
    picture.Width = result->Width;
    picture.Height = result->Height;
    // One byte a pixel, without padding between lines. The width is widened first so that the
    // product is not computed in 32 bits.
    picture.Pixels.assign(pixels.get(), pixels.get() + std::size_t{result->Width} * result->Height);
    picture.Palette.assign(&result->Palette[0], &result->Palette[0] + result->PaletteSize);
    return true;
}

}  // namespace kt9::conv
