/*
 * Gives a page a window brush and paints it from an event filter, ahead of the page's own
 * painting.
 */
#include "tpagebackground.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>

TPageBackground::TPageBackground(QWidget* page) : QObject(page) {
    page->installEventFilter(this);
}

void TPageBackground::apply(QWidget* page, const QPixmap& image, const QColor& text) {
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    if (!image.isNull())
        pal.setBrush(QPalette::Window, image);
    if (text.isValid())
        pal.setColor(QPalette::WindowText, text);
    page->setPalette(pal);
    page->setAutoFillBackground(false);
    // The page owns the filter as its QObject parent. Each call adds another one, so one call per
    // page is enough.
    new TPageBackground(page);
}

bool TPageBackground::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched == parent()) {
        auto* page = static_cast<QWidget*>(watched);
        QPainter painter(page);
        painter.fillRect(static_cast<QPaintEvent*>(event)->rect(),
                         page->palette().brush(QPalette::Window));
    }
    // Returns false, so the page's own paint handling still follows.
    return QObject::eventFilter(watched, event);
}
