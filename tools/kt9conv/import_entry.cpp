/*
 * Turns one call in C terms into a module's own import, and its outcome back into a C struct.
 * answerImport turns a thrown std::exception into error text; importThroughC rebuilds the request,
 * runs the import function passed to it and copies size, palette and pixels out. While that
 * function runs, it can ask for its target, which is fetched through the caller's C callback. The
 * request borrows the caller's struct and a local colour list, so both must last until the import
 * ends.
 */
#include "kt9conv/import_entry.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

namespace kt9::conv {
namespace {

constexpr std::size_t MaxPaletteSize = 256;

// The request in the module's own terms: its callbacks called through the C entry's.
ImportRequest requestOf(const ImportRequestC& given, std::vector<Rgb>& fixed) {
    ImportRequest request;
    if (given.Path != nullptr) {
        request.Path = given.Path;
    } else {
        request.Bytes = std::span<const std::uint8_t>(given.Bytes, given.Size);
    }
    request.Background = given.Background;
    request.Dither = given.Dither;
    request.Frame = given.Frame;
    request.Speed = std::clamp(given.Speed, SlowestSpeed, FastestSpeed);
    request.Limits = given.Limits;
    request.ManyPictures = given.ManyPictures;
    request.Target = [&given, &fixed](const PictureFacts& facts,
                                      std::string& error) -> std::optional<ImportTarget> {
        ImportTargetC target{};
        // Zeroed, so it reads as an empty text if the callback fails without writing a reason.
        std::array<char, ImportErrorSize> why{};
        if (!given.Target(given.TargetContext, &facts, &target, why.data())) {
            error = why.data();
            return std::nullopt;
        }
        if (target.Width == 0 || target.Height == 0) {
            error = "no size given for the picture";
            return std::nullopt;
        }
        fixed.assign(target.Fixed, target.Fixed + target.FixedCount);
        ImportTarget made;
        made.Colours = target.Colours;
        made.Fixed = fixed;
        made.Width = target.Width;
        made.Height = target.Height;
        return made;
    };
    return request;
}

void setError(ImportResultC& result, const std::string& error) {
    const std::size_t length = std::min(error.size(), ImportErrorSize - 1);
    std::copy_n(error.begin(), length, &result.Error[0]);
    result.Error[length] = '\0';
}

bool importThroughC(const ImportRequestC& given, ImportResultC& result, ModuleImport* import) {
    // Outlives request, whose Target callback refills it and hands it on as the fixed colours.
    std::vector<Rgb> fixed;
    const ImportRequest request = requestOf(given, fixed);
    Picture picture;
    std::string error;
    const Imported imported = import(request, picture, error);
    // Stored before the failure return, because the caller reads it to decide whether another
    // module gets its turn.
    result.Declined = imported == Imported::Declined;
    if (imported != Imported::Done) {
        setError(result, error);
        return false;
    }
    result.Width = picture.Width;
    result.Height = picture.Height;
    result.PaletteSize =
        static_cast<unsigned>(std::min<std::size_t>(picture.Palette.size(), MaxPaletteSize));
    std::copy_n(picture.Palette.begin(), result.PaletteSize, &result.Palette[0]);
    // From malloc, since the receiver releases it with free. At least one byte is asked for:
    // malloc(0) may give null, which would read as out of memory.
    result.Pixels =
        static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(picture.Pixels.size(), 1)));
    if (result.Pixels == nullptr) {
        setError(result, "out of memory");
        return false;
    }
    std::copy(picture.Pixels.begin(), picture.Pixels.end(), result.Pixels);
    return true;
}

}  // namespace

bool answerImport(const ImportRequestC& request, ImportResultC& result, ModuleImport* import) {
    try {
        return importThroughC(request, result, import);
    } catch (const std::exception& failure) {  // out of memory
        setError(result, failure.what());
        return false;
    }
}

}  // namespace kt9::conv
