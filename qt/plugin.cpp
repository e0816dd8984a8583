#include "plugin.hpp"

#include "handler.hpp"

namespace kt9qt {

QImageIOPlugin::Capabilities Plugin::capabilities(QIODevice* device,
                                                  const QByteArray& format) const {
    if (format == FormatName) return CanRead | CanWrite;
    // By content only readable: a write is ours only when asked for by name.
    if (!format.isEmpty() || device == nullptr || !device->isOpen() || !device->isReadable())
        return {};
    return Handler::canRead(device) ? CanRead : Capabilities{};
}

QImageIOHandler* Plugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new Handler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray(FormatName) : format);
    return handler;
}

}  // namespace kt9qt
