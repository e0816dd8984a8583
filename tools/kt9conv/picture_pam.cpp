// PAM through libnetpbm, its header and rows read from memory, its errors
// caught where libnetpbm would end the process.
#include "kt9conv/picture_pam.hpp"

#include <pam.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kt9conv/picture_colours.hpp"
#include "kt9conv/picture_headers.hpp"
#include "kt9conv/picture_sniff.hpp"

namespace kt9::conv {
namespace {

// libnetpbm keeps where its errors go for the whole process: one PAM is
// read at a time.
std::mutex netpbm;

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

constexpr sample EightBitMax = 0xFF;
constexpr sample SixteenBitMax = 0xFFFF;

struct CloseFile {
    void operator()(std::FILE* file) const { (void)std::fclose(file); }  // read from only
};

// What libnetpbm reads into: its header, then row by row into Pixels, each
// sample scaled from MAXVAL to Full.
struct Reading {
    std::FILE* File = nullptr;
    pam Header{};
    tuple* Row = nullptr;
    void* Pixels = nullptr;
    sample Full = EightBitMax;
};

void readHeader(void* context) {
    auto* reading = static_cast<Reading*>(context);
    pnm_readpaminit(reading->File, &reading->Header, PAM_STRUCT_SIZE(tuple_type));
}

template <typename Sample>
void storeRow(const Reading& reading, std::size_t y) {
    const pam& header = reading.Header;
    const auto width = static_cast<std::size_t>(header.width);
    Sample* to = static_cast<Sample*>(reading.Pixels) + y * width * header.depth;
    for (std::size_t x = 0; x < width; ++x) {
        for (unsigned plane = 0; plane < header.depth; ++plane) {
            const sample value = std::min(reading.Row[x][plane], header.maxval);
            *to++ = static_cast<Sample>((value * reading.Full + header.maxval / 2) / header.maxval);
        }
    }
}

void readRows(void* context) {
    auto* reading = static_cast<Reading*>(context);
    for (int y = 0; y < reading->Header.height; ++y) {
        pnm_readpamrow(&reading->Header, reading->Row);
        if (reading->Full == EightBitMax)
            storeRow<std::uint8_t>(*reading, static_cast<std::size_t>(y));
        else
            storeRow<std::uint16_t>(*reading, static_cast<std::size_t>(y));
    }
}

// libnetpbm ends the process on an error unless it is told where to jump
// instead: read runs so, false where it failed. The frames a failure skips
// (libnetpbm's and read's) hold no object with a destructor.
bool runCatching(void (*read)(void*), Reading& reading) {
    std::jmp_buf failed;
    if (setjmp(failed) != 0) {
        pm_setjmpbuf(nullptr);
        return false;
    }
    pm_setjmpbuf(&failed);
    read(&reading);
    pm_setjmpbuf(nullptr);
    return true;
}

// Once: libnetpbm's own messages go nowhere, the failures are told in our words.
void startNetpbm() {
    static const bool started = [] {
        pm_init("kt9conv", 0);
        pm_setusererrormsgfn([](const char*) {});
        pm_setusermessagefn([](const char*) {});
        return true;
    }();
    (void)started;
}

// Why the header read is refused, or nothing.
Refusal checkHeader(const pam& header, std::uint64_t mostPixels, std::uint64_t mostBytes) {
    const std::string_view type = header.tuple_type;
    const auto taken = std::find_if(TupleTypes.begin(), TupleTypes.end(),
                                    [&](const TupleType& each) { return each.Name == type; });
    if (taken == TupleTypes.end()) {
        return "a PAM of tuple type \"" + std::string(type) + "\"; taken are " + TupleTypesTaken;
    }
    if (header.depth != taken->Depth) {
        return damaged("PAM", "its DEPTH " + std::to_string(header.depth) + " is not the " +
                                  std::to_string(taken->Depth) + " of " + std::string(type));
    }
    const auto width = static_cast<std::uint64_t>(header.width);
    const auto height = static_cast<std::uint64_t>(header.height);
    if (width * height > mostPixels) return tooManyPixels(Format::Pam, width, height, mostPixels);
    // The picture, and the row libnetpbm reads: a pointer and a sample of
    // its own a pixel, and the row as stored.
    const std::uint64_t sampleBytes = header.maxval > EightBitMax ? 2 : 1;
    const std::uint64_t pixelBytes = header.depth * sampleBytes;
    const std::uint64_t held =
        width * height * pixelBytes +
        width * (sizeof(tuple) + header.depth * sizeof(sample) + header.depth * sampleBytes);
    if (held > mostBytes) {
        return "a PAM of " + sizeText(width, height) +
               " pixels, which its decoder holds whole in " + bytesText(held) + "; at most " +
               bytesText(mostBytes) + " are taken";
    }
    return std::nullopt;
}

}  // namespace

Image decodePam(std::span<const std::uint8_t> bytes, std::uint64_t mostPixels,
                std::uint64_t mostBytes, std::string& error) {
    const std::lock_guard alone(netpbm);
    startNetpbm();
    // Read only: fmemopen's buffer is not written in mode "r".
    const std::unique_ptr<std::FILE, CloseFile> file(
        ::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "r"));
    if (!file) {
        error = "the PAM cannot be read from memory";
        return Image();
    }
    Reading reading;
    reading.File = file.get();
    if (!runCatching(readHeader, reading)) {
        error = std::feof(file.get()) != 0 ? cutShort("PAM")
                                           : damaged("PAM", "its header cannot be decoded");
        return Image();
    }
    const pam& header = reading.Header;
    if (const Refusal why = checkHeader(header, mostPixels, mostBytes)) {
        error = *why;
        return Image();
    }
    const auto width = static_cast<std::size_t>(header.width);
    const auto height = static_cast<std::size_t>(header.height);
    const std::size_t sampleBytes = header.bytes_per_sample;
    const long dataAt = std::ftell(file.get());
    if (dataAt < 0 ||
        width * height * header.depth * sampleBytes > bytes.size() - std::size_t(dataAt)) {
        error = cutShort("PAM");
        return Image();
    }
    const bool sixteen = header.maxval > EightBitMax;
    const std::size_t size = width * height * header.depth * (sixteen ? 2 : 1);
    std::unique_ptr<std::uint8_t, FreeMemory> pixels(
        static_cast<std::uint8_t*>(g_try_malloc(size)));
    std::vector<sample> samples(width * header.depth);
    std::vector<tuple> row(width);
    if (!pixels) {
        error = "the PAM takes more memory to decode than there is";
        return Image();
    }
    for (std::size_t x = 0; x < width; ++x) row[x] = samples.data() + x * header.depth;
    reading.Row = row.data();
    reading.Pixels = pixels.get();
    reading.Full = sixteen ? SixteenBitMax : EightBitMax;
    if (!runCatching(readRows, reading)) {
        error = std::feof(file.get()) != 0 ? cutShort("PAM")
                                           : damaged("PAM", "its pixels cannot be decoded");
        return Image();
    }
    Image image(vips_image_new_from_memory(pixels.get(), size, header.width, header.height,
                                           static_cast<int>(header.depth),
                                           sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR));
    if (!image) {
        error = vipsReason();
        return Image();
    }
    const bool colour = header.depth >= RgbBands;
    image->Type = colour ? (sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                         : (sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    // The image frees the pixels when it goes.
    g_signal_connect(image.get(), "postclose",
                     G_CALLBACK(+[](VipsImage*, gpointer memory) { g_free(memory); }),
                     pixels.release());
    return image;
}

}  // namespace kt9::conv
