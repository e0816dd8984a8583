// A KT9 file on a Qt device, read and written through the host API.
#pragma once

#include <QImageIOHandler>
#include <QString>

namespace kt9qt {

// The format's name, as Qt's readers and writers are asked for it.
inline constexpr char FormatName[] = "kt9";

class Handler : public QImageIOHandler {
  public:
    // Whether device holds a KT9 file, by the library's reading of its first
    // bytes; nothing is consumed.
    static bool canRead(QIODevice* device);

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

  private:
    QString description;  // the texts given to QImageWriter::setText
};

}  // namespace kt9qt
