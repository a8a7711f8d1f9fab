#pragma once

#include <QString>
#include <QTreeWidgetItem>

class QPixmap;

// One entry of a folder that is not a folder itself: a file, a link or something special.
class FileItem : public QTreeWidgetItem {
public:
    FileItem(QTreeWidgetItem* parent, const QString& name, const QString& kind);
    ~FileItem() override;

    void setPixmap(const QPixmap* icon);
    const QPixmap* pixmap() const { return icon; }

private:
    const QPixmap* icon = nullptr;
};
