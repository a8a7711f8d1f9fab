/*
 * Keeps the path of the favourites folder in QSettings and creates the folder on request.
 */
#include "tfavouritesfolder.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {
const char kKey[] = "favourites/folder";

QString defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/Favoriten";
}
} // namespace

QString favouritesFolder() {
    QSettings settings;
    QString folder = settings.value(kKey).toString();
    // An empty stored path counts as unset, so storing one brings the default back.
    if (folder.isEmpty())
        folder = defaultFolder();
    QDir().mkpath(folder);
    return folder;
}

void setFavouritesFolder(const QString& folder) {
    QSettings settings;
    settings.setValue(kKey, folder);
}
