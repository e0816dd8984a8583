// Checks what a real program made of a KT9 file against the host API's
// picture of it, for the desktop tests:
//
//   kt9_picture_check find SCREENSHOT FILE       the picture, pixel for pixel, somewhere on
//                                                the screen
//   kt9_picture_check thumbnail THUMBNAIL FILE N the picture scaled to N pixels on its longer
//                                                side
//   kt9_picture_check plain THUMBNAIL FILE N     the same of a picture of its colour 0 alone,
//                                                known from its header, never decoded here
//
// Exit status 0 when it holds, 1 when not, 2 on bad arguments or unreadable
// files; a line on standard output tells what was found.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <kt9/kt9.hpp>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr int Usage = 2;
// Largest mean difference, per channel, between the thumbnail and the
// picture scaled here; a thumbnail of another picture differs far more.
constexpr double ThumbnailTolerance = 6.0;

struct PixbufDeleter {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

PixbufPtr readImage(const char* path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path, &error);
    if (pixbuf == nullptr) {
        (void)std::fprintf(stderr, "%s: %s\n", path, error->message);
        g_error_free(error);
    }
    return PixbufPtr(pixbuf);
}

static_assert(sizeof(kt9::Rgb) == 3, "the picture's colours are handed to gdk-pixbuf as RGB bytes");

// The host API's picture as RGB bytes, 3 a pixel, row by row.
bool readPicture(const char* path, kt9::Picture& picture, std::vector<kt9::Rgb>& rgb) {
    if (const std::error_code error = kt9::load(path, picture)) {
        (void)std::fprintf(stderr, "%s: %s\n", path, error.message().c_str());
        return false;
    }
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    for (const std::uint8_t index : picture.Pixels) rgb.push_back(colours[index]);
    return true;
}

kt9::Rgb pixelAt(const GdkPixbuf* pixbuf, int x, int y) {
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf) +
                      static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                      static_cast<std::size_t>(x) * gdk_pixbuf_get_n_channels(pixbuf);
    return {p[0], p[1], p[2]};
}

bool matchesAt(const GdkPixbuf* screen, const kt9::Picture& picture,
               const std::vector<kt9::Rgb>& rgb, int left, int top) {
    for (unsigned y = 0; y < picture.Height; ++y) {
        for (unsigned x = 0; x < picture.Width; ++x) {
            if (pixelAt(screen, left + static_cast<int>(x), top + static_cast<int>(y)) !=
                rgb[y * picture.Width + x])
                return false;
        }
    }
    return true;
}

int findOnScreen(const char* screenshot, const char* file) {
    const PixbufPtr screen = readImage(screenshot);
    kt9::Picture picture;
    std::vector<kt9::Rgb> rgb;
    if (!screen || !readPicture(file, picture, rgb)) return Usage;
    const int width = gdk_pixbuf_get_width(screen.get());
    const int height = gdk_pixbuf_get_height(screen.get());
    const auto pictureWidth = static_cast<int>(picture.Width);
    const auto pictureHeight = static_cast<int>(picture.Height);
    for (int top = 0; top + pictureHeight <= height; ++top) {
        for (int left = 0; left + pictureWidth <= width; ++left) {
            if (pixelAt(screen.get(), left, top) == rgb[0] &&
                matchesAt(screen.get(), picture, rgb, left, top)) {
                std::printf("%s: the %d x %d picture at %d, %d\n", screenshot, pictureWidth,
                            pictureHeight, left, top);
                return 0;
            }
        }
    }
    std::printf("%s: the %d x %d picture of %s is nowhere on the %d x %d screen\n", screenshot,
                pictureWidth, pictureHeight, file, width, height);
    return 1;
}

// The size a thumbnail of N pixels has: the longer side N, the other keeps
// the proportion, rounded.
void thumbnailSize(unsigned width, unsigned height, int size, int& thumbWidth, int& thumbHeight) {
    const auto w = static_cast<long>(width);
    const auto h = static_cast<long>(height);
    thumbWidth = static_cast<int>(w >= h ? size : std::max(1L, (2 * w * size + h) / (2 * h)));
    thumbHeight = static_cast<int>(w >= h ? std::max(1L, (2 * h * size + w) / (2 * w)) : size);
}

// Whether the thumbnail is of the size a picture of width x height gets for
// size; says so where it is not.
bool hasThumbnailSize(const char* thumbnail, const GdkPixbuf* thumb, unsigned pictureWidth,
                      unsigned pictureHeight, int size) {
    int expectedWidth = 0;
    int expectedHeight = 0;
    thumbnailSize(pictureWidth, pictureHeight, size, expectedWidth, expectedHeight);
    const int width = gdk_pixbuf_get_width(thumb);
    const int height = gdk_pixbuf_get_height(thumb);
    if (width == expectedWidth && height == expectedHeight) return true;
    std::printf("%s: %d x %d, not %d x %d\n", thumbnail, width, height, expectedWidth,
                expectedHeight);
    return false;
}

int checkThumbnail(const char* thumbnail, const char* file, int size) {
    const PixbufPtr thumb = readImage(thumbnail);
    kt9::Picture picture;
    std::vector<kt9::Rgb> rgb;
    if (!thumb || !readPicture(file, picture, rgb) || size <= 0) return Usage;
    const auto w = static_cast<int>(picture.Width);
    const auto h = static_cast<int>(picture.Height);
    if (!hasThumbnailSize(thumbnail, thumb.get(), picture.Width, picture.Height, size)) return 1;
    const int width = gdk_pixbuf_get_width(thumb.get());
    const int height = gdk_pixbuf_get_height(thumb.get());
    const PixbufPtr original(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgb.data()),
                                                      GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3,
                                                      nullptr, nullptr));
    const PixbufPtr scaled(
        gdk_pixbuf_scale_simple(original.get(), width, height, GDK_INTERP_BILINEAR));
    double difference = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const kt9::Rgb a = pixelAt(thumb.get(), x, y);
            const kt9::Rgb b = pixelAt(scaled.get(), x, y);
            difference += std::abs(a.R - b.R) + std::abs(a.G - b.G) + std::abs(a.B - b.B);
        }
    }
    const double mean = difference / (3.0 * width * height);
    std::printf("%s: %d x %d, mean difference %.2f from the picture scaled\n", thumbnail, width,
                height, mean);
    return mean <= ThumbnailTolerance ? 0 : 1;
}

int checkPlainThumbnail(const char* thumbnail, const char* file, int size) {
    const PixbufPtr thumb = readImage(thumbnail);
    kt9::HeaderInfo info;
    if (const std::error_code error = kt9::readInfo(file, info)) {
        (void)std::fprintf(stderr, "%s: %s\n", file, error.message().c_str());
        return Usage;
    }
    if (!thumb || info.Palette.empty() || size <= 0) return Usage;
    if (!hasThumbnailSize(thumbnail, thumb.get(), info.Width, info.FileLines, size)) return 1;
    const int width = gdk_pixbuf_get_width(thumb.get());
    const int height = gdk_pixbuf_get_height(thumb.get());
    const kt9::Rgb colour = info.Palette[0];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (pixelAt(thumb.get(), x, y) != colour) {
                std::printf("%s: pixel %d, %d is not the picture's colour 0\n", thumbnail, x, y);
                return 1;
            }
        }
    }
    std::printf("%s: %d x %d of the picture's colour 0\n", thumbnail, width, height);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "find" && argc == 4) return findOnScreen(argv[2], argv[3]);
    if (command == "thumbnail" && argc == 5)
        return checkThumbnail(argv[2], argv[3],
                              static_cast<int>(std::strtol(argv[4], nullptr, 10)));
    if (command == "plain" && argc == 5)
        return checkPlainThumbnail(argv[2], argv[3],
                                   static_cast<int>(std::strtol(argv[4], nullptr, 10)));
    (void)std::fprintf(
        stderr,
        "usage: kt9_picture_check find SCREENSHOT FILE | thumbnail|plain THUMBNAIL FILE SIZE\n");
    return Usage;
}
