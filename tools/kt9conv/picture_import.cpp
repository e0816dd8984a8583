// The import module: decoding, colour profiles and resampling by libvips,
// BMP, ICO and PNM by gdk-pixbuf, PAM read here, JPEG XL by libjxl,
// colour reduction by libimagequant. Built as kt9conv-import.so and loaded
// by kt9conv on demand.
// Here the import is put together: the picture opened and checked, its
// header read, its colours counted, and the target asked for and made.
#include "kt9conv/picture_import.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <kt9/picture/file_io.hpp>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kt9/convert/resample.hpp"
#include "kt9conv/import_entry.hpp"
#include "kt9conv/picture_colours.hpp"
#include "kt9conv/picture_headers.hpp"
#include "kt9conv/picture_jxl.hpp"
#include "kt9conv/picture_loaders.hpp"
#include "kt9conv/picture_pam.hpp"
#include "kt9conv/picture_pixbuf.hpp"
#include "kt9conv/picture_png_rows.hpp"
#include "kt9conv/picture_resample.hpp"
#include "kt9conv/picture_sniff.hpp"
#include "kt9conv/picture_vips.hpp"

namespace kt9::conv {
namespace {

constexpr int StripLines = 16;

// The picture's bytes as read where they are asked for: from its file,
// through the descriptor opened once, or from memory.
class Input : public PictureBytes {
  public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() override {
        if (fd >= 0) ::close(fd);
    }
    // Opens the request's picture; false with the reason as other tools give it.
    bool open(const ImportRequest& request, std::string& error) {
        if (request.Path.empty()) {
            bytes = request.Bytes;
            size = bytes.size();
        } else {
            fd = ::open(request.Path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat status {};
            if (fd < 0 || ::fstat(fd, &status) != 0) {
                error = errno == ENOENT ? "file not found" : std::strerror(errno);
                return false;
            }
            if (S_ISDIR(status.st_mode)) {
                error = "is a folder";
                return false;
            }
            if (!S_ISREG(status.st_mode)) {
                error = "not a regular file";
                return false;
            }
            size = static_cast<std::uint64_t>(status.st_size);
        }
        if (size == 0) {
            error = "empty file";
            return false;
        }
        return true;
    }
    std::uint64_t length() const override { return size; }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const override {
        if (offset >= size) return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        if (fd < 0) {
            const auto* from = bytes.data() + offset;
            return {from, from + count};
        }
        std::vector<std::uint8_t> got(count);
        const ssize_t read = ::pread(fd, got.data(), count, static_cast<off_t>(offset));
        got.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
        return got;
    }

  private:
    int fd = -1;
    std::span<const std::uint8_t> bytes;
    std::uint64_t size = 0;
};

// ---- colours

// The distinct colours of image (8-bit, three bands) added to table, read
// strip by strip from the top and only until there are more than it takes:
// false then, or where it cannot be decoded (failed set).
bool countInStrips(VipsImage* image, ColourTable& table, bool& failed) {
    std::unique_ptr<VipsRegion, ObjectUnref> region(vips_region_new(image));
    for (int top = 0; top < image->Ysize; top += StripLines) {
        VipsRect strip{0, top, image->Xsize, std::min(StripLines, image->Ysize - top)};
        if (vips_region_prepare(region.get(), &strip) != 0) {
            failed = true;
            return false;
        }
        for (int y = strip.top; y < strip.top + strip.height; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, y));
            for (int x = 0; x < image->Xsize; ++x) {
                if (table.add(row + RgbBands * x) < 0) return false;
            }
        }
    }
    return true;
}

// The count of a table counted into by count: more than 256, or 0 where it failed.
unsigned countOf(const std::function<bool(ColourTable&, bool&)>& count) {
    ColourTable table(MaxColours);
    bool failed = false;
    const bool all = count(table, failed);
    if (failed) return 0;
    return all ? static_cast<unsigned>(table.found().size()) : CountedColours;
}

// ---- the import

// The picture's pixels as its loader gives them (not yet upright), lazily:
// each pass over them is a new load unless the picture is held whole.
struct Source {
    const ImportRequest* Request = nullptr;
    const Input* From = nullptr;
    Format Kind = Format::Other;
    Image Whole;  // BMP and ICO: decoded whole by gdk-pixbuf
    int Orientation = Stored;
    bool Thumbnail = false;       // HEIF: the picture's own thumbnail, the whole too large
    unsigned Pages = 0;           // TIFF and GIF: counted from their structure
    std::vector<ByteRange> Kept;  // PNG: the file but its text chunks
    Image Rows;  // a PNG too wide for libvips's loader: its header, the rows decoded by libpng
    // The picture to read once from the top, decoded shrunk by shrink where its format can.
    Image load(int shrink) const { return load(Request->Frame, shrink); }
    Image load(unsigned frame, int shrink) const {
        if (Whole) {
            g_object_ref(Whole.get());
            return Image(Whole.get());
        }
        std::unique_ptr<VipsSource, ObjectUnref> source(
            Kept.size() > 1 ? newRangesSource(*From, Kept)
            : Request->Path.empty()
                ? vips_source_new_from_memory(Request->Bytes.data(), Request->Bytes.size())
                : vips_source_new_from_file(Request->Path.c_str()));
        return source ? loadPicture(source.get(), Kind, frame, shrink, Thumbnail) : Image();
    }
};

std::string frameMissing(unsigned frame, unsigned frames) {
    return "--frame " + std::to_string(frame + 1) + ": the picture has " + std::to_string(frames) +
           (frames == 1 ? " frame" : " frames");
}

// Why the picture is refused from its structure before its loader sees it, or nothing.
Refusal checkStructure(Source& source, const Input& input) {
    const unsigned frame = source.Request->Frame;
    switch (source.Kind) {
        case Format::Png:
            return checkPng(input, source.Kept);
        case Format::Jpeg:
            return checkJpeg(input);
        case Format::Gif:
            if (Refusal why = checkGif(input, source.Pages)) return why;
            return frame < source.Pages ? std::nullopt : Refusal(frameMissing(frame, source.Pages));
        case Format::Webp:
            return checkWebp(input);
        case Format::Heif:
            return checkHeif(input);
        case Format::Tiff:
            if (Refusal why = checkTiff(input, frame, source.Request->Limits, source.Pages))
                return why;
            return frame < source.Pages ? std::nullopt : Refusal(frameMissing(frame, source.Pages));
        default:
            return std::nullopt;
    }
}

// The address space left under the process's limit, if it has one.
std::optional<std::uint64_t> addressSpaceLeft() {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return std::nullopt;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    const bool read = statm != nullptr && std::fscanf(statm, "%lu", &pages) == 1;
    if (statm != nullptr) (void)std::fclose(statm);  // only read from
    if (!read) return std::nullopt;
    const std::uint64_t used = std::uint64_t{pages} * static_cast<std::uint64_t>(::getpagesize());
    return space.rlim_cur > used ? space.rlim_cur - used : 0;
}

// libheif and its decoders start threads as they decode (dav1d one a core),
// and under a limit with too little room left after they are loaded a thread
// that cannot be made ends the process, leaves the decoder waiting for it for
// ever, or fails the picture as damaged. On 15 cores a small HEIC decoded
// with 7.6 MiB left, a small AVIF with 21.6 MiB.
constexpr std::uint64_t HeifDecodingRoom = std::uint64_t{32} << 20;

// Loads the HEIF decoder; false with the reason where it cannot be loaded or
// has too little room to run.
bool startHeifDecoder(std::string& error) {
    if (!loadHeifPlugin(error)) return false;
    const std::optional<std::uint64_t> left = addressSpaceLeft();
    if (!left || *left >= HeifDecodingRoom) return true;
    error = "the HEIF decoder cannot run for lack of memory: " + bytesText(*left) +
            " of the address space are left under the limit, and it takes " +
            bytesText(HeifDecodingRoom);
    return false;
}

// Opens the picture's source: its format from its first bytes, its loader ready.
bool openSource(const ImportRequest& request, const Input& input, Source& source,
                std::string& error) {
    source.Request = &request;
    source.From = &input;
    source.Kind = formatOf(input.read(0, SniffedBytes));
    if (const Refusal why = checkStructure(source, input)) {
        error = *why;
        return false;
    }
    switch (source.Kind) {
        case Format::Other:
            error = std::string("not a picture of a format kt9conv takes (") + TakenFormats + ")";
            return false;
        case Format::Heif:
            return startHeifDecoder(error);
        case Format::Bmp:
        case Format::Ico:
        case Format::Pnm:
        case Format::Pam:
        case Format::Jxl:
            break;
        default:
            return true;
    }
    std::vector<std::uint8_t> file;
    std::span<const std::uint8_t> bytes = request.Bytes;
    if (!request.Path.empty()) {
        if (const std::error_code failed =
                detail::readLimited(request.Path, MaxPictureBytes, file)) {
            error = failed == std::errc::file_too_large
                        ? std::string("a ") + formatName(source.Kind) + " larger than " +
                              std::to_string(MaxPictureBytes >> 20) + " MiB"
                        : failed.message();
            return false;
        }
        bytes = file;
    }
    const std::uint64_t limit = std::min(MaxBmpPixels, request.Limits.WholeBytes / RgbaBands);
    if (const Refusal why = source.Kind == Format::Bmp ? checkBmp(bytes, limit) : std::nullopt) {
        error = *why;
        return false;
    }
    source.Whole = source.Kind == Format::Jxl ? decodeJxl(bytes, request.Limits, error)
                   : source.Kind == Format::Pam
                       ? decodePam(bytes, limit, request.Limits.WholeBytes, error)
                       : decodeThroughPixbuf(source.Kind, bytes, limit, error);
    return static_cast<bool>(source.Whole);
}

// The frame asked for, its size and the file's frames from the header.
bool readHeader(Source& source, const Input& input, PictureFacts& facts, std::string& error) {
    if (source.Kind == Format::Webp) {
        if (const auto canvas = webpCanvas(input)) {
            if (const std::optional<std::string> why =
                    whyTooLarge(source.Kind, input, canvas->first, canvas->second, 0, 0,
                                source.Request->Limits)) {
                error = *why;
                return false;
            }
        }
    }
    Image header = source.load(1);
    if (!header) {
        error = failureOf(source.Kind, Decoding::Header);
        const unsigned frame = source.Request->Frame;
        if (frame > 0) {
            if (Image one = source.load(0, 1))
                error = frameMissing(
                    frame, static_cast<unsigned>(std::max(1, vips_image_get_n_pages(one.get()))));
        }
        return false;
    }
    const auto width = static_cast<std::uint64_t>(header->Xsize);
    const auto height = static_cast<std::uint64_t>(header->Ysize);
    if (!source.Whole) {
        const auto bands = unsigned(header->Bands);
        const auto sampleBytes = unsigned(vips_format_sizeof(header->BandFmt));
        const std::uint64_t pixelBytes = countDecodedPixelBytes(bands, sampleBytes);
        ImportLimits limits = source.Request->Limits;
        // A PNG of lines too wide for libvips's loader is decoded by libpng a
        // strip at a time, each resampled across as it comes; one of few
        // lines is kept whole, as any other.
        if (source.Kind == Format::Png && width * pixelBytes > limits.LineBytes &&
            detail::resamplesAcrossFirst(unsigned(width), unsigned(height)) &&
            vips_image_get_typeof(header.get(), "interlaced") == 0) {
            limits.LineBytes = limits.RowLineBytes;
            if (width * height > limits.KeptPixels) {
                g_object_ref(header.get());
                source.Rows.reset(header.get());
            }
        }
        if (const std::optional<std::string> why =
                whyTooLarge(source.Kind, input, width, height, pixelBytes,
                            countDecodeCost(bands, sampleBytes), limits)) {
            // A phone's HEIF is decoded whole: where it is too large, the
            // thumbnail it holds stands in for it if there is one.
            if (source.Kind == Format::Heif && !source.Thumbnail) {
                source.Thumbnail = true;
                const Image thumbnail = source.load(1);
                if (thumbnail && std::uint64_t(thumbnail->Xsize) < width) {
                    facts.Thumbnail = true;
                    return readHeader(source, input, facts, error);
                }
                vips_error_clear();
            }
            error = *why;
            return false;
        }
    }
    source.Orientation = orientationOf(header.get());
    const bool turned = source.Orientation >= FirstQuarterTurn;
    facts.Format = formatName(source.Kind);
    facts.Width = static_cast<unsigned>(turned ? height : width);
    facts.Height = static_cast<unsigned>(turned ? width : height);
    facts.Frames = source.Kind == Format::Tiff || source.Kind == Format::Gif
                       ? source.Pages
                       : static_cast<unsigned>(std::max(1, vips_image_get_n_pages(header.get())));
    if (source.Request->Frame >= facts.Frames) {
        error = frameMissing(source.Request->Frame, facts.Frames);
        return false;
    }
    return true;
}

// The wide PNG of source resampled to across x down, as resampleAsRgb
// resamples it: each strip made RGB where resampleAsRgb does that first, and
// resampled across as it is decoded (the resample across takes each line
// alone), then the narrow lines kept resampled down.
Image resampleByStrips(const Source& source, unsigned across, unsigned down, Rgb background,
                       std::string& error) {
    VipsImage* header = source.Rows.get();
    const bool ownBands = header->Type != VIPS_INTERPRETATION_CMYK &&
                          header->BandFmt == VIPS_FORMAT_UCHAR && !vips_image_hasalpha(header);
    const int bands = ownBands ? header->Bands : RgbBands;
    const std::size_t lineBytes = std::size_t{across} * static_cast<std::size_t>(bands);
    std::unique_ptr<std::uint8_t, FreeMemory> narrow(static_cast<std::uint8_t*>(
        g_try_malloc(lineBytes * static_cast<std::size_t>(header->Ysize))));
    if (!narrow) return Image();
    std::size_t done = 0;  // bytes of narrow lines made
    bool failed = false;
    const bool read = readPngStrips(
        *source.From, header,
        [&](VipsImage* strip) {
            Image part = ownBands ? Image(strip) : toRgb(strip, background);
            if (ownBands) g_object_ref(strip);
            const Image made =
                part ? resample(part.get(), across, static_cast<unsigned>(strip->Ysize)) : Image();
            std::size_t size = 0;
            const std::unique_ptr<void, FreeMemory> lines(
                made ? vips_image_write_to_memory(made.get(), &size) : nullptr);
            failed = !lines || size != lineBytes * static_cast<std::size_t>(strip->Ysize);
            if (!failed) std::memcpy(narrow.get() + done, lines.get(), size);
            done += size;
            return !failed;
        },
        error);
    if (!read || failed) return Image();
    Image lines(vips_image_new_from_memory(narrow.get(), done, static_cast<int>(across),
                                           header->Ysize, bands, VIPS_FORMAT_UCHAR));
    if (!lines) return Image();
    lines->Type = ownBands ? header->Type : VIPS_INTERPRETATION_sRGB;
    const void* profile = nullptr;
    std::size_t profileBytes = 0;
    if (ownBands && vips_image_get_typeof(header, VIPS_META_ICC_NAME) != 0 &&
        vips_image_get_blob(header, VIPS_META_ICC_NAME, &profile, &profileBytes) == 0)
        vips_image_set_blob_copy(lines.get(), VIPS_META_ICC_NAME, profile, profileBytes);
    // The image frees the lines when it goes.
    g_signal_connect(lines.get(), "postclose",
                     G_CALLBACK(+[](VipsImage*, gpointer memory) { g_free(memory); }),
                     narrow.release());
    return resampleAsRgb(lines.get(), across, down, background);
}

// The picture made width x height as shown, from its own pixels in one
// resample.
bool makeFinal(const Source& source, const RgbPicture& kept, const PictureFacts& facts,
               unsigned width, unsigned height, Rgb background, RgbPicture& final,
               std::string& error) {
    // Resampled as stored, then turned upright.
    const bool turned = source.Orientation >= FirstQuarterTurn;
    const unsigned across = turned ? height : width;
    const unsigned down = turned ? width : height;
    Image made;
    if (source.Rows) {
        made = resampleByStrips(source, across, down, background, error);
        if (!made && !error.empty()) return false;
    } else if (kept.Samples) {
        Image rgb = imageOf(kept);
        made = rgb ? resample(rgb.get(), across, down) : Image();
    } else {
        const int shrink = turned ? shrinkOnLoad(facts.Height, facts.Width, across, down)
                                  : shrinkOnLoad(facts.Width, facts.Height, across, down);
        const Image loaded = source.load(shrink);
        made = loaded ? resampleAsRgb(loaded.get(), across, down, background) : Image();
    }
    if (!made || !readRgb(made.get(), final)) {
        error = failureOf(source.Kind, Decoding::Pixels);
        return false;
    }
    return source.Orientation == Stored || turnUpright(final, source.Orientation, error);
}

// The limits within the address space left under the process's limit, if it
// has one: the libraries alone take most of 128 MiB, and GLib ends the
// process on an allocation that fails, so what a picture may take shrinks
// with the room there is. A decoded line's byte costs about LineCost bytes of
// the buffers libvips holds.
ImportLimits withinAddressSpace(ImportLimits limits) {
    constexpr std::uint64_t LineCost = 2048;
    constexpr std::uint64_t Margin = std::uint64_t{4} << 20;  // thread stacks and the heap's own
    const std::optional<std::uint64_t> left = addressSpaceLeft();
    if (!left) return limits;
    const std::uint64_t room = *left > Margin ? *left - Margin : 0;
    limits.LineBytes = std::min(limits.LineBytes, room / LineCost);
    limits.WholeBytes = std::min(limits.WholeBytes, room / 2);
    limits.KeptPixels = std::min(limits.KeptPixels, room / (2 * RgbaBands));
    // A TIFF's row of tiles is held twice beside the tile decoded; a stored
    // block is read whole beside what it decodes to.
    constexpr std::uint64_t BlockCost = 8, StoredBlockCost = 4;
    limits.BlockBytes = std::min(limits.BlockBytes, room / BlockCost);
    limits.RowLineBytes = std::min(limits.RowLineBytes, room / RowLineCost);
    limits.StoredBlockBytes = std::min(limits.StoredBlockBytes, room / StoredBlockCost);
    return limits;
}

// The target asked for, told the facts, and the picture made for it.
bool askTarget(const Source& source, const RgbPicture& kept, Picture& exact,
               const PictureFacts& facts, const ImportRequest& request, Picture& picture,
               std::string& error) {
    const std::optional<ImportTarget> target = request.Target(facts, error);
    if (!target) return false;
    if (kept.Samples && target->Width == kept.Width && target->Height == kept.Height)
        return makeFromKept(viewOf(kept), exact, *target, request, picture, error);
    RgbPicture final;
    return makeFinal(source, kept, facts, target->Width, target->Height, request.Background, final,
                     error) &&
           reduceColours(final, *target, request, picture, error);
}

bool importPicture(const ImportRequest& given, Picture& picture, std::string& error) {
    if (!startVips(given.ManyPictures, error)) return false;
    // What a picture before left there is not this one's reason.
    vips_error_clear();
    ImportRequest request = given;
    request.Limits = withinAddressSpace(given.Limits);
    Input input;
    Source source;
    PictureFacts facts{};
    if (!input.open(request, error) || !openSource(request, input, source, error) ||
        !readHeader(source, input, facts, error))
        return false;

    // Colours counted once: over the picture kept whole where it is small, else
    // strip by strip until there are more than 256.
    RgbPicture kept;
    Picture exact;
    // A large JPEG is counted shrunk on load to about KeptPixels: its colours
    // there tell its depth as well, at a 64th of the work at most.
    int countShrink = 1;
    while (source.Kind == Format::Jpeg && countShrink < MostShrinkOnLoad &&
           std::uint64_t{facts.Width / (2 * countShrink)} * (facts.Height / (2 * countShrink)) >=
               request.Limits.KeptPixels)
        countShrink *= 2;
    if (source.Rows) {
        facts.Colours = countOf([&](ColourTable& table, bool& failed) {
            bool all = true;
            const bool read = readPngStrips(
                input, source.Rows.get(),
                [&](VipsImage* strip) {
                    const Image stripRgb = toRgb(strip, request.Background);
                    if (!stripRgb) failed = true;
                    all = stripRgb && countInStrips(stripRgb.get(), table, failed);
                    return all;
                },
                error);
            failed = failed || !read;
            return all;
        });
        if (facts.Colours == 0) {
            if (error.empty()) error = failureOf(source.Kind, Decoding::Pixels);
            return false;
        }
        return askTarget(source, kept, exact, facts, request, picture, error);
    }
    Image counted = source.load(countShrink);
    Image rgb = counted ? toRgb(counted.get(), request.Background) : Image();
    if (!rgb) {
        error = counted ? vipsReason() : failureOf(source.Kind, Decoding::Header);
        return false;
    }
    if (countShrink == 1 && source.Orientation == Stored &&
        std::uint64_t{facts.Width} * facts.Height <= request.Limits.KeptPixels) {
        if (!readRgb(rgb.get(), kept)) {
            error = failureOf(source.Kind, Decoding::Pixels);
            return false;
        }
        facts.Colours = countColours(viewOf(kept), &exact);
    } else {
        facts.Colours = countOf([&](ColourTable& table, bool& failed) {
            return countInStrips(rgb.get(), table, failed);
        });
        if (facts.Colours == 0) {
            error = failureOf(source.Kind, Decoding::Pixels);
            return false;
        }
    }
    rgb.reset();
    counted.reset();
    return askTarget(source, kept, exact, facts, request, picture, error);
}

Imported importWithOwnReason(const ImportRequest& given, Picture& picture, std::string& error) {
    // The target is asked for once: a second run takes the first's answer,
    // and the caller warns once.
    std::optional<std::pair<std::optional<ImportTarget>, std::string>> told;
    ImportRequest request = given;
    request.Target = [&](const PictureFacts& facts, std::string& why) {
        if (!told) {
            std::string reason;
            std::optional<ImportTarget> target = given.Target(facts, reason);
            told.emplace(std::move(target), std::move(reason));
        }
        why = told->second;
        return told->first;
    };
    const bool done = runWithOwnReason([&](bool again) {
        if (again) {
            picture = Picture{};
            error.clear();
        }
        return importPicture(request, picture, error);
    });
    return done ? Imported::Done : Imported::Failed;
}

}  // namespace
}  // namespace kt9::conv

extern "C" __attribute__((visibility("default"))) bool kt9conv_import_picture(
    const kt9::conv::ImportRequestC* request, kt9::conv::ImportResultC* result) {
    return kt9::conv::answerImport(*request, *result, kt9::conv::importWithOwnReason);
}
