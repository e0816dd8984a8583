// PAM read here: its header of a few text lines, then its samples as they
// stand. libnetpbm reads it too, but each header it refuses leaves behind
// what it had read of it (its comments, up to the whole header), and its
// errors go to one place for the whole process.
#include "kt9conv/picture_pam.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>

#include "kt9conv/picture_colours.hpp"
#include "kt9conv/picture_headers.hpp"
#include "kt9conv/picture_sniff.hpp"

namespace kt9::conv {
namespace {

// A header is a few short lines; one that does not end within this is not a PAM's.
constexpr std::size_t MostHeaderBytes = std::size_t{64} << 10;
constexpr std::uint64_t MostValue = 0xFFFF;               // a MAXVAL's, and so a sample's
constexpr std::uint64_t Beyond = std::uint64_t{1} << 32;  // more than any size taken
constexpr std::uint64_t EightBitMax = 0xFF;

struct TupleType {
    std::string_view Name;
    unsigned Depth;
};

constexpr std::array<TupleType, 6> TupleTypes{{
    {"BLACKANDWHITE", 1},
    {"GRAYSCALE", 1},
    {"RGB", RgbBands},
    {"BLACKANDWHITE_ALPHA", 2},
    {"GRAYSCALE_ALPHA", 2},
    {"RGB_ALPHA", RgbaBands},
}};
constexpr const char* TupleTypesTaken = "BLACKANDWHITE, GRAYSCALE or RGB, with or without _ALPHA";

struct PamHeader {
    std::uint64_t Width = 0, Height = 0, Depth = 0, MaxValue = 0;
    std::string Type;
    std::size_t DataAt = 0;
};

std::string_view lineOf(std::string_view text, std::size_t at) {
    const std::size_t end = text.find('\n', at);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0)
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
        text.remove_suffix(1);
    return text;
}

// A whole number of digits alone, or nothing; past 32 bits taken as 2^32.
std::optional<std::uint64_t> numberOf(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
        value = std::min(Beyond, value * 10 + std::uint64_t(c - '0'));
    }
    return value;
}

// Sets the field a header line names; false where the line is not one of a PAM's header.
bool takeLine(std::string_view tag, std::string_view value, PamHeader& header) {
    if (tag == "TUPLTYPE") {  // lines of it add up, a blank between them
        if (!header.Type.empty()) header.Type += ' ';
        header.Type += value;
        return true;
    }
    const std::array<std::pair<std::string_view, std::uint64_t*>, 4> numbers{{
        {"WIDTH", &header.Width},
        {"HEIGHT", &header.Height},
        {"DEPTH", &header.Depth},
        {"MAXVAL", &header.MaxValue},
    }};
    const auto field = std::find_if(numbers.begin(), numbers.end(),
                                    [&](const auto& each) { return each.first == tag; });
    const std::optional<std::uint64_t> number = numberOf(value);
    if (field == numbers.end() || !number || *number == 0 || *field->second != 0) return false;
    *field->second = *number;
    return true;
}

// The header read from the magic number to its ENDHDR line; why it is refused otherwise.
Refusal readHeader(std::span<const std::uint8_t> bytes, PamHeader& header) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                std::min(bytes.size(), MostHeaderBytes));
    const std::string notDecoded = damaged("PAM", "its header cannot be decoded");
    // Where the text ends within a line: the file ends within the header, or the header is too
    // long.
    const std::string unended =
        text.size() < bytes.size()
            ? damaged("PAM", "its header passes " + bytesText(MostHeaderBytes))
            : cutShort("PAM");
    for (std::size_t at = 0;;) {
        const std::string_view line = lineOf(text, at);
        if (at + line.size() >= text.size()) return unended;
        const bool first = at == 0;
        at += line.size() + 1;
        const std::string_view content = trimmed(line);
        if (first) {
            if (content != "P7") return notDecoded;
            continue;
        }
        if (content.empty() || content.front() == '#') continue;
        const std::size_t blank = std::min(content.size(), content.find_first_of(" \t\r\v\f"));
        const std::string_view tag = content.substr(0, blank);
        const std::string_view value = trimmed(content.substr(blank));
        if (tag == "ENDHDR") {
            if (!value.empty()) return notDecoded;
            header.DataAt = at;  // the samples begin after the line's end
            break;
        }
        if (!takeLine(tag, value, header)) return notDecoded;
    }
    if (header.Width == 0 || header.Height == 0 || header.Depth == 0 || header.MaxValue == 0 ||
        header.MaxValue > MostValue)
        return notDecoded;
    return std::nullopt;
}

// Why the picture the header claims is refused, or nothing.
Refusal checkHeader(const PamHeader& header, std::uint64_t mostPixels, std::uint64_t mostBytes) {
    const auto taken =
        std::find_if(TupleTypes.begin(), TupleTypes.end(),
                     [&](const TupleType& each) { return each.Name == header.Type; });
    if (taken == TupleTypes.end())
        return "a PAM of tuple type \"" + header.Type + "\"; taken are " + TupleTypesTaken;
    if (header.Depth != taken->Depth) {
        return damaged("PAM", "its DEPTH " + std::to_string(header.Depth) + " is not the " +
                                  std::to_string(taken->Depth) + " of " + header.Type);
    }
    const std::uint64_t pixels = header.Width * header.Height;
    if (pixels > mostPixels)
        return tooManyPixels(Format::Pam, header.Width, header.Height, mostPixels);
    const std::uint64_t held = pixels * header.Depth * (header.MaxValue > EightBitMax ? 2 : 1);
    if (held > mostBytes) {
        return "a PAM of " + sizeText(header.Width, header.Height) +
               " pixels, which its decoder holds whole in " + bytesText(held) + "; at most " +
               bytesText(mostBytes) + " are taken";
    }
    return std::nullopt;
}

// The samples, each scaled from the header's MAXVAL to full, stored as Sample;
// false where one passes MAXVAL.
template <typename Sample>
bool readSamples(std::span<const std::uint8_t> stored, const PamHeader& header, std::uint64_t full,
                 Sample* to) {
    const std::uint64_t most = header.MaxValue;
    const std::size_t sampleBytes = most > EightBitMax ? 2 : 1;
    for (std::size_t at = 0; at < stored.size(); at += sampleBytes) {
        const std::uint64_t value =
            sampleBytes == 1 ? stored[at] : std::uint64_t{stored[at]} << 8 | stored[at + 1];
        if (value > most) return false;
        *to++ = static_cast<Sample>((value * full + most / 2) / most);
    }
    return true;
}

}  // namespace

Image decodePam(std::span<const std::uint8_t> bytes, std::uint64_t mostPixels,
                std::uint64_t mostBytes, std::string& error) {
    PamHeader header;
    if (Refusal why = readHeader(bytes, header)) {
        error = *why;
        return Image();
    }
    if (Refusal why = checkHeader(header, mostPixels, mostBytes)) {
        error = *why;
        return Image();
    }
    const bool sixteen = header.MaxValue > EightBitMax;
    const std::size_t size = header.Width * header.Height * header.Depth * (sixteen ? 2 : 1);
    if (size > bytes.size() - header.DataAt) {
        error = cutShort("PAM");
        return Image();
    }
    std::unique_ptr<std::uint8_t, FreeMemory> pixels(
        static_cast<std::uint8_t*>(g_try_malloc(size)));
    if (!pixels) {
        error = "the PAM takes more memory to decode than there is";
        return Image();
    }
    const std::span<const std::uint8_t> stored = bytes.subspan(header.DataAt, size);
    const bool read = sixteen ? readSamples(stored, header, MostValue,
                                            reinterpret_cast<std::uint16_t*>(pixels.get()))
                              : readSamples(stored, header, EightBitMax, pixels.get());
    if (!read) {
        error = damaged("PAM", "a sample passes its MAXVAL");
        return Image();
    }
    Image image(vips_image_new_from_memory(
        pixels.get(), size, static_cast<int>(header.Width), static_cast<int>(header.Height),
        static_cast<int>(header.Depth), sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR));
    if (!image) {
        error = vipsReason();
        return Image();
    }
    const bool colour = header.Depth >= unsigned(RgbBands);
    image->Type = colour ? (sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                         : (sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    // The image frees the pixels when it goes.
    g_signal_connect(image.get(), "postclose",
                     G_CALLBACK(+[](VipsImage*, gpointer memory) { g_free(memory); }),
                     pixels.release());
    return image;
}

}  // namespace kt9::conv
