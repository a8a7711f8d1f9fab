#include "tfavourites.h"

#include "anotifier.h"
#include "tfavouritesfolder.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

int TFavourites::addFavourite(QWidget* parent, const QString& url, const QString& title) {
    QString name = title;
    if (!ANotifier::instance().askText(parent, QObject::tr("Zu Favoriten hinzufügen"),
                                       QObject::tr("Name:"), name))
        return 0;
    // A name already taken gets " (2)", " (3)", ... before ".url", the first that is free: a
    // new favourite never replaces another.
    const QDir folder(favouritesFolder());
    const QString base = safeFileName(name);
    QString path = folder.filePath(base + ".url");
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n) {
        if (n > mostNumberedNames)
            return 0;
        path = folder.filePath(base + " (" + QString::number(n) + ").url");
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write("[InternetShortcut]\r\nURL=" + encodedAddress(url) + "\r\n");
    return file.commit() ? 1 : 0;
}

QByteArray TFavourites::encodedAddress(const QString& url) {
    // Line breaks in the address would start new keys in the file.
    QString address = url;
    address.remove('\r').remove('\n');
    // ASCII only (the host in its ACE form, the rest percent-encoded), so that every reader of
    // the file gets the same address whatever text encoding it assumes.
    const QUrl parsed(address);
    if (parsed.isValid())
        return parsed.toEncoded();
    return QUrl::toPercentEncoding(address, ":/?#[]@!$&'()*+,;=%");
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
