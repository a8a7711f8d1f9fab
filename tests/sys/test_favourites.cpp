/*
 * Covers favourites kept as shortcut files in a folder whose path is stored in the settings. The
 * fixture points that folder into a temporary directory, and the recording notifier supplies the
 * name a user would type.
 */
#include "recordingnotifier.h"
#include "tfavourites.h"
#include "tfavouritesfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class Favourites : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the user's own settings and folders out of reach.
        QStandardPaths::setTestModeEnabled(true);
        // QSettings without arguments finds its store by these two names, so they must be set
        // before the first clear.
        QCoreApplication::setOrganizationName("webdesk-tests");
        QCoreApplication::setApplicationName("favourites");
        QSettings().clear();
        // Must follow the clear, which would otherwise erase the stored folder.
        setFavouritesFolder(dir.filePath("Favoriten"));
    }
    void TearDown() override { QSettings().clear(); }

    QTemporaryDir dir;
    RecordingNotifier notifier;
};

TEST_F(Favourites, FolderIsCreatedAndHasADefault) {
    EXPECT_EQ(favouritesFolder(), dir.filePath("Favoriten"));
    EXPECT_TRUE(QDir(dir.filePath("Favoriten")).exists());
    // Without the stored path the default folder applies. It lies outside the temporary directory,
    // so the test removes it itself.
    QSettings().clear();
    const QString fallback = favouritesFolder();
    EXPECT_TRUE(
        fallback.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    EXPECT_TRUE(QDir(fallback).exists());
    QDir(fallback).removeRecursively();
}

TEST_F(Favourites, AddsAShortcutFileUnderTheChosenName) {
    // Slash, colon and question mark each become an underscore in the file name. This single
    // answer serves the first call; the second finds none and counts as cancelled.
    notifier.textAnswers << "Portal / Start: ?";
    ASSERT_EQ(TFavourites::addFavourite(nullptr, "http://portal.example/start", "Title"), 1);
    QFile file(dir.filePath("Favoriten/Portal _ Start_ _.url"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[InternetShortcut]\r\nURL=http://portal.example/start\r\n");
    ASSERT_EQ(notifier.messages().size(), 1);

    // Cancelled: nothing is written.
    EXPECT_EQ(TFavourites::addFavourite(nullptr, "http://portal.example/other", "Other"), 0);
    EXPECT_EQ(QDir(dir.filePath("Favoriten")).entryList(QDir::Files).size(), 1);
}

TEST_F(Favourites, NamesBecomeSafeFileNames) {
    // Leading dots are dropped, a name with nothing left becomes Favorit, and 300 characters are
    // cut to 200.
    struct Row {
        const char* name;
        QString in;
        QString out;
    } rows[] = {
        {"plain", "Portal", "Portal"},
        {"separators", "a/b\\c", "a_b_c"},
        {"reserved characters", "x:*?\"<>|y", "x_______y"},
        {"control characters", QString("a") + QChar(10) + "b", "a_b"},
        {"leading dots", "..hidden", "hidden"},
        {"parent folder", "..", "Favorit"},
        {"empty", "   ", "Favorit"},
        {"long", QString(300, 'n'), QString(200, 'n')},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TFavourites::safeFileName(row.in), row.out) << row.name;
}

} // namespace
