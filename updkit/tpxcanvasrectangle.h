#pragma once

#include <QImage>
#include <QString>

// The canvas helper that turns an image into the hex text of its JPEG bytes.
class TPXCanvasRectangle {
public:
    // The upper-case hex text of the image written as JPEG; "" for a null image.
    static QString imageToHexString(const QImage& image);
};
