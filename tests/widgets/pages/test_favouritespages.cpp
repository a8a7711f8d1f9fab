/*
 * Checks a folder tree that reads its levels on opening, and the favourites window built on it,
 * against real files in a temporary directory. The first fixture lays out shortcuts, folders and
 * symbolic links; the second derives from it, makes the same directory the favourites folder and
 * records message boxes and the events that reach the window's parent. The window tests emit the
 * tree's signals themselves and then run the event loop, since an address arrives as a posted
 * event. Files meant to be seen have to be on disk before the window is built or reloaded.
 */
#include "directory.h"
#include "directoryview.h"
#include "eventrecorder.h"
#include "fbookmarksie.h"
#include "fileitem.h"
#include "recordingnotifier.h"
#include "tfavourites.h"
#include "tfavouritesfolder.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Settings and data of this program live in a folder of their own, never in the user's.
QTemporaryDir& isolatedHome() {
    // Being local to the function, the directory is created on first use, which is during the
    // initialisation of the constant below.
    static QTemporaryDir home;
    return home;
}
// The constant exists for the side effect of its initialiser, which runs before main. On Linux,
// QSettings and QStandardPaths take their folders from these variables, so they must be set before
// anything asks for a path.
const bool homeIsolated = [] {
    qputenv("XDG_CONFIG_HOME", (isolatedHome().path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (isolatedHome().path() + "/data").toLocal8Bit());
    return true;
}();

// Replaces an existing file. The content is on disk on return, because the QFile closes when it
// goes out of scope. A failed assertion leaves only this helper; the calling test goes on.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Names come in the order of the tree, so comparing the list checks the sorting as well.
QStringList childNames(QTreeWidgetItem* item) {
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i)
        names.append(item->child(i)->text(0));
    return names;
}

// Looks at direct children only and gives nullptr for an unknown name. A folder's entries can be
// found only after that folder has been opened.
QTreeWidgetItem* child(QTreeWidgetItem* item, const QString& name) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == name)
            return item->child(i);
    return nullptr;
}

class FolderTree : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // With the slash at the end, file names are simply appended, and the text of the top item
        // can be compared with root directly.
        root = tmp.path() + "/";
        QDir(root).mkpath("Sites/sub");
        QDir(root).mkpath("empty");
        writeFile(root + "top.url", "[InternetShortcut]\nURL=https://a.example/\n");
        writeFile(root + "Sites/one.url", "x");
        writeFile(root + "Sites/sub/deep.url", "x");
        // One link leads to a file and one to a folder, because a listing of folders alone has to
        // tell them apart.
        QFile::link(root + "top.url", root + "link.url");
        QFile::link(root + "Sites", root + "sites-link");
    }

    // The view is passed as the item's parent and so owns it. Opening the item lists the first
    // level, which the tests look at straight away.
    Directory* openTop(DirectoryView& view) {
        auto* top = new Directory(&view, root);
        top->setOpen(true);
        return top;
    }

    QTemporaryDir tmp;
    QString root;
};

TEST_F(FolderTree, ListsOneLevelWhenOpenedWithKindsAndNoDuplicates) {
    DirectoryView view(nullptr, "dirview", false);
    view.setColumnCount(2);
    Directory* top = openTop(view);
    EXPECT_EQ(top->text(0), root);
    // Folders and files are mixed and sorted without regard to case: by character code, "Sites"
    // would come before "empty".
    EXPECT_EQ(childNames(top),
              (QStringList{"empty", "link.url", "Sites", "sites-link", "top.url"}));
    EXPECT_EQ(child(top, "Sites")->text(1), "Directory");
    EXPECT_EQ(child(top, "top.url")->text(1), "File");
    EXPECT_EQ(child(top, "link.url")->text(1), "Symbolic Link");
    EXPECT_EQ(child(top, "sites-link")->text(1), "Symbolic Link");
    EXPECT_EQ(child(top, "Sites")->childCount(), 0) << "sub-folders are read when opened";

    QTreeWidgetItem* sites = child(top, "Sites");
    sites->setExpanded(true);
    EXPECT_EQ(childNames(sites), (QStringList{"one.url", "sub"}));
    sites->setExpanded(false);
    // The folder has been read once already, so closing and opening it again does not pick up the
    // new file.
    writeFile(root + "Sites/later.url", "x");
    sites->setExpanded(true);
    EXPECT_EQ(childNames(sites), (QStringList{"one.url", "sub"}));

    QTreeWidgetItem* empty = child(top, "empty");
    empty->setExpanded(true);
    EXPECT_EQ(empty->childCount(), 0);
    // An opened folder that turned out empty still keeps its expand mark.
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_F(FolderTree, PathsJoinTheLevelsBelowTheTopWithSlashes) {
    DirectoryView view;
    Directory* top = openTop(view);
    QTreeWidgetItem* sites = child(top, "Sites");
    // Each level is expanded before the next name is looked up; until then child() would return
    // nullptr.
    sites->setExpanded(true);
    QTreeWidgetItem* sub = child(sites, "sub");
    sub->setExpanded(true);
    QTreeWidgetItem* deep = child(sub, "deep.url");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(view.itemPath(deep), root + "Sites/sub/deep.url");
    EXPECT_EQ(view.itemPath(child(top, "top.url")), root + "top.url");
    // A folder's full name ends in a slash, while the path of a file has none.
    EXPECT_EQ(static_cast<Directory*>(sub)->fullName(), root + "Sites/sub/");

    QSignalSpy fileClicks(&view, &DirectoryView::fileClicked);
    QSignalSpy folderClicks(&view, &DirectoryView::folderClicked);
    QSignalSpy fileSelections(&view, &DirectoryView::fileSelected);
    // Three signals are emitted and each spy must count exactly one. A click on a file, a click on
    // a folder and a double click on a file are thus reported separately, and none of them
    // triggers another's signal.
    emit view.itemClicked(deep, 0);
    emit view.itemClicked(sub, 0);
    emit view.itemDoubleClicked(deep, 0);
    ASSERT_EQ(fileClicks.count(), 1);
    EXPECT_EQ(fileClicks[0][0].toString(), root + "Sites/sub/deep.url");
    ASSERT_EQ(folderClicks.count(), 1);
    EXPECT_EQ(folderClicks[0][0].toString(), root + "Sites/sub/");
    EXPECT_EQ(fileSelections.count(), 1);
}

TEST_F(FolderTree, FoldersOnlyListsFoldersAndLinksToFolders) {
    DirectoryView view(nullptr, "dirview", true);
    Directory* top = openTop(view);
    // link.url is left out because it leads to a file, while sites-link stays.
    EXPECT_EQ(childNames(top), (QStringList{"empty", "Sites", "sites-link"}));
    // A linked folder is a Directory item like a real one.
    EXPECT_NE(dynamic_cast<Directory*>(child(top, "sites-link")), nullptr);
}

// Each test builds its window itself, after the folder is set and its own files are written.
class Favourites : public FolderTree {
protected:
    void SetUp() override {
        // The base class fills the directory first; only then is it made the favourites folder.
        FolderTree::SetUp();
        setFavouritesFolder(tmp.path());
    }

    // Clicks the file of that name in the top folder of the window's tree.
    void clickFile(FBookmarksIE& window, const QString& name) {
        // The top item is fetched anew on each call, so the helper does not hold on to an item
        // across a reload.
        QTreeWidgetItem* top = window.dirview->topLevelItem(0);
        QTreeWidgetItem* item = child(top, name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        emit window.dirview->itemClicked(item, 0);
    }

    RecordingNotifier notifier;
    PageEventRecorder mainWindow;
};

TEST_F(Favourites, AClickedShortcutPostsItsAddressOrSaysItCannot) {
    struct Row {
        const char* name;
        QByteArray content;
        QString address; // empty: the box
    };
    // In the first row BASEURL stands earlier in the file, yet URL wins; a plain search for "URL="
    // would already hit inside "BASEURL=". The address there contains a second equals sign, which
    // must not cut it short. The last two rows have no usable key and lead to the box.
    const Row rows[] = {
        {"url before baseurl",
         "[DEFAULT]\nBASEURL=https://base.example/\n[InternetShortcut]\nURL=https://url.example/"
         "?a=b\n",
         "https://url.example/?a=b"},
        {"baseurl alone", "[DEFAULT]\nBASEURL=https://base.example/\n", "https://base.example/"},
        {"quotes removed", "[InternetShortcut]\nURL=\"https://q.example/\"\n",
         "https://q.example/"},
        {"neither key", "[InternetShortcut]\nIconIndex=1\n", ""},
        {"not a shortcut", "just some text\n", ""},
    };
    // The row's name also gives the file name: "quotes removed" becomes quotes_removed.url. All
    // files are written before the window is built, since it lists the folder then.
    for (const Row& row : rows)
        writeFile(root + QString::fromLatin1(row.name).replace(' ', '_') + ".url", row.content);
    auto* window = new FBookmarksIE(&mainWindow, "fBookmarks");
    EXPECT_EQ(window->windowTitle(), "Lesezeichen");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        notifier.shown.clear();
        mainWindow.received.clear();
        clickFile(*window, QString::fromLatin1(row.name).replace(' ', '_') + ".url");
        EXPECT_TRUE(mainWindow.received.isEmpty()) << "the address is posted, not sent";
        // Delivers the posted event; before this call the recorder has to be empty.
        QApplication::processEvents();
        if (row.address.isEmpty()) {
            ASSERT_EQ(notifier.shown.size(), 1);
            EXPECT_EQ(notifier.shown[0].caption, "Selected: ");
            EXPECT_EQ(notifier.shown[0].text,
                      "Das Lesezeichen konnte nicht ausgewertet werden.\n(  )");
            EXPECT_TRUE(mainWindow.received.isEmpty());
        } else {
            EXPECT_TRUE(notifier.shown.isEmpty());
            ASSERT_EQ(mainWindow.codes(), QList<int>{WebDeskEvent::browserGoTo});
            EXPECT_EQ(mainWindow.received[0].text, row.address);
        }
    }
}

// What the client stores it reads back as the same address, kept in ASCII also where the address
// holds characters outside it; files written before in UTF-8 still read right. A name taken by a
// file or a link, even one that leads nowhere, gets the next free number: a favourite never
// replaces another nor is written through a link to somewhere outside the folder.
TEST_F(Favourites, AnAddedFavouriteOpensTheSameAddress) {
    QTemporaryDir outside;
    const QString nowhere = outside.filePath("nowhere.url");
    // The link's target does not exist, so a check that follows links would take the name
    // dangling.url for free.
    ASSERT_TRUE(QFile::link(nowhere, root + "dangling.url"));
    struct Row {
        const char* name;
        QString typed;
        QString address;
        QByteArray stored;
        QString file;
    };
    // The order of the rows counts: typing "plain" three times gives plain.url, plain (2).url and
    // plain (3).url. The names link and dangling are already taken by symbolic links. Characters
    // outside ASCII are stored as punycode in the host and as percent-encoded UTF-8 elsewhere, so
    // ß becomes %C3%9F. An existing %20 stays as it is and does not turn into %2520.
    const Row rows[] = {
        {"plain", "plain", "https://portal.example/start?a=b", "https://portal.example/start?a=b",
         "plain.url"},
        {"umlaut host", "host", QStringLiteral("https://www.müller.de/"),
         "https://www.xn--mller-kva.de/", "host.url"},
        {"umlaut path, query and fragment", "path",
         QStringLiteral("https://a.example/straße?ä=ö#ü"),
         "https://a.example/stra%C3%9Fe?%C3%A4=%C3%B6#%C3%BC", "path.url"},
        {"percent kept", "percent", "https://a.example/a%20b", "https://a.example/a%20b",
         "percent.url"},
        {"name taken by a file", "plain", "https://second.example/", "https://second.example/",
         "plain (2).url"},
        {"name taken twice", "plain", "https://third.example/", "https://third.example/",
         "plain (3).url"},
        {"name taken by a link", "link", "https://l.example/", "https://l.example/",
         "link (2).url"},
        {"name taken by a link to nowhere", "dangling", "https://d.example/", "https://d.example/",
         "dangling (2).url"},
    };
    for (const Row& row : rows) {
        // Queues the name that the notifier will give as the answer when addFavourite asks for
        // one.
        notifier.textAnswers << row.typed;
        ASSERT_EQ(TFavourites::addFavourite(nullptr, row.address, "t"), 1) << row.name;
    }
    // The address is stored here as raw UTF-8, without punycode. The file has to exist before the
    // window below lists the folder.
    writeFile(root + "earlier.url",
              QStringLiteral("[InternetShortcut]\r\nURL=https://www.müller.de/\r\n").toUtf8());
    auto* window = new FBookmarksIE(&mainWindow, "fBookmarks");
    // Clicks a file and returns the address that was posted, or an empty string when none came.
    // The recorder is cleared first, so entry 0 belongs to this click.
    auto opened = [&](const QString& file) {
        mainWindow.received.clear();
        clickFile(*window, file);
        QApplication::processEvents();
        return mainWindow.received.isEmpty() ? QString() : mainWindow.received[0].text;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile file(root + row.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "[InternetShortcut]\r\nURL=" + row.stored + "\r\n");
        EXPECT_EQ(QUrl(opened(row.file)), QUrl(row.address));
    }
    EXPECT_EQ(opened("earlier.url"), QStringLiteral("https://www.müller.de/"));
    EXPECT_EQ(opened("top.url"), "https://a.example/");
    // The link is still a link and its target's folder is still empty, so nothing was written
    // through it. The filter includes hidden and system entries, which a default listing would
    // pass over.
    EXPECT_TRUE(QFileInfo(root + "dangling.url").isSymLink());
    EXPECT_TRUE(
        QDir(outside.path())
            .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

TEST_F(Favourites, FoldersAndSelectionsSendNothing) {
    auto* window = new FBookmarksIE(&mainWindow, "fBookmarks");
    QTreeWidgetItem* top = window->dirview->topLevelItem(0);
    emit window->dirview->itemClicked(child(top, "Sites"), 0);
    // A double click on a shortcut opens nothing by itself; the address belongs to the single
    // click.
    emit window->dirview->itemDoubleClicked(child(top, "top.url"), 0);
    // Without this, an event that was wrongly posted would still be waiting and the checks below
    // would pass.
    QApplication::processEvents();
    EXPECT_TRUE(mainWindow.received.isEmpty());
    EXPECT_TRUE(notifier.shown.isEmpty());
}

TEST_F(Favourites, ReloadShowsChangesOnDiskAndClosesOpenedFolders) {
    auto* window = new FBookmarksIE(&mainWindow, "fBookmarks");
    child(window->dirview->topLevelItem(0), "Sites")->setExpanded(true);
    writeFile(root + "new.url", "[InternetShortcut]\nURL=https://n.example/\n");
    EXPECT_EQ(window->reload(), 1);
    // The top item is looked up again, because a reload may replace the items and leave earlier
    // pointers invalid.
    QTreeWidgetItem* top = window->dirview->topLevelItem(0);
    EXPECT_NE(child(top, "new.url"), nullptr);
    EXPECT_FALSE(child(top, "Sites")->isExpanded());
    // The reloaded tree takes the place of the old one and is not added beside it.
    EXPECT_EQ(window->dirview->topLevelItemCount(), 1);
}

TEST_F(Favourites, AMissingFolderIsCreatedAndShownEmptyNeverTheRoot) {
    // Two levels are missing, so creating only the last one would not be enough.
    const QString missing = tmp.path() + "/not/yet";
    setFavouritesFolder(missing);
    auto* window = new FBookmarksIE(&mainWindow, "fBookmarks");
    QTreeWidgetItem* top = window->dirview->topLevelItem(0);
    EXPECT_EQ(top->text(0), missing + "/");
    // Any entry here would mean that the window had listed some other folder instead of the new
    // one.
    EXPECT_EQ(top->childCount(), 0);
    EXPECT_TRUE(QDir(missing).exists());
}

} // namespace
