// The Qt image-format plug-in for KT9 files: QImageReader and QImageWriter,
// and every Qt program over them, read and write KT9 through it.
#pragma once

#include <QImageIOPlugin>

namespace kt9qt {

class Plugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "kt9.json")

  public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};

}  // namespace kt9qt
