// Writes the import target's seeds into FOLDER: one small picture, made here,
// in each format the import takes (PNG, JPEG, GIF, WebP and TIFF by libvips,
// BMP by gdk-pixbuf), each after the target's two control bytes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int Side = 24;

void writeSeed(const std::filesystem::path& file, const void* bytes, std::size_t size) {
    std::ofstream out(file, std::ios::binary);
    const char control[2] = {15, 1};  // 16 colours, dithered
    out.write(static_cast<const char*>(control), 2);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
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
    for (const char* suffix : {".png", ".jpg", ".gif", ".webp", ".tif"}) {
        void* bytes = nullptr;
        std::size_t size = 0;
        if (vips_image_write_to_buffer(image, suffix, &bytes, &size, nullptr) != 0)
            continue;  // a saver this libvips lacks
        writeSeed(root / (std::string("picture") + suffix), bytes, size);
        g_free(bytes);
    }
    g_object_unref(image);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, Side,
                                                 Side, Side * 3, nullptr, nullptr);
    gchar* bmp = nullptr;
    gsize bmpSize = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &bmp, &bmpSize, "bmp", nullptr, nullptr)) {
        writeSeed(root / "picture.bmp", bmp, bmpSize);
        g_free(bmp);
    }
    g_object_unref(pixbuf);
    return 0;
}
