// The conversion's own error codes and their texts.
#include <kt9/convert.hpp>
#include <string>

namespace kt9 {
namespace {

// Any int can arrive as a code, so message casts it back to ConvertError.
class ConvertCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "kt9.convert"; }
    std::string message(int code) const override {
        switch (static_cast<ConvertError>(code)) {
            case ConvertError::BadPixels:
                return "the pixels are not a picture";
            case ConvertError::BadOptions:
                return "the options cannot be met";
            case ConvertError::DoesNotFit:
                return "the display does not hold the picture";
            case ConvertError::NotReduced:
                return "the picture cannot be made into its colours";
        }
        // A number no case names still gets a text, with the number in it.
        return "conversion error " + std::to_string(code);
    }
};

}  // namespace

// Categories compare by address, so every code must carry this one instance, built once at the
// first call.
const std::error_category& convertCategory() {
    static const ConvertCategory category;
    return category;
}

// Found through the enum's namespace when a ConvertError becomes a std::error_code, as in
// planConversion's returns.
std::error_code make_error_code(ConvertError code) {
    return {static_cast<int>(code), convertCategory()};
}

}  // namespace kt9
