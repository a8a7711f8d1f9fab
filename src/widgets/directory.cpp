/*
 * Builds a folder tree that is read piece by piece: an item gets its text, kind and icon when
 * created, but its entries only when setOpen first opens it. Expanding an item makes the view call
 * setOpen, which lists the folder and adds a child for each entry it keeps. Paths are put together
 * by walking up the parents, so the top item's name has to end in "/".
 */
#include "directory.h"

#include "directoryview.h"
#include "fileitem.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>

namespace {

QDir listing(const QString& path) {
    return QDir(path, QString(), QDir::Name | QDir::IgnoreCase,
                QDir::Dirs | QDir::Files | QDir::Drives);
}

} // namespace

Directory::Directory(Directory* parent, const QString& name)
    : QTreeWidgetItem(parent, DirectoryView::DirectoryItem), file(name), parentFolder(parent),
      showFoldersOnly(parent->foldersOnly()) {
    readable = listing(fullName()).isReadable();
    setup();
    setPixmap(readable ? DirectoryView::folderClosedIcon() : DirectoryView::folderLockedIcon());
}

Directory::Directory(QTreeWidget* owner, const QString& name)
    : QTreeWidgetItem(owner, DirectoryView::DirectoryItem), file(name) {
    if (auto* view = qobject_cast<DirectoryView*>(owner))
        showFoldersOnly = view->foldersOnly();
    readable = listing(fullName()).isReadable();
    setup();
}

Directory::~Directory() = default;

void Directory::setup() {
    // The arrow must show before any child exists, because expanding is what reads the entries.
    setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    setText(0, name());
    updateKindText();
}

void Directory::updateKindText() {
    setText(1, readable ? QStringLiteral("Directory") : QStringLiteral("Unreadable Directory"));
}

void Directory::setPixmap(const QPixmap* newIcon) {
    icon = newIcon;
    setIcon(0, icon ? QIcon(*icon) : QIcon());
}

QString Directory::fullName() const {
    if (!parentFolder)
        return name();
    // A top item "/fav/" with a child "news" gives "/fav/news/"; the top name is used as it
    // stands.
    return parentFolder->fullName() + name() + QStringLiteral("/");
}

void Directory::setOpen(bool open) {
    setPixmap(open ? DirectoryView::folderOpenIcon() : DirectoryView::folderClosedIcon());
    QTreeWidget* view = treeWidget();
    // A folder that already has children is not read again; an empty one is listed at each
    // opening. The isExpanded test also ends the recursion: setExpanded signals the view, which
    // calls setOpen again.
    if (!open || childCount() > 0) {
        if (view && isExpanded() != open)
            setExpanded(open);
        return;
    }
    const QDir dir = listing(fullName());
    if (!dir.isReadable()) {
        readable = false;
        updateKindText();
        setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        if (view && isExpanded()) {
            // With signals on, collapsing would come back through the view as setOpen(false) in
            // the middle of this call.
            const bool blocked = view->blockSignals(true);
            setExpanded(false);
            view->blockSignals(blocked);
        }
        return;
    }
    const bool onlyFolders = showFoldersOnly;
    if (view)
        view->setUpdatesEnabled(false);
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo& entry : entries) {
        // The listing includes "." and "..", which as child folders would lead back to this folder
        // or its parent.
        const QString entryName = entry.fileName();
        if (entryName == QLatin1String(".") || entryName == QLatin1String(".."))
            continue;
        // Links are tested first because isDir follows them. With folders only, a link to a folder
        // becomes a Directory and a link to a file is dropped.
        if (entry.isSymLink() && !onlyFolders) {
            auto* item = new FileItem(this, entryName, QStringLiteral("Symbolic Link"));
            item->setPixmap(DirectoryView::fileIcon());
        } else if (entry.isDir()) {
            new Directory(this, entryName);
        } else if (!onlyFolders) {
            auto* item =
                new FileItem(this, entryName,
                             entry.isFile() ? QStringLiteral("File") : QStringLiteral("Special"));
            item->setPixmap(DirectoryView::fileIcon());
        }
    }
    if (view) {
        view->setUpdatesEnabled(true);
        if (!isExpanded())
            setExpanded(true);
    }
}
