// Reading gives the picture's own indices with its display colours as an
// indexed image, and its tags as text keys, each byte the character of its
// code (Latin-1), the first tag of a name where names repeat. The size and
// the tags come from the header alone. The device is read in pieces, what is
// held doubling each time, until the library finds a whole picture or refuses
// it, so what a header claims costs nothing until its bytes are there, and
// the pixel limit is the library's.
//
// Writing saves an indexed image's indices and colour table as they are, in
// the fewest bits that index the table, and makes an image of any other
// format into a picture by the library's one conversion, with the texts of
// keys of 4 characters as tags, the image's and those given to the writer.
//
// Qt gives a handler no way to say why it failed: the cause is logged in the
// category kt9.imageformat, and QImageReader's and QImageWriter's
// errorString is Qt's own.
#include "handler.hpp"

#include <dlfcn.h>

#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <kt9/kt9.hpp>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "convert_module.hpp"

namespace kt9qt {
namespace {

Q_LOGGING_CATEGORY(logKt9, "kt9.imageformat")

// Most files' header, tags and palette lie within the first this many bytes.
constexpr qint64 FirstPieceBytes = 4096;
constexpr qint64 ReadPiece = qint64{64} << 10;
constexpr qint64 Growth = 2;
constexpr unsigned MaxDepth = 8;  // an index a byte
constexpr int TagNameLength = 4;
constexpr unsigned RgbaChannels = 4;
constexpr char16_t LastLatin1 = 0xFF;
// Texts as Qt hands them between a handler and QImageReader::text or
// QImageWriter::setText: "KEY: TEXT" pairs apart.
const QString DescriptionKeyEnd = QStringLiteral(": ");
const QString DescriptionSeparator = QStringLiteral("\n\n");

// What is held of a device at most: four times the bytes of the largest
// picture the pixel limit lets through, at a byte a pixel, which leaves room
// for its line coding and packets, and for a block list's work of twice the
// limit.
constexpr qint64 HeldPerPixel = 4;
qint64 heldLimit(const kt9::LoadOptions& options) {
    return static_cast<qint64>(HeldPerPixel * options.MaxPixels);
}

std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()),
            static_cast<std::size_t>(data.size())};
}

QString latin1Of(const char* bytes, std::size_t size) {
    return QString::fromLatin1(QByteArray(bytes, static_cast<int>(size)));
}

bool isLatin1(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= LastLatin1; });
}

std::string tooLongWithout(qint64 held) {
    return "no whole KT9 picture in the first " + std::to_string(held) + " bytes";
}

// The header of the file on device, peeked without consuming it.
std::string peekInfo(QIODevice& device, kt9::HeaderInfo& info) {
    const qint64 limit = heldLimit(kt9::LoadOptions{});
    for (qint64 want = FirstPieceBytes;; want = std::min(limit, want * Growth)) {
        const QByteArray head = device.peek(want);
        const std::error_code failed = kt9::readInfo(bytesOf(head), info);
        if (!failed) return {};
        if (failed != kt9::Error::FileEndsEarly || head.size() < want) return failed.message();
        if (want == limit) return tooLongWithout(head.size());
    }
}

// Reads from device until bytes holds want of them or the device has no more.
void readUpTo(QIODevice& device, QByteArray& bytes, qint64 want) {
    while (bytes.size() < want) {
        const QByteArray piece = device.read(std::min(ReadPiece, want - bytes.size()));
        if (piece.isEmpty()) return;
        bytes.append(piece);
    }
}

// The picture of the file on device, which is read as far as it takes: a
// file or buffer, whose size is known, whole at once; a stream first as much
// as most headers, so that what a header claims is refused before anything
// more is read, then twice as much each time.
std::string readPicture(QIODevice& device, kt9::Picture& picture) {
    const kt9::LoadOptions options;
    const qint64 limit = heldLimit(options);
    QByteArray bytes;
    for (qint64 want = device.isSequential() ? FirstPieceBytes : device.bytesAvailable();;) {
        want = std::min(limit, std::max(want, FirstPieceBytes));
        readUpTo(device, bytes, want);
        const std::error_code failed = kt9::load(bytesOf(bytes), picture, options);
        if (!failed) return {};
        if (failed != kt9::Error::FileEndsEarly || bytes.size() < want) return failed.message();
        if (want == limit) return tooLongWithout(bytes.size());
        want *= Growth;
    }
}

// The tags as text keys and values, the first of each name.
QVector<QPair<QString, QString>> textsOf(const std::vector<kt9::Tag>& tags) {
    QVector<QPair<QString, QString>> texts;
    for (const kt9::Tag& tag : tags) {
        const QString key = latin1Of(tag.Name.data(), tag.Name.size());
        const bool seen = std::any_of(texts.begin(), texts.end(),
                                      [&](const auto& text) { return text.first == key; });
        if (!seen) {
            texts.append(
                {key, latin1Of(reinterpret_cast<const char*>(tag.Data.data()), tag.Data.size())});
        }
    }
    return texts;
}

QImage imageOf(const kt9::Picture& picture) {
    QImage image(static_cast<int>(picture.Width), static_cast<int>(picture.Height),
                 QImage::Format_Indexed8);
    if (image.isNull()) return image;
    QVector<QRgb> table;
    for (const kt9::Rgb& colour : kt9::displayColours(picture))
        table.append(qRgb(colour.R, colour.G, colour.B));
    image.setColorTable(table);
    for (unsigned y = 0; y < picture.Height; ++y) {
        std::memcpy(image.scanLine(static_cast<int>(y)),
                    picture.Pixels.data() + std::size_t{y} * picture.Width, picture.Width);
    }
    for (const auto& [key, value] : textsOf(picture.Tags)) image.setText(key, value);
    return image;
}

// The fewest bits of a pixel that index colours colours.
unsigned fewestBits(int colours) {
    unsigned bits = 1;
    while (bits < MaxDepth && (1 << bits) < colours) ++bits;
    return bits;
}

// An indexed image's indices and colour table as they are.
void takeIndexed(const QImage& image, kt9::Picture& picture) {
    picture.Width = static_cast<unsigned>(image.width());
    picture.Height = static_cast<unsigned>(image.height());
    picture.Bits = fewestBits(image.colorCount());
    picture.PaletteKind = kt9::PaletteByDepth;
    for (const QRgb colour : image.colorTable()) {
        picture.Palette.push_back({static_cast<std::uint8_t>(qRed(colour)),
                                   static_cast<std::uint8_t>(qGreen(colour)),
                                   static_cast<std::uint8_t>(qBlue(colour))});
    }
    picture.Pixels.resize(std::size_t{picture.Width} * picture.Height);
    for (unsigned y = 0; y < picture.Height; ++y) {
        std::memcpy(picture.Pixels.data() + std::size_t{y} * picture.Width,
                    image.constScanLine(static_cast<int>(y)), picture.Width);
    }
}

// The conversion module's entry point, loaded once, from the folder beside
// the plug-in's own file; null with the reason in why where it does not load.
kt9qt::ConvertEntry loadConversion(std::string& why) {
    static const auto loaded = [] {
        std::pair<kt9qt::ConvertEntry, std::string> result{nullptr, {}};
        Dl_info self{};
        if (dladdr(reinterpret_cast<const void*>(&loadConversion), &self) == 0 ||
            self.dli_fname == nullptr) {
            result.second = "the plug-in does not find its own file";
            return result;
        }
        const QString path = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath() +
                             "/" + ConvertModuleFolder + "/" + ConvertModuleName;
        QLibrary module(path);
        result.first = reinterpret_cast<kt9qt::ConvertEntry>(module.resolve(ConvertEntryName));
        if (result.first == nullptr) {
            result.second =
                "the conversion module does not load: " + module.errorString().toStdString();
        }
        return result;
    }();
    why = loaded.second;
    return loaded.first;
}

// An image of other formats made into a picture by the library's conversion,
// as kt9conv save --picture makes one from the same pixels: transparency laid
// on white, the mode and depth chosen from its colours and size, resampled
// where no display holds its own size, its colours kept where they fit, else
// reduced.
std::string convertImage(const QImage& image, kt9::Picture& picture) {
    std::string why;
    const kt9qt::ConvertEntry convert = loadConversion(why);
    if (convert == nullptr) return why;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull()) return "not enough memory for the image's pixels";
    const kt9::RgbImage pixels{
        static_cast<unsigned>(rgba.width()), static_cast<unsigned>(rgba.height()), RgbaChannels,
        std::span(rgba.constBits(), static_cast<std::size_t>(rgba.sizeInBytes())),
        static_cast<std::size_t>(rgba.bytesPerLine())};
    convert(pixels, picture, why);
    return why;
}

// The picture of image; the reason where it cannot be one.
std::string takeImage(const QImage& image, kt9::Picture& picture) {
    switch (image.format()) {
        case QImage::Format_Indexed8:
            takeIndexed(image, picture);
            return {};
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
            takeIndexed(image.convertToFormat(QImage::Format_Indexed8), picture);
            return {};
        default:
            return convertImage(image, picture);
    }
}

// The texts to write: the image's text keys, then those given to
// QImageWriter::setText, which come as the description "KEY: TEXT" pairs
// apart, and win over the image's of the same key.
QMap<QString, QString> textsToWrite(const QImage& image, const QString& description) {
    QMap<QString, QString> texts;
    for (const QString& key : image.textKeys()) texts.insert(key, image.text(key));
    for (const QString& pair : description.split(DescriptionSeparator, Qt::SkipEmptyParts)) {
        const int end = pair.indexOf(DescriptionKeyEnd);
        if (end > 0) texts.insert(pair.left(end), pair.mid(end + DescriptionKeyEnd.size()));
    }
    return texts;
}

// The texts of keys of 4 characters as tags, in the order of their keys.
std::string takeTags(const QMap<QString, QString>& texts, std::vector<kt9::Tag>& tags) {
    for (auto text = texts.begin(); text != texts.end(); ++text) {
        if (text.key().size() != TagNameLength || !isLatin1(text.key())) continue;
        if (!isLatin1(text.value())) {
            return "the text of key " + text.key().toStdString() +
                   " has characters beyond Latin-1, which a tag's bytes cannot hold";
        }
        const QByteArray name = text.key().toLatin1();
        const QByteArray data = text.value().toLatin1();
        tags.push_back({std::string(name.constData(), static_cast<std::size_t>(name.size())),
                        std::vector<std::uint8_t>(data.begin(), data.end())});
    }
    return {};
}

std::string writeAll(QIODevice& device, const std::vector<std::uint8_t>& bytes) {
    const qint64 written = device.write(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qint64>(bytes.size()));
    if (written == static_cast<qint64>(bytes.size())) return {};
    return "the device took " + std::to_string(std::max<qint64>(written, 0)) + " of " +
           std::to_string(bytes.size()) + " bytes: " + device.errorString().toStdString();
}

}  // namespace

bool Handler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    kt9::HeaderInfo info;
    return kt9::readInfo(bytesOf(device->peek(FirstPieceBytes)), info) != kt9::Error::NotKt9File;
}

bool Handler::canRead() const {
    if (!canRead(device())) return false;
    setFormat(FormatName);
    return true;
}

bool Handler::read(QImage* image) {
    kt9::Picture picture;
    std::string why = readPicture(*device(), picture);
    if (why.empty() && (picture.Width == 0 || picture.Height == 0))
        why = "the KT9 picture has no pixels";
    if (why.empty()) {
        *image = imageOf(picture);
        if (image->isNull()) why = "not enough memory for the KT9 picture";
    }
    if (why.empty()) return true;
    qCWarning(logKt9, "cannot read the KT9 picture: %s", why.c_str());
    return false;
}

bool Handler::write(const QImage& image) {
    kt9::Picture picture;
    std::string why = takeImage(image, picture);
    if (why.empty()) why = takeTags(textsToWrite(image, description), picture.Tags);
    std::vector<std::uint8_t> bytes;
    if (why.empty()) {
        if (const std::error_code failed = kt9::save(picture, bytes)) why = failed.message();
    }
    if (why.empty()) why = writeAll(*device(), bytes);
    if (why.empty()) return true;
    qCWarning(logKt9, "cannot write the KT9 picture: %s", why.c_str());
    return false;
}

QVariant Handler::option(ImageOption option) const {
    if (!supportsOption(option) || device() == nullptr) return {};
    kt9::HeaderInfo info;
    if (!peekInfo(*device(), info).empty()) return {};
    switch (option) {
        case Size:
            return QSize(static_cast<int>(info.Width), static_cast<int>(info.FileLines));
        case ImageFormat:
            return QImage::Format_Indexed8;
        default: {
            QStringList pairs;
            for (const auto& [key, value] : textsOf(info.Tags))
                pairs.append(key + DescriptionKeyEnd + value);
            return pairs.join(DescriptionSeparator);
        }
    }
}

void Handler::setOption(ImageOption option, const QVariant& value) {
    if (option == Description) description = value.toString();
}

bool Handler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == Description;
}

}  // namespace kt9qt
