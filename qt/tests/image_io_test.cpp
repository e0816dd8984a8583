// The plug-in as Qt programs meet it: found by Qt in QT_PLUGIN_PATH (set by
// CTest to the build's folder), chosen by suffix, by content or by name, and
// driven through QImageReader and QImageWriter. Every image read must hold
// the indices, colours and tags the host API gives for the same bytes, and
// every file written must load in the host API as the image it came from.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <kt9/convert.hpp>
#include <kt9/kt9.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "samples/file_builder.hpp"

namespace {

using kt9::samples::Bytes;
using kt9::samples::operator+;

const std::filesystem::path SamplesDir = KT9_SAMPLES_DIR;
const char* const Format = "kt9";

// Every message Qt and the plug-in log, category and text.
QStringList logged;

void recordMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    logged.append(QString::fromLatin1(context.category) + ": " + message);
}

bool loggedWith(const std::string& cause) {
    const QString wanted = QString::fromStdString(cause);
    return std::any_of(logged.begin(), logged.end(), [&](const QString& message) {
        return message.startsWith("kt9.imageformat: ") && message.contains(wanted);
    });
}

QString logText() {
    return logged.join("\n");
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QByteArray qBytes(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

Bytes bytesOf(const QByteArray& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

QString latin1(const std::vector<std::uint8_t>& data) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
}

kt9::Picture libraryLoad(const Bytes& bytes) {
    kt9::Picture picture;
    const std::error_code failed = kt9::load(bytes, picture);
    EXPECT_FALSE(failed) << failed.message();
    return picture;
}

// The tags a reader should show: the first of each name.
std::vector<kt9::Tag> firstOfEachName(const std::vector<kt9::Tag>& tags) {
    std::vector<kt9::Tag> first;
    for (const kt9::Tag& tag : tags) {
        if (std::none_of(first.begin(), first.end(),
                         [&](const kt9::Tag& kept) { return kept.Name == tag.Name; }))
            first.push_back(tag);
    }
    return first;
}

// Checks image against the picture the host API loads from the same bytes.
void expectPicture(const QImage& image, const kt9::Picture& expected) {
    ASSERT_FALSE(image.isNull()) << logText().toStdString();
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    ASSERT_EQ(image.width(), static_cast<int>(expected.Width));
    ASSERT_EQ(image.height(), static_cast<int>(expected.Height));
    QVector<QRgb> colours;
    for (const kt9::Rgb& colour : kt9::displayColours(expected))
        colours.append(qRgb(colour.R, colour.G, colour.B));
    EXPECT_EQ(image.colorTable(), colours);
    for (unsigned y = 0; y < expected.Height; ++y) {
        ASSERT_EQ(
            std::memcmp(image.constScanLine(static_cast<int>(y)),
                        expected.Pixels.data() + std::size_t{y} * expected.Width, expected.Width),
            0)
            << "row " << y;
    }
    const std::vector<kt9::Tag> tags = firstOfEachName(expected.Tags);
    EXPECT_EQ(image.textKeys().size(), static_cast<int>(tags.size()));
    for (const kt9::Tag& tag : tags) {
        const QString key = QString::fromLatin1(tag.Name.c_str());
        EXPECT_EQ(image.text(key), latin1(tag.Data)) << tag.Name;
    }
}

// A picture the library saves, of every pixel value the depth holds.
struct MadeCase {
    std::string Name;
    unsigned Bits = 8;
    bool Planar = false;
    std::uint8_t PaletteKind = kt9::PaletteByDepth;
    std::size_t PaletteEntries = 0;  // 0: none
    std::vector<kt9::Tag> Tags;
};

Bytes makeFile(const MadeCase& made) {
    std::mt19937 random(made.Bits * 7 + made.PaletteEntries);
    kt9::Picture picture;
    picture.Width = 40;
    picture.Height = 11;
    picture.Bits = made.Bits;
    picture.Planar = made.Planar;
    picture.PaletteKind = made.PaletteKind;
    for (std::size_t i = 0; i < made.PaletteEntries; ++i) {
        picture.Palette.push_back({static_cast<std::uint8_t>(random()),
                                   static_cast<std::uint8_t>(random()),
                                   static_cast<std::uint8_t>(random())});
    }
    const unsigned values = 1u << made.Bits;
    for (std::size_t i = 0; i < std::size_t{picture.Width} * picture.Height; ++i)
        picture.Pixels.push_back(
            static_cast<std::uint8_t>(i % 3 == 0 ? random() % values : i % values));
    picture.Tags = made.Tags;
    Bytes bytes;
    const std::error_code failed = kt9::save(picture, bytes);
    EXPECT_FALSE(failed) << failed.message();
    return bytes;
}

// A sample file or one made here, and its name.
struct FileCase {
    std::string Name;
    Bytes File;
};

void PrintTo(const FileCase& file, std::ostream* out) {
    *out << file.Name;
}

std::vector<FileCase> fileCases() {
    std::vector<FileCase> cases;
    for (const auto& entry : std::filesystem::directory_iterator(SamplesDir)) {
        if (entry.path().extension() == ".kt9")
            cases.push_back({entry.path().stem().string(), readBytes(entry.path())});
    }
    std::sort(cases.begin(), cases.end(),
              [](const FileCase& a, const FileCase& b) { return a.Name < b.Name; });
    const std::vector<kt9::Tag> tags{{"AUTH", {'m', 'e'}}, {"BIN\x01", {0, 1, 0x80, 0xFF, '\n'}}};
    const std::vector<MadeCase> made{
        {"bits1", 1, false, kt9::PaletteByDepth, 2, {}},
        {"bits2_standard", 2, false, kt9::NoPalette, 0, {}},
        {"bits3_short_palette", 3, false, kt9::PaletteByDepth, 3, {}},
        {"bits4_planar", 4, true, kt9::PaletteByDepth, 16, tags},
        {"bits4_sixteen", 4, false, kt9::SixteenColours, 16, {}},
        {"bits5", 5, false, kt9::PaletteByDepth, 32, {}},
        {"bits6_planar", 6, true, kt9::PaletteByDepth, 64, {}},
        {"bits7", 7, false, kt9::PaletteByDepth, 128, tags},
        {"bits8", 8, false, kt9::PaletteByDepth, 256, {}},
        {"bits8_standard", 8, false, kt9::NoPalette, 0, {}},
    };
    for (const MadeCase& each : made) cases.push_back({each.Name, makeFile(each)});
    // Tags of a repeated name, which the library does not write.
    kt9::samples::FileSpec repeated;
    repeated.PixelBits = 8;
    repeated.LinePixels = 3;
    repeated.FileLines = 2;
    repeated.TagArea = kt9::samples::tagRecord("NOTE", {'a'}) +
                       kt9::samples::tagRecord("NOTE", {'b'}) + kt9::samples::tagRecord("LAST", {});
    repeated.Bitmap =
        kt9::samples::literalPackets(kt9::samples::codeGraphicsLines({{1, 2, 3}, {4, 5, 6}}));
    cases.push_back({"repeated_tag_names", kt9::samples::buildFile(repeated)});
    // Blocks drawn over one another: a file far longer than its picture.
    kt9::samples::FileSpec layered;
    layered.PixelBits = 8;
    layered.LinePixels = 16;
    layered.FileLines = 16;
    layered.BitmapBlks = 1;
    for (std::uint8_t layer = 0; layer < 200; ++layer) {
        std::vector<Bytes> lines;
        for (std::uint8_t y = 0; y < 16; ++y) {
            Bytes line;
            for (std::uint8_t x = 0; x < 16; ++x)
                line.push_back(static_cast<std::uint8_t>(layer + x * y));
            lines.push_back(line);
        }
        kt9::samples::append(layered.Bitmap, kt9::samples::subHeader(16, 16, 0, 0) +
                                                 kt9::samples::literalPackets(
                                                     kt9::samples::codeGraphicsLines(lines)));
    }
    kt9::samples::append(layered.Bitmap, kt9::samples::subHeader(0, 0, 0, 0));
    cases.push_back({"layered_blocks", kt9::samples::buildFile(layered)});
    return cases;
}

class QtRead : public testing::TestWithParam<FileCase> {
  protected:
    void SetUp() override { logged.clear(); }
};

// The file written into a folder of its own under name.
class NamedFile {
  public:
    NamedFile(const Bytes& file, const char* name) {
        EXPECT_TRUE(folder.isValid());
        path = folder.filePath(name);
        std::ofstream(path.toStdString(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    QString path;

  private:
    QTemporaryDir folder;
};

TEST_P(QtRead, BySuffixAsTheLibraryLoads) {
    const NamedFile file(GetParam().File, "picture.kt9");
    QImageReader reader(file.path);
    EXPECT_EQ(reader.format(), QByteArray(Format));
    expectPicture(reader.read(), libraryLoad(GetParam().File));
}

// Bytes handed out as a stream, as a pipe or a socket hands them out.
class ByteStream : public QIODevice {
  public:
    explicit ByteStream(Bytes bytes) : bytes(std::move(bytes)) {}
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char* data, qint64 size) override {
        const auto count = std::min(static_cast<std::size_t>(size), bytes.size() - at);
        if (count == 0) return 0;  // Qt asks with no room at times, and a null pointer
        std::memcpy(data, bytes.data() + at, count);
        at += count;
        return static_cast<qint64>(count);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    Bytes bytes;
    std::size_t at = 0;
};

// From a stream, read in growing pieces as far as it takes.
TEST_P(QtRead, FromAStreamAsTheLibraryLoads) {
    ByteStream stream(GetParam().File);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    expectPicture(QImageReader(&stream, Format).read(), libraryLoad(GetParam().File));
}

// Named as another format's file, it is still read by its first bytes.
TEST_P(QtRead, ByContentWhateverItsName) {
    const NamedFile file(GetParam().File, "picture.png");
    expectPicture(QImage(file.path), libraryLoad(GetParam().File));
}

TEST_P(QtRead, ByContentAsTheLibraryLoads) {
    QByteArray bytes = qBytes(GetParam().File);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.format(), QByteArray(Format));
    expectPicture(reader.read(), libraryLoad(GetParam().File));
}

// The size and the tags before any decoding: told for a file whose bitmap is
// cut short, which itself does not read.
TEST_P(QtRead, SizeAndTextFromTheHeaderAlone) {
    const Bytes& file = GetParam().File;
    Bytes head;
    kt9::HeaderInfo info;
    for (std::size_t size = 1; size <= file.size(); ++size) {
        head.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        if (!kt9::readInfo(head, info)) break;
    }
    kt9::Picture unused;
    const std::error_code cut = kt9::load(head, unused);
    ASSERT_TRUE(cut) << "the header alone must not load";
    QByteArray bytes = qBytes(head);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, Format);
    EXPECT_EQ(reader.size(), QSize(static_cast<int>(info.Width), static_cast<int>(info.FileLines)));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
    const std::vector<kt9::Tag> tags = firstOfEachName(info.Tags);
    EXPECT_EQ(reader.textKeys().size(), static_cast<int>(tags.size()))
        << reader.textKeys().join(",").toStdString();
    // QImageReader collapses the white space of a text it is told before reading.
    for (const kt9::Tag& tag : tags)
        EXPECT_EQ(reader.text(QString::fromLatin1(tag.Name.c_str())), latin1(tag.Data).simplified())
            << tag.Name;
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError);
    EXPECT_TRUE(loggedWith(cut.message())) << logText().toStdString();
}

// Qt names the format and the project's MIME type among those it reads and
// writes, as KDE's programs ask for them.
TEST(QtContent, FormatAndMimeTypeNamed) {
    std::ifstream xml(KT9_MIME_XML);
    const std::string text{std::istreambuf_iterator<char>(xml), std::istreambuf_iterator<char>()};
    const std::string mark = "<mime-type type=\"";
    const std::size_t at = text.find(mark);
    ASSERT_NE(at, std::string::npos);
    const std::size_t from = at + mark.size();
    const QByteArray type =
        QByteArray::fromStdString(text.substr(from, text.find('"', from) - from));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains(type)) << type.toStdString();
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains(type)) << type.toStdString();
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains(Format));
}

// Other pictures are left to their own readers, and bytes of no format to none.
TEST(QtContent, OtherFormatsAreNotClaimed) {
    QByteArray png;
    QBuffer pngBuffer(&png);
    ASSERT_TRUE(pngBuffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QImageWriter(&pngBuffer, "png").write(QImage(4, 4, QImage::Format_RGB32)));
    pngBuffer.close();
    ASSERT_TRUE(pngBuffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(QImageReader(&pngBuffer).format(), QByteArray("png"));
    kt9::samples::FileSpec notKt9;
    notKt9.Id = {'K', 'T', '8'};
    QByteArray bytes = qBytes(kt9::samples::buildFile(notKt9));
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    EXPECT_FALSE(reader.canRead());
    EXPECT_NE(reader.format(), QByteArray(Format));
}

INSTANTIATE_TEST_SUITE_P(Files, QtRead, testing::ValuesIn(fileCases()),
                         [](const auto& info) { return info.param.Name; });

// A damaged or hostile file, refused with the library's cause or our own.
struct HostileCase {
    std::string Name;
    Bytes File;
    std::string Cause;  // empty: the library's, as load gives it for the same bytes
};

void PrintTo(const HostileCase& hostile, std::ostream* out) {
    *out << hostile.Name;
}

std::vector<HostileCase> hostileCases() {
    const Bytes picture = readBytes(SamplesDir / "picture.kt9");
    const Bytes tags = readBytes(SamplesDir / "tags.kt9");
    std::vector<HostileCase> cases;
    cases.push_back(
        {"truncated_bitmap", Bytes(picture.begin(), picture.begin() + picture.size() / 2), {}});
    cases.push_back({"truncated_tags", Bytes(tags.begin(), tags.begin() + 30), {}});
    cases.push_back({"truncated_header", Bytes(picture.begin(), picture.begin() + 10), {}});
    kt9::samples::FileSpec badSignature = kt9::samples::describeFile(8, 4, 4, 0);
    badSignature.Id = {'K', 'T', '8'};
    cases.push_back({"bad_signature", kt9::samples::buildFile(badSignature), {}});
    kt9::samples::FileSpec shortHead = kt9::samples::describeFile(8, 4, 4, 0);
    shortHead.HeadSize = 3;
    cases.push_back({"head_size_too_small", kt9::samples::buildFile(shortHead), {}});
    cases.push_back({"huge_claimed_size",
                     kt9::samples::buildFile(kt9::samples::describeFile(8, 65535, 65535, 0)),
                     {}});
    cases.push_back(
        {"deep_pixels", kt9::samples::buildFile(kt9::samples::describeFile(12, 4, 4, 0)), {}});
    cases.push_back(
        {"line_too_long", kt9::samples::buildFile(kt9::samples::describeFile(8, 65535, 1, 0)), {}});
    cases.push_back({"no_lines", kt9::samples::buildFile(kt9::samples::describeFile(8, 4, 0, 0)),
                     "the KT9 picture has no pixels"});
    return cases;
}

class QtRefuse : public testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override { logged.clear(); }
};

TEST_P(QtRefuse, WithTheCause) {
    const HostileCase& hostile = GetParam();
    std::string cause = hostile.Cause;
    if (cause.empty()) {
        kt9::Picture unused;
        const std::error_code failed = kt9::load(hostile.File, unused);
        ASSERT_TRUE(failed);
        cause = failed.message();
    }
    QByteArray bytes = qBytes(hostile.File);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, Format);
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_EQ(reader.error(), QImageReader::InvalidDataError) << reader.errorString().toStdString();
    EXPECT_TRUE(loggedWith(cause)) << cause << "\n" << logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, QtRefuse, testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return info.param.Name; });

// Damaged copies of the samples, bytes changed and cut at random: each reads
// as the library loads it, or is refused with the library's cause.
TEST(QtDamaged, AsTheLibraryLoadsThem) {
    std::mt19937 random(20270104);
    for (const FileCase& sample : fileCases()) {
        for (int variant = 0; variant < 20; ++variant) {
            Bytes damaged = sample.File;
            for (int change = 0; change < 3; ++change)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            if (variant % 4 == 0) damaged.resize(random() % damaged.size());
            SCOPED_TRACE(sample.Name + " variant " + std::to_string(variant));
            logged.clear();
            kt9::Picture expected;
            const std::error_code failed = kt9::load(damaged, expected);
            QByteArray bytes = qBytes(damaged);
            QBuffer buffer(&bytes);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            const QImage image = QImageReader(&buffer, Format).read();
            if (failed) {
                EXPECT_TRUE(image.isNull());
                EXPECT_TRUE(loggedWith(failed.message())) << failed.message() << "\n"
                                                          << logText().toStdString();
            } else if (expected.Width == 0 || expected.Height == 0) {
                EXPECT_TRUE(image.isNull());
                EXPECT_TRUE(loggedWith("the KT9 picture has no pixels")) << logText().toStdString();
            } else {
                expectPicture(image, expected);
            }
        }
    }
}

// A device that never ends: a header, then filler for ever. It counts what
// it hands out.
class EndlessDevice : public QIODevice {
  public:
    // The filler is held repeated to at least a read's size, so that a read
    // takes few copies.
    EndlessDevice(Bytes head, const Bytes& pattern) : head(std::move(head)) {
        while (filler.size() < (std::size_t{64} << 10)) kt9::samples::append(filler, pattern);
    }
    bool isSequential() const override { return true; }
    qint64 handedOut = 0;

  protected:
    qint64 readData(char* data, qint64 size) override {
        for (qint64 done = 0; done < size;) {
            const auto at = static_cast<std::size_t>(handedOut);
            const bool inHead = at < head.size();
            const Bytes& from = inHead ? head : filler;
            const std::size_t offset = inHead ? at : (at - head.size()) % filler.size();
            const qint64 n = std::min(size - done, static_cast<qint64>(from.size() - offset));
            std::memcpy(data + done, from.data() + offset, static_cast<std::size_t>(n));
            done += n;
            handedOut += n;
        }
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    Bytes head;
    Bytes filler;
};

// What a reader may take of a device at most, as the plug-in's rule says: four
// times the pixel limit in bytes, and one read piece past it.
constexpr qint64 MostHeld = 4 * static_cast<qint64>(kt9::DefaultMaxPixels) + (qint64{64} << 10);

TEST(QtBounds, AnEndlessPaletteIsRefusedWithinTheLimit) {
    logged.clear();
    EndlessDevice device(
        kt9::samples::buildFile(kt9::samples::describeFile(200, 4, 4, kt9::PaletteByDepth)), {0});
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QImageReader reader(&device, Format);
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_LE(device.handedOut, MostHeld);
    EXPECT_TRUE(loggedWith("no whole KT9 picture in the first")) << logText().toStdString();
}

// Refused by the header's claim alone: what is taken is the header and Qt's
// reading ahead, nothing like the bitmap the header claims.
TEST(QtBounds, AHugeClaimIsRefusedBeforeTheBitmapIsRead) {
    logged.clear();
    EndlessDevice device(kt9::samples::buildFile(kt9::samples::describeFile(8, 65535, 65535, 0)),
                         {0});
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QImageReader reader(&device, Format);
    EXPECT_EQ(reader.size(), QSize(65535, 65535));
    EXPECT_LT(device.handedOut, qint64{1} << 20);
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_LT(device.handedOut, qint64{1} << 20);
    EXPECT_TRUE(loggedWith(kt9::make_error_code(kt9::Error::PictureTooLarge).message()))
        << logText().toStdString();
}

TEST(QtBounds, EndlessBlocksAreRefusedWithinTheLimit) {
    logged.clear();
    kt9::samples::FileSpec blocks = kt9::samples::describeFile(8, 128, 16, 0);
    blocks.BitmapBlks = 1;
    const Bytes block =
        kt9::samples::subHeader(127, 1, 0, 0) + kt9::samples::literalPackets(Bytes(127, 7));
    EndlessDevice device(kt9::samples::buildFile(blocks), block);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QImageReader reader(&device, Format);
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_LE(device.handedOut, MostHeld);
    // The library's own limit on the work of blocks comes first.
    EXPECT_TRUE(loggedWith(kt9::make_error_code(kt9::Error::BlockWorkTooLarge).message()))
        << logText().toStdString();
}

// ---- Writing

// Indices that take every value below colours, in a scattered order.
QImage indexedImage(int width, int height, int colours) {
    QImage image(width, height, QImage::Format_Indexed8);
    QVector<QRgb> table;
    std::mt19937 random(static_cast<unsigned>(colours));
    for (int i = 0; i < colours; ++i)
        table.append(qRgb(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                          static_cast<int>(random() % 256)));
    image.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x * 7 + y * 13 + (x * y) % 5) % colours);
    }
    return image;
}

QImage rgbImage(int width, int height, int colours) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int n = (x + y * width) % colours;
            image.setPixel(x, y, qRgb(n % 256, (n * 3) % 256, n / 256 * 40));
        }
    }
    return image;
}

QByteArray writeToBuffer(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    EXPECT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, Format);
    EXPECT_TRUE(writer.write(image)) << logText().toStdString();
    return bytes;
}

unsigned fewestBitsFor(int colours) {
    return std::max(1u, static_cast<unsigned>(std::bit_width(static_cast<unsigned>(colours - 1))));
}

class QtWrite : public testing::Test {
  protected:
    void SetUp() override { logged.clear(); }
};

// An indexed image saves as it is: its indices, its colour table, in the
// fewest bits that index the table.
TEST_F(QtWrite, IndexedImagesExactly) {
    for (const int colours : {1, 2, 3, 16, 17, 129, 256}) {
        SCOPED_TRACE(colours);
        const QImage image = indexedImage(23, 9, colours);
        const kt9::Picture picture = libraryLoad(bytesOf(writeToBuffer(image)));
        EXPECT_EQ(picture.Bits, fewestBitsFor(colours));
        ASSERT_EQ(picture.Width, 23u);
        ASSERT_EQ(picture.Height, 9u);
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 23; ++x)
                ASSERT_EQ(picture.Pixels[static_cast<std::size_t>(y * 23 + x)],
                          image.pixelIndex(x, y));
        }
        const std::vector<kt9::Rgb> shown = kt9::displayColours(picture);
        for (int i = 0; i < colours; ++i) {
            const QRgb colour = image.color(i);
            EXPECT_EQ(shown[static_cast<std::size_t>(i)],
                      (kt9::Rgb{static_cast<std::uint8_t>(qRed(colour)),
                                static_cast<std::uint8_t>(qGreen(colour)),
                                static_cast<std::uint8_t>(qBlue(colour))}));
        }
    }
}

// Pixel by pixel, the colour the loaded file shows is the image's.
void expectShownAs(const kt9::Picture& picture, const QImage& image) {
    ASSERT_EQ(picture.Width, static_cast<unsigned>(image.width()));
    ASSERT_EQ(picture.Height, static_cast<unsigned>(image.height()));
    const std::vector<kt9::Rgb> shown = kt9::displayColours(picture);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const kt9::Rgb colour =
                shown[picture.Pixels[static_cast<std::size_t>(y) * picture.Width +
                                     static_cast<std::size_t>(x)]];
            ASSERT_EQ(qRgb(colour.R, colour.G, colour.B), image.pixel(x, y) | 0xFF000000u)
                << x << ", " << y;
        }
    }
}

TEST_F(QtWrite, MonoImagesExactly) {
    QImage mono(19, 5, QImage::Format_Mono);
    mono.setColorTable({qRgb(200, 10, 10), qRgb(10, 10, 200)});
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 19; ++x) mono.setPixel(x, y, (x + y) % 3 == 0 ? 1 : 0);
    }
    const kt9::Picture picture = libraryLoad(bytesOf(writeToBuffer(mono)));
    EXPECT_EQ(picture.Bits, 1u);
    expectShownAs(picture, mono);
}

// What the library's conversion makes of the same pixels, as RGBA.
kt9::Picture libraryConvert(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const kt9::RgbImage pixels{
        static_cast<unsigned>(rgba.width()), static_cast<unsigned>(rgba.height()), 4,
        std::span(rgba.constBits(), static_cast<std::size_t>(rgba.sizeInBytes())),
        static_cast<std::size_t>(rgba.bytesPerLine())};
    kt9::Picture picture;
    kt9::ConvertReport report;
    EXPECT_FALSE(kt9::convert(pixels, kt9::ConvertOptions{}, picture, &report)) << report.Why;
    return picture;
}

struct ConvertedCase {
    std::string Name;
    QImage Image;
    bool Exact = false;  // colours that fit, at a size a display holds: kept as they are
};

std::vector<ConvertedCase> convertedCases() {
    QImage grey(256, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 256; ++x)
            grey.scanLine(y)[x] = static_cast<uchar>(y == 0 ? x : 255 - x);
    }
    QImage transparent = rgbImage(16, 8, 4).convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < 16; ++x) transparent.setPixel(x, 3, qRgba(0, 0, 0, x * 16));
    return {
        {"rgb_5_colours", rgbImage(31, 7, 5), true},
        {"rgb_256_colours", rgbImage(40, 10, 256), true},
        {"grey_256_levels", grey, true},
        {"rgb_2000_colours", rgbImage(64, 40, 2000), false},
        {"transparent", transparent, false},
        {"larger_than_a_display", rgbImage(1200, 900, 3), false},
    };
}

// An image of any other format is made into the picture the library's
// conversion makes of the same pixels: its colours kept where they fit,
// else reduced; transparency laid on white; resampled where no display holds it.
TEST_F(QtWrite, OtherFormatsAsTheLibraryConvertsThem) {
    for (const ConvertedCase& converted : convertedCases()) {
        SCOPED_TRACE(converted.Name);
        const kt9::Picture expected = libraryConvert(converted.Image);
        const kt9::Picture picture = libraryLoad(bytesOf(writeToBuffer(converted.Image)));
        EXPECT_EQ(picture.Width, expected.Width);
        EXPECT_EQ(picture.Height, expected.Height);
        EXPECT_EQ(picture.Bits, expected.Bits);
        EXPECT_EQ(picture.Planar, expected.Planar);
        EXPECT_EQ(picture.Pixels, expected.Pixels);
        EXPECT_EQ(kt9::displayColours(picture), kt9::displayColours(expected));
        if (converted.Exact) expectShownAs(picture, converted.Image);
    }
}

TEST_F(QtWrite, BySuffixToAFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("written.kt9");
    const QImage image = indexedImage(64, 16, 16);
    QImageWriter writer(path);
    ASSERT_TRUE(writer.write(image)) << logText().toStdString();
    const kt9::Picture picture = libraryLoad(readBytes(path.toStdString()));
    EXPECT_EQ(picture.Bits, 4u);
    expectShownAs(picture, image);
}

// The text keys of 4 characters become tags, in the order of their keys, each
// character the byte of its code; other keys are not tags.
TEST_F(QtWrite, TextKeysAsTags) {
    QImage image = indexedImage(8, 2, 4);
    image.setText("VERS", QString::fromLatin1("\x01\x17\xff"));
    image.setText("AUTH", "me");
    image.setText("Software", "not a tag");
    image.setText("NOTE", "");
    const kt9::Picture picture = libraryLoad(bytesOf(writeToBuffer(image)));
    const std::vector<kt9::Tag> expected{
        {"AUTH", {'m', 'e'}}, {"NOTE", {}}, {"VERS", {0x01, 0x17, 0xFF}}};
    EXPECT_EQ(picture.Tags, expected);
}

// Texts given to the writer are tags too, over the image's of the same key.
TEST_F(QtWrite, WritersTextsAsTags) {
    QImage image = indexedImage(8, 2, 4);
    image.setText("VERS", "1");
    image.setText("AUTH", "the image's");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, Format);
    writer.setText("AUTH", "the writer's");
    writer.setText("NOTE", "a note");
    writer.setText("Software", "not a tag");
    ASSERT_TRUE(writer.write(image)) << logText().toStdString();
    const std::vector<kt9::Tag> expected{
        {"AUTH", {'t', 'h', 'e', ' ', 'w', 'r', 'i', 't', 'e', 'r', '\'', 's'}},
        {"NOTE", {'a', ' ', 'n', 'o', 't', 'e'}},
        {"VERS", {'1'}}};
    EXPECT_EQ(libraryLoad(bytesOf(bytes)).Tags, expected);
}

// A file read and written again keeps its pixels, colours and tags.
TEST_F(QtWrite, ReadAndWrittenAgainTheSame) {
    const Bytes file = readBytes(SamplesDir / "tags.kt9");
    QByteArray bytes = qBytes(file);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const QImage image = QImageReader(&buffer, Format).read();
    const kt9::Picture original = libraryLoad(file);
    const kt9::Picture copy = libraryLoad(bytesOf(writeToBuffer(image)));
    EXPECT_EQ(copy.Pixels, original.Pixels);
    EXPECT_EQ(kt9::displayColours(copy), kt9::displayColours(original));
    std::vector<kt9::Tag> sorted = original.Tags;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    EXPECT_EQ(copy.Tags, sorted);
}

struct RefusedWrite {
    std::string Name;
    QImage Image;
    std::string Cause;
};

std::vector<RefusedWrite> refusedWrites() {
    QImage foreign = indexedImage(4, 4, 2);
    foreign.setText("AUTH", QString::fromUtf8("\xe6\x97\xa5"));
    QImage longTags = indexedImage(4, 4, 2);
    longTags.setText("LONG", QString(3000, 'x'));
    kt9::Picture tooLong;
    tooLong.Width = 1;
    tooLong.Height = 1;
    tooLong.Pixels = {0};
    tooLong.Tags = {{"LONG", std::vector<std::uint8_t>(3000, 'x')}};
    Bytes unused;
    return {
        {"text_beyond_latin1", foreign, "beyond Latin-1"},
        {"tags_too_long", longTags, kt9::save(tooLong, unused).message()},
    };
}

TEST_F(QtWrite, RefusedWithTheCause) {
    for (const RefusedWrite& refused : refusedWrites()) {
        SCOPED_TRACE(refused.Name);
        logged.clear();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        QImageWriter writer(&buffer, Format);
        EXPECT_FALSE(writer.write(refused.Image));
        EXPECT_TRUE(bytes.isEmpty());
        EXPECT_TRUE(loggedWith(refused.Cause)) << refused.Cause << "\n" << logText().toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    qInstallMessageHandler(recordMessage);
    if (!QImageReader::supportedImageFormats().contains(Format)) {
        std::fprintf(stderr, "no %s plug-in in QT_PLUGIN_PATH (%s)\n", Format,
                     qgetenv("QT_PLUGIN_PATH").constData());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
