#pragma once

#include <QFile>
#include <QString>
#include <QTreeWidgetItem>

class QPixmap;
class QTreeWidget;

// One folder in a DirectoryView. Its entries are read from disk the first time it is opened
// and kept from then on.
class Directory : public QTreeWidgetItem {
public:
    Directory(Directory* parent, const QString& name);
    // The top item of a view; its name is the whole path.
    Directory(QTreeWidget* owner, const QString& name);
    ~Directory() override;

    void setPixmap(const QPixmap* icon);
    const QPixmap* pixmap() const { return icon; }
    QString fullName() const;
    QString name() const { return file.fileName(); }
    bool isReadable() const { return readable; }
    bool foldersOnly() const { return showFoldersOnly; }

    // Opening reads the entries once; closing keeps them.
    virtual void setOpen(bool open);

private:
    void setup();
    void updateKindText();

    QFile file;
    Directory* parentFolder = nullptr;
    bool readable = false;
    bool showFoldersOnly = false;
    const QPixmap* icon = nullptr;
};
