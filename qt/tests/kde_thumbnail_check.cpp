// KDE's image thumbnailer (kio-extras's imagethumbnail, through which
// Dolphin's and Plasma's previews of pictures are made) on a KT9 file, called
// as KDE's thumbnail worker calls it: the thumbnailer's new_creator, then
// create at a size. It reads the file through QImageReader, and so through
// the plug-in, and gives the picture at its own size for the worker to scale:
// every pixel must be the colour the host API gives.
//
//     kde_thumbnail_check THUMBNAILER FILE SIZE
//
// Exit status 0 when it holds, 1 when not, 2 on bad arguments, 77 (skip)
// when the thumbnailer is not installed.
#include <KIO/ThumbCreator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLibrary>
#include <cstdio>
#include <cstdlib>
#include <kt9/kt9.hpp>
#include <memory>
#include <vector>

namespace {

constexpr int Holds = 0;
constexpr int DoesNotHold = 1;
constexpr int Usage = 2;
constexpr int Skip = 77;

// Whether the thumbnail is the picture, pixel for pixel; what differs on
// standard output.
bool isThePicture(const QImage& thumbnail, const kt9::Picture& picture) {
    if (thumbnail.width() != static_cast<int>(picture.Width) ||
        thumbnail.height() != static_cast<int>(picture.Height)) {
        std::printf("a %d x %d thumbnail of the %u x %u picture\n", thumbnail.width(),
                    thumbnail.height(), picture.Width, picture.Height);
        return false;
    }
    const std::vector<kt9::Rgb> colours = kt9::displayColours(picture);
    for (unsigned y = 0; y < picture.Height; ++y) {
        for (unsigned x = 0; x < picture.Width; ++x) {
            const kt9::Rgb colour = colours[picture.Pixels[std::size_t{y} * picture.Width + x]];
            const QRgb shown = thumbnail.pixel(static_cast<int>(x), static_cast<int>(y));
            if (qRgb(colour.R, colour.G, colour.B) != (shown | 0xFF000000u)) {
                std::printf("pixel %u, %u is #%06x, not the picture's #%02x%02x%02x\n", x, y,
                            shown & 0xFFFFFFu, colour.R, colour.G, colour.B);
                return false;
            }
        }
    }
    std::printf("the %u x %u thumbnail is the picture\n", picture.Width, picture.Height);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: kde_thumbnail_check THUMBNAILER FILE SIZE\n");
        return Usage;
    }
    if (!QFileInfo::exists(QString::fromLocal8Bit(argv[1]))) {
        std::printf("SKIP: %s is not installed (kio-extras)\n", argv[1]);
        return Skip;
    }
    QLibrary library(QString::fromLocal8Bit(argv[1]));
    const auto makeCreator = reinterpret_cast<newCreator>(library.resolve("new_creator"));
    if (makeCreator == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(library.errorString()));
        return Usage;
    }
    kt9::Picture picture;
    if (const std::error_code failed = kt9::load(argv[2], picture)) {
        std::fprintf(stderr, "%s: %s\n", argv[2], failed.message().c_str());
        return Usage;
    }
    const int size = std::atoi(argv[3]);
    const std::unique_ptr<ThumbCreator> creator(makeCreator());
    QImage thumbnail;
    if (!creator->create(QString::fromLocal8Bit(argv[2]), size, size, thumbnail)) {
        std::printf("the thumbnailer made no thumbnail of %s\n", argv[2]);
        return DoesNotHold;
    }
    return isThePicture(thumbnail, picture) ? Holds : DoesNotHold;
}
