/*
 * Encodes an image as JPEG in memory and returns the bytes as hex text. A null image and a failed
 * encoding both give an empty string, so callers can't tell them apart.
 */
#include "tpxcanvasrectangle.h"

#include "pxtoolbox.h"

#include <QBuffer>
#include <QDebug>
#include <QImageWriter>

QString TPXCanvasRectangle::imageToHexString(const QImage& image) {
    qDebug("Image to HexString");
    if (image.isNull()) {
        qDebug("TPXCanvasRectangle::toHexString : Image is Null");
        return QString();
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    if (!writer.write(image))
        return QString();
    qDebug("TPXCanvasRectangle::imageToHexString : Bufferlength:%d",
           static_cast<int>(buffer.size()));
    const QByteArray& bytes = buffer.buffer();
    // The size is passed along because JPEG data may contain zero bytes; each byte becomes two
    // digits, so FF D8 gives "FFD8".
    const QString hexString =
        QString::fromLatin1(binToHex(std::string(bytes.constData(), bytes.size())));
    qDebug("TPXCanvasRectangle::imageToHexString : hexString.size:%d",
           static_cast<int>(hexString.size()));
    return hexString;
}
