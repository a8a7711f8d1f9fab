/*
 * Makes a leaf row with the name in column 0 and the kind in column 1; a null pixmap clears its
 * icon.
 */
#include "fileitem.h"

#include "directoryview.h"

#include <QPixmap>

FileItem::FileItem(QTreeWidgetItem* parent, const QString& name, const QString& kind)
    : QTreeWidgetItem(parent, DirectoryView::FileEntryItem) {
    setText(0, name);
    setText(1, kind);
}

FileItem::~FileItem() = default;

void FileItem::setPixmap(const QPixmap* newIcon) {
    icon = newIcon;
    setIcon(0, icon ? QIcon(*icon) : QIcon());
}
