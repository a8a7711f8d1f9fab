#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class DirectoryView;
class QGridLayout;
class TConfigParser;

// The favourites window: the favourites folder as a tree of ".url" files; a click on one posts
// its address to the parent (browserGoTo).
class FBookmarksIE : public QWidget {
    Q_OBJECT
public:
    explicit FBookmarksIE(QWidget* parent = nullptr, const char* name = nullptr,
                          Qt::WindowFlags fl = {});
    ~FBookmarksIE() override;

    virtual int reload();

    DirectoryView* dirview = nullptr;

public slots:
    virtual void slotItemSelected(const QString& path);

protected slots:
    virtual void languageChange();

private:
    void init();

    std::unique_ptr<TConfigParser> shortcutReader;
    QString favouritesFolderPath;
    QGridLayout* layout = nullptr;
};
