// Reading one 320 x 200, 8-bit KT9 file through the plug-in, as a Qt
// program does (QImageReader on the bytes in a QBuffer), beside the host
// API's own load of the same bytes and Qt's reading of the same indexed
// image as PNG, in one run. The plug-in is found in the build's folder.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QVector>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <kt9/kt9.hpp>
#include <vector>

namespace {

constexpr unsigned Width = 320;
constexpr unsigned Height = 200;
constexpr unsigned Colours = 256;

// Flat bars, a gradient and a checkerboard in 256 colours.
kt9::Picture makePicture() {
    kt9::Picture picture;
    picture.Width = Width;
    picture.Height = Height;
    picture.Bits = 8;
    for (unsigned y = 0; y < Height; ++y) {
        for (unsigned x = 0; x < Width; ++x) {
            // The left quarter is eight bars 25 lines tall, valued 0 to 224 in steps of 32; the
            // middle half rises from 40 to 219; the right quarter alternates squares of 16 pixels
            // between 40 and 210. Each value fits a byte, so the cast below loses nothing.
            const unsigned v = x < Width / 4       ? y / 25 * 32
                               : x < Width * 3 / 4 ? (x + y) / 2
                                                   : (x / 16 + y / 16) % 2 * 170 + 40;
            picture.Pixels.push_back(static_cast<std::uint8_t>(v));
        }
    }
    // One entry for each 8-bit index. The last component wraps modulo 256: index 37 gives 259,
    // stored as 3.
    for (unsigned i = 0; i < Colours; ++i) {
        picture.Palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 7)});
    }
    return picture;
}

// The static holds the file saved on the first call, and later calls return the same bytes. A
// failed save ends the program, as there is nothing to measure.
const QByteArray& kt9Bytes() {
    static const QByteArray bytes = [] {
        std::vector<std::uint8_t> saved;
        if (const std::error_code error = kt9::save(makePicture(), saved)) {
            (void)std::fprintf(stderr, "saving the picture: %s\n", error.message().c_str());
            std::exit(1);
        }
        return QByteArray(reinterpret_cast<const char*>(saved.data()),
                          static_cast<int>(saved.size()));
    }();
    return bytes;
}

const QByteArray& pngBytes() {
    static const QByteArray bytes = [] {
        const kt9::Picture picture = makePicture();
        QImage image(static_cast<int>(Width), static_cast<int>(Height), QImage::Format_Indexed8);
        QVector<QRgb> table;
        for (const kt9::Rgb& colour : picture.Palette)
            table.append(qRgb(colour.R, colour.G, colour.B));
        image.setColorTable(table);
        // Pixels are addressed through scanLine because QImage pads its lines to multiples of 4
        // bytes, while the picture's lines follow each other without gaps.
        for (unsigned y = 0; y < Height; ++y) {
            for (unsigned x = 0; x < Width; ++x)
                image.scanLine(static_cast<int>(y))[x] = picture.Pixels[y * Width + x];
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(image)) std::exit(1);
        return png;
    }();
    return bytes;
}

void readThroughQt(benchmark::State& state, const QByteArray& bytes, const char* format) {
    // The buffer, reader and image are made anew in each pass, so their setup and release are
    // timed with the decoding. Copying the QByteArray only shares its data.
    for (auto _ : state) {
        QByteArray held = bytes;
        QBuffer buffer(&held);
        buffer.open(QIODevice::ReadOnly);
        QImage image = QImageReader(&buffer, format).read();
        // The rest of this pass still runs after the error; a null image's constBits is a null
        // pointer, which is harmless here.
        if (image.isNull()) state.SkipWithError("the image did not read");
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_HostApiLoad(benchmark::State& state) {
    // Fetched before the loop, so that saving the picture is not timed.
    const QByteArray& bytes = kt9Bytes();
    const std::span<const std::uint8_t> span(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()),
        static_cast<std::size_t>(bytes.size()));
    for (auto _ : state) {
        // A fresh picture each pass makes its allocations part of the time, as the new QImage is
        // in readThroughQt.
        kt9::Picture picture;
        if (kt9::load(span, picture)) state.SkipWithError("the picture did not load");
        benchmark::DoNotOptimize(picture.Pixels.data());
    }
}
BENCHMARK(BM_HostApiLoad);

void BM_QImageReaderKt9(benchmark::State& state) {
    readThroughQt(state, kt9Bytes(), "kt9");
}
BENCHMARK(BM_QImageReaderKt9);

void BM_QImageReaderPng(benchmark::State& state) {
    readThroughQt(state, pngBytes(), "png");
}
BENCHMARK(BM_QImageReaderPng);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Must come before the benchmarks run, as Qt looks for image plug-ins in its library paths.
    QCoreApplication::addLibraryPath(KT9_QT_PLUGIN_PATH);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
