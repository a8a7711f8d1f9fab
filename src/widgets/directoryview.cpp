/*
 * Shows folders and files as a tree and turns mouse and keyboard input into signals that carry a
 * path. Expanding or collapsing an item reaches itemOpened, which hands the change to the
 * Directory, where entries are read. A click ends in folderClicked or fileClicked, a double click
 * or Return in folderSelected or fileSelected. The icons are painted in code and held in one
 * static set that the first view creates; until then the accessors return null.
 */
#include "directoryview.h"

#include "directory.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

namespace {

struct SharedIcons {
    QPixmap closed, open, locked, file;
};

QPixmap blankIcon() {
    QPixmap icon(16, 16);
    icon.fill(Qt::transparent);
    return icon;
}

QPixmap folder(bool open, bool locked) {
    QPixmap icon = blankIcon();
    QPainter p(&icon);
    p.setPen(QColor(120, 90, 0));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(1, 4, 13, 10);
    p.drawRect(1, 2, 5, 2);
    if (open) {
        p.setBrush(QColor(255, 230, 140));
        p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(15, 7), QPoint(13, 14), QPoint(1, 14)}));
    }
    if (locked) {
        p.setPen(Qt::darkRed);
        p.setBrush(Qt::red);
        p.drawRect(8, 9, 6, 5);
        // Qt counts angles in sixteenths of a degree, so 180 * 16 draws the upper half circle, the
        // shackle above the lock's body.
        p.drawArc(9, 5, 4, 6, 0, 180 * 16);
    }
    return icon;
}

QPixmap page() {
    QPixmap icon = blankIcon();
    QPainter p(&icon);
    p.setPen(Qt::darkGray);
    p.setBrush(Qt::white);
    p.drawRect(3, 1, 10, 14);
    p.drawLine(5, 5, 11, 5);
    p.drawLine(5, 8, 11, 8);
    p.drawLine(5, 11, 11, 11);
    return icon;
}

// Made once, on the GUI thread, with the first view; never freed, like the items' pointers to
// them expect.
SharedIcons* icons = nullptr;

void makeIcons() {
    if (!icons)
        icons =
            new SharedIcons{folder(false, false), folder(true, false), folder(false, true), page()};
}

} // namespace

const QPixmap* DirectoryView::folderClosedIcon() {
    return icons ? &icons->closed : nullptr;
}
const QPixmap* DirectoryView::folderOpenIcon() {
    return icons ? &icons->open : nullptr;
}
const QPixmap* DirectoryView::folderLockedIcon() {
    return icons ? &icons->locked : nullptr;
}
const QPixmap* DirectoryView::fileIcon() {
    return icons ? &icons->file : nullptr;
}

DirectoryView::DirectoryView(QWidget* parent, const char* name, bool showFoldersOnly)
    : QTreeWidget(parent), showFoldersOnly(showFoldersOnly) {
    if (name)
        setObjectName(QString::fromLatin1(name));
    // This has to run before items are added to the view, because they fetch their icon pointers
    // while being built or opened.
    makeIcons();
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { slotItemSelected(item); });
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { slotItemClicked(item); });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { itemOpened(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { itemOpened(item, false); });
}

// Items that are not a Directory fail the cast and are ignored. This also runs when
// Directory::setOpen itself expands or collapses the item, so setOpen has to cope with being
// re-entered.
void DirectoryView::itemOpened(QTreeWidgetItem* item, bool open) {
    if (auto* folder = dynamic_cast<Directory*>(item))
        folder->setOpen(open);
}

QString DirectoryView::itemPath(QTreeWidgetItem* item) const {
    if (!item)
        return QString();
    QString path = item->text(0);
    // No "/" is put after the top item's text, which already ends in one. For "a.url" in "news"
    // below "/fav/", the path grows from "a.url" to "news/a.url" to "/fav/news/a.url".
    for (QTreeWidgetItem* above = item->parent(); above; above = above->parent()) {
        if (above->parent())
            path = above->text(0) + QStringLiteral("/") + path;
        else
            path = above->text(0) + path;
    }
    return path;
}

// A folder's path comes from fullName and ends in "/", while a file's path from itemPath does not.
void DirectoryView::slotItemSelected(QTreeWidgetItem* item) {
    if (!item)
        return;
    if (auto* folder = dynamic_cast<Directory*>(item))
        emit folderSelected(folder->fullName());
    else
        emit fileSelected(itemPath(item));
}

void DirectoryView::slotItemClicked(QTreeWidgetItem* item) {
    if (!item)
        return;
    if (auto* folder = dynamic_cast<Directory*>(item))
        emit folderClicked(folder->fullName());
    else
        emit fileClicked(itemPath(item));
}

void DirectoryView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        // The key is used up here and not passed to the base class, so Return has the same effect
        // as a double click.
        slotItemSelected(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DirectoryView::setDir(const QString& path) {
    for (int i = 1; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setExpanded(false);
    QTreeWidgetItem* item = topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        QTreeWidgetItem* match = nullptr;
        // The search starts at the last match, that item included, and runs on in tree order; the
        // first visible item with this exact text wins.
        for (QTreeWidgetItemIterator it(item, QTreeWidgetItemIterator::NotHidden); *it; ++it) {
            if ((*it)->text(0) == part) {
                match = *it;
                break;
            }
        }
        item = match;
        if (!item)
            break;
        // Expanding is what makes the folder read its entries, so the next part can only be found
        // after this step.
        item->setExpanded(true);
    }
    // When a part has no match the current item stays as it was, though folders expanded on the
    // way remain open.
    if (item)
        setCurrentItem(item);
}

void DirectoryView::openFolder() {
    // The view takes no drops, so there is never a remembered drop target to open.
}
