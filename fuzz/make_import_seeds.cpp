// Writes the import target's seeds into FOLDER: one small picture, made here,
// in each format the import takes (PNG, JPEG, GIF, WebP, TIFF, HEIC, AVIF and
// JPEG XL by libvips, BMP and ICO by gdk-pixbuf, PNM and PAM by hand), and larger ones
// that reach the paths of large pictures at the target's limits (counted strip
// by strip, shrunk on load, decoded whole), each after the target's two
// control bytes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int Side = 24;

// Saves image to the seed file in libvips's format of suffix (with its options), if it has that
// saver.
void saveSeed(VipsImage* image, const std::filesystem::path& root, const std::string& name,
              const char* suffix);

void writeSeed(const std::filesystem::path& file, const void* bytes, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    const char control[2] = {15, 1};  // 16 colours, dithered
    out.write(static_cast<const char*>(control), 2);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

void saveSeed(VipsImage* image, const std::filesystem::path& root, const std::string& name,
              const char* suffix) {
    void* bytes = nullptr;
    std::size_t size = 0;
    if (vips_image_write_to_buffer(image, suffix, &bytes, &size, nullptr) != 0) {
        vips_error_clear();
        return;  // a saver this libvips lacks
    }
    writeSeed(root / name, bytes, size);
    g_free(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || VIPS_INIT(argv[0]) != 0) {
        (void)std::fprintf(stderr, "usage: kt9importseeds FOLDER\n");
        return 1;
    }
    const std::filesystem::path root = argv[1];
    std::filesystem::create_directories(root);
    std::vector<unsigned char> rgb(std::size_t{Side} * Side * 3);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            unsigned char* p = &rgb[static_cast<std::size_t>(y * Side + x) * 3];
            p[0] = static_cast<unsigned char>(x * 10);
            p[1] = static_cast<unsigned char>(y * 10);
            p[2] = static_cast<unsigned char>((x ^ y) * 8);
        }
    }
    VipsImage* image =
        vips_image_new_from_memory(rgb.data(), rgb.size(), Side, Side, 3, VIPS_FORMAT_UCHAR);
    for (const char* suffix : {".png", ".jpg", ".gif", ".webp", ".tif", ".heic", ".avif", ".jxl"})
        saveSeed(image, root, std::string("picture") + suffix, suffix);
    // A PNM by hand: its header, then the samples.
    const std::string pnm = "P6\n" + std::to_string(Side) + " " + std::to_string(Side) + "\n255\n";
    std::vector<unsigned char> ppm(pnm.begin(), pnm.end());
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    writeSeed(root / "picture.ppm", ppm.data(), ppm.size());
    // A PAM by hand, of 16-bit samples with transparency: each sample twice
    // (big-endian), and the alpha from the blue.
    const std::string pamHeader = "P7\nWIDTH " + std::to_string(Side) + "\nHEIGHT " +
                                  std::to_string(Side) +
                                  "\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<unsigned char> pam(pamHeader.begin(), pamHeader.end());
    for (std::size_t at = 0; at < rgb.size(); at += 3) {
        for (const unsigned char sample : {rgb[at], rgb[at + 1], rgb[at + 2], rgb[at + 2]})
            pam.insert(pam.end(), {sample, sample});
    }
    writeSeed(root / "picture.pam", pam.data(), pam.size());
    // Larger pictures, tall so that their lines stay within the target's limit.
    VipsImage* tall = nullptr;
    if (vips_replicate(image, &tall, 2, 25, nullptr) == 0) {
        saveSeed(tall, root, "tall.png", ".png");
        saveSeed(tall, root, "interlaced.png", ".png[interlace]");
        saveSeed(tall, root, "large.jpg", ".jpg");
        saveSeed(tall, root, "progressive.jpg", ".jpg[interlace]");
        g_object_unref(tall);
    }
    // Two frames of an animation, as a GIF's pages one above the other.
    VipsImage* frames = nullptr;
    if (vips_replicate(image, &frames, 1, 2, nullptr) == 0) {
        vips_image_set_int(frames, "page-height", Side);
        saveSeed(frames, root, "frames.gif", ".gif");
        g_object_unref(frames);
    }
    g_object_unref(image);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, Side,
                                                 Side, Side * 3, nullptr, nullptr);
    gchar* bmp = nullptr;
    gsize bmpSize = 0;
    for (const char* format : {"bmp", "ico"}) {
        if (gdk_pixbuf_save_to_buffer(pixbuf, &bmp, &bmpSize, format, nullptr, nullptr)) {
            writeSeed(root / (std::string("picture.") + format), bmp, bmpSize);
            g_free(bmp);
        }
    }
    g_object_unref(pixbuf);
    return 0;
}
