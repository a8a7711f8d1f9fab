#include "tpagebackground.h"

#include <QPalette>
#include <QWidget>

void TPageBackground::apply(QWidget* page, const QPixmap& image, const QColor& text) {
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    if (!image.isNull())
        pal.setBrush(QPalette::Window, image);
    if (text.isValid())
        pal.setColor(QPalette::WindowText, text);
    page->setPalette(pal);
    page->setAutoFillBackground(true);
}
