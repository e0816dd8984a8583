/*
 * Turns numeric error codes into std::error_code values and supplies the colours a picture is
 * shown with. An error enters through make_error_code or makeError, which pair its number with the
 * one shared Category; a later comparison with a std::errc asks that category, which looks the
 * number up in conditionOf. For colours, displayColours takes the picture's own palette or, when
 * that is empty, the one from standardPalette, and then fits its length to the depth.
 */
#include <array>
#include <kt9/kt9.hpp>
#include <kt9/platform/errors.hpp>
#include <optional>
#include <string>

namespace kt9 {
namespace {

constexpr unsigned TextColours = 16;
constexpr unsigned GreyLevels = 256;
constexpr std::uint8_t Dim = 85;  // the low third of the intensity range
constexpr std::uint8_t Half = 170;
constexpr std::uint8_t Full = 255;
constexpr unsigned BrownIndex = 6;  // dark yellow is shown as brown

// Codes pass between Error and the error:: constants as bare numbers, so the build stops if one of
// these pairs drifts apart.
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
        // A code without a counterpart keeps its own number and category in
        // default_error_condition, so it compares equal to no std::errc.
        default:
            return std::nullopt;
    }
}

class Category final : public std::error_category {
  public:
    const char* name() const noexcept override { return "kt9"; }
    std::string message(int code) const override {
        return describeError(static_cast<std::uint16_t>(code));
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        if (const std::optional<std::errc> condition = conditionOf(code))
            return std::make_error_condition(*condition);
        return {code, *this};
    }
};

// The 16 colours of colour text screens: bit 3 bright, bits 2-0 red, green, blue.
Rgb textColour(unsigned i) {
    // Index 12 is 1100 in binary: bright, so off is 85 and on is 255, and with only red set the
    // colour is (255, 85, 85). Index 4 is the same without the bright bit, (170, 0, 0).
    const bool bright = (i & 8) != 0;
    const std::uint8_t off = bright ? Dim : 0;
    const std::uint8_t on = bright ? Full : Half;
    Rgb colour{(i & 4) != 0 ? on : off, (i & 2) != 0 ? on : off, (i & 1) != 0 ? on : off};
    // Index 6 would be (170, 170, 0) and becomes (170, 85, 0); its bright partner 14 stays (255,
    // 255, 85).
    if (i == BrownIndex) colour.G = Dim;
    return colour;
}

}  // namespace

const std::error_category& errorCategory() {
    // Error categories compare by address, so every code must refer to this one object. It is
    // built on first use, once even when threads race.
    static const Category category;
    return category;
}

std::error_code make_error_code(Error code) {
    return {static_cast<int>(code), errorCategory()};
}

std::error_code makeError(std::uint16_t code) {
    return {code, errorCategory()};
}

std::vector<Rgb> standardPalette(unsigned bits) {
    if (bits <= 1) return {{0, 0, 0}, {Full, Full, Full}};
    // The same values as entries 0, 11, 13 and 15 of the text colours.
    if (bits == 2) return {{0, 0, 0}, {Dim, Full, Full}, {Full, Dim, Full}, {Full, Full, Full}};
    std::vector<Rgb> colours;
    // A depth of 3 also gets 16 colours here; displayColours cuts them to 8.
    if (bits <= 4) {
        for (unsigned i = 0; i < TextColours; ++i) colours.push_back(textColour(i));
        return colours;
    }
    for (unsigned i = 0; i < GreyLevels; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        colours.push_back({level, level, level});
    }
    return colours;
}

std::vector<Rgb> displayColours(const Picture& picture) {
    std::vector<Rgb> colours =
        picture.Palette.empty() ? standardPalette(picture.Bits) : picture.Palette;
    const unsigned bits = picture.Text || picture.Bits > 8 ? 8 : picture.Bits;
    // Gives each index of the depth an entry: at 4 bits a palette of 10 colours grows to 16 and
    // one of 20 is cut to 16.
    colours.resize(std::size_t{1} << bits);
    return colours;
}

}  // namespace kt9
