#include "tfavourites.h"

#include "anotifier.h"
#include "tfavouritesfolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QSaveFile>
#include <QUrl>

int TFavourites::addFavourite(QWidget* parent, const QString& url, const QString& title) {
    QString name = title;
    if (!ANotifier::instance().askText(parent, QObject::tr("Zu Favoriten hinzufügen"),
                                       QObject::tr("Name:"), name))
        return 0;
    QSaveFile file(QDir(favouritesFolder()).filePath(safeFileName(name) + ".url"));
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    // Line breaks in the address would start new keys in the file.
    QString address = url;
    address.remove('\r').remove('\n');
    file.write("[InternetShortcut]\r\nURL=" + address.toUtf8() + "\r\n");
    return file.commit() ? 1 : 0;
}

void TFavourites::organiseFavourites() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(favouritesFolder()));
}

QString TFavourites::safeFileName(const QString& name) {
    QString safe;
    for (QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            safe += '_';
        else
            safe += c;
    }
    safe = safe.trimmed();
    while (safe.startsWith('.'))
        safe.remove(0, 1);
    safe = safe.left(200).trimmed();
    return safe.isEmpty() ? QStringLiteral("Favorit") : safe;
}
