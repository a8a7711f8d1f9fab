#pragma once

#include <QColor>
#include <QPixmap>

class QWidget;

// The pages' common look: white, with the background image beside the program when it exists.
class TPageBackground {
public:
    static void apply(QWidget* page, const QPixmap& image, const QColor& text = QColor());
};
