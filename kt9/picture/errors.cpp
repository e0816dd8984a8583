// The library's error codes as std::error_code: their category, messages
// and the std::errc conditions they compare equal to.
#include <kt9/kt9.hpp>
#include <kt9/platform/errors.hpp>
#include <optional>
#include <string>

namespace kt9 {
namespace {

// makeError takes the raw error:: numbers and conditionOf reads them as Error, so both lists must
// agree; a mismatch in one of these pairs stops the build.
static_assert(static_cast<int>(Error::FileNotFound) == error::FileNotFound);
static_assert(static_cast<int>(Error::DiskFull) == error::DiskFull);
static_assert(static_cast<int>(Error::NotKt9File) == error::NotKt9File);
static_assert(static_cast<int>(Error::TooLargeForDisplay) == error::TooLargeForDisplay);
static_assert(static_cast<int>(Error::PlanarWidthNotWritable) == error::PlanarWidthNotWritable);
static_assert(static_cast<int>(Error::BlockWorkTooLarge) == error::BlockWorkTooLarge);
static_assert(static_cast<int>(Error::PartByteLineNotWritable) == error::PartByteLineNotWritable);

// The std::errc condition of each code that has one.
std::optional<std::errc> conditionOf(int code) {
    switch (static_cast<Error>(code)) {
        case Error::FileNotFound:
        case Error::PathNotFound:
            return std::errc::no_such_file_or_directory;
        case Error::TooManyOpenFiles:
            return std::errc::too_many_files_open;
        case Error::AccessDenied:
            return std::errc::permission_denied;
        case Error::InvalidHandle:
            return std::errc::bad_file_descriptor;
        case Error::GeneralFailure:
            return std::errc::io_error;
        case Error::DiskFull:
            return std::errc::no_space_on_device;
        case Error::MemoryAreaFull:
            return std::errc::no_buffer_space;
        case Error::UnsupportedDepth:
            return std::errc::not_supported;
        case Error::BadDisplayMode:
        case Error::LineLengthNotWritable:
        case Error::NoLinesNotWritable:
        case Error::TextLineNotWritable:
        case Error::NoPlanesNotWritable:
        case Error::PaletteNotWritable:
        case Error::FieldOverflow:
        case Error::NewTagShort:
        case Error::PixelsNotPicture:
        case Error::TagAreaTooLong:
        case Error::RepeatedTagName:
        case Error::BadTagName:
        case Error::PlanarWidthNotWritable:
        case Error::PartByteLineNotWritable:
            return std::errc::invalid_argument;
        // Codes such as NotKt9File and TooLargeForDisplay end here, as does a number that names no
        // Error.
        default:
            return std::nullopt;
    }
}

class Category final : public std::error_category {
  public:
    const char* name() const noexcept override { return "kt9"; }
    // describeError takes 16 bits, which codes from makeError fit; a wider number would lose its
    // high bits.
    std::string message(int code) const override {
        return describeError(static_cast<std::uint16_t>(code));
    }
    // Makes a code of AccessDenied compare equal to std::errc::permission_denied. A code without a
    // condition keeps its number in this category, so it matches no std::errc.
    std::error_condition default_error_condition(int code) const noexcept override {
        if (const std::optional<std::errc> condition = conditionOf(code))
            return std::make_error_condition(*condition);
        return {code, *this};
    }
};

}  // namespace

const std::error_category& errorCategory() {
    // Categories compare by address, so there must be a single object. A local static is made at
    // first use, once even when threads race.
    static const Category category;
    return category;
}

// Found by argument-dependent lookup when a std::error_code is built from an Error, provided the
// enum is marked with std::is_error_code_enum.
std::error_code make_error_code(Error code) {
    return {static_cast<int>(code), errorCategory()};
}

// Takes raw codes such as Result::Code unchecked. Code 0 would give an error_code that tests as
// success, so call it only for a failure.
std::error_code makeError(std::uint16_t code) {
    return {code, errorCategory()};
}

}  // namespace kt9
