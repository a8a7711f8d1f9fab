#pragma once

#include <QString>
#include <QTreeWidget>

class QTreeWidgetItem;

// A tree of one folder of the local file system: folders list their entries the first time
// they are opened, files are leaves, and clicks and selections report the item's path.
class DirectoryView : public QTreeWidget {
    Q_OBJECT
public:
    enum ItemType { DirectoryItem = QTreeWidgetItem::UserType + 1, FileEntryItem };

    explicit DirectoryView(QWidget* parent = nullptr, const char* name = nullptr,
                           bool showFoldersOnly = false);

    bool foldersOnly() const { return showFoldersOnly; }
    // The full path of any item: the top item's text, then every level below it joined by "/".
    QString itemPath(QTreeWidgetItem* item) const;

    // The four icons all views and items share; made with the first view.
    static const QPixmap* folderClosedIcon();
    static const QPixmap* folderOpenIcon();
    static const QPixmap* folderLockedIcon();
    static const QPixmap* fileIcon();

signals:
    void folderClicked(const QString& path);
    void fileClicked(const QString& path);
    void folderSelected(const QString& path);
    void fileSelected(const QString& path);

public slots:
    void setDir(const QString& path);

protected slots:
    void slotItemSelected(QTreeWidgetItem* item);
    void slotItemClicked(QTreeWidgetItem* item);
    void openFolder();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void itemOpened(QTreeWidgetItem* item, bool open);

    bool showFoldersOnly;
};
