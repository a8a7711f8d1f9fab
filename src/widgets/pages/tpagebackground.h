#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>

class QWidget;

// The pages' common look: white, with the background image beside the program when it exists.
// The page fills its background itself when it is painted, not through the toolkit's automatic
// fill: an automatically filled page counts as opaque, and the stack that raises it marks the
// page and each of its children for repainting, so that an opaque page is painted once on its
// own and once more under its children.
class TPageBackground : public QObject {
public:
    static void apply(QWidget* page, const QPixmap& image, const QColor& text = QColor());

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TPageBackground(QWidget* page);
};
