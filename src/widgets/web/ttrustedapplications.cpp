#include "ttrustedapplications.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QUrl>

#include <algorithm>

int TTrustedApplications::read(const QDomNode& applications) {
    startUrls.clear();
    basisUrls.clear();
    applicationSessionIds.clear();
    const QDomElement root = applications.toElement();
    if (root.isNull())
        return 1;
    const QDomNodeList profiles = root.elementsByTagName(QStringLiteral("profile"));
    for (int p = 0; p < profiles.count(); ++p) {
        const QDomNodeList urls = profiles.item(p)
                                      .firstChildElement(QStringLiteral("start"))
                                      .elementsByTagName(QStringLiteral("urls"));
        for (int u = 0; u < urls.count(); ++u) {
            QString key;
            add(startUrls, urls.item(u).toElement().text(), key);
        }
    }
    for (int p = 0; p < profiles.count(); ++p) {
        const QDomElement profileElement = profiles.item(p).toElement();
        const QDomNodeList urls = profileElement.firstChildElement(QStringLiteral("basis"))
                                      .elementsByTagName(QStringLiteral("urls"));
        const QString applicationSession =
            profileElement.firstChildElement(QStringLiteral("sessionid"))
                .elementsByTagName(QStringLiteral("urls"))
                .item(0)
                .toElement()
                .text();
        for (int u = 0; u < urls.count(); ++u) {
            QString key;
            if (add(basisUrls, urls.item(u).toElement().text(), key))
                applicationSessionIds[key] = applicationSession;
        }
    }
    return 1;
}

void TTrustedApplications::clear() {
    startUrls.clear();
    basisUrls.clear();
}

bool TTrustedApplications::isEmpty() const {
    return startUrls.isEmpty() && basisUrls.isEmpty();
}

TTrustedApplications::Match TTrustedApplications::match(const QUrl& url) const {
    Match result;
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https")
        return result;
    const QString key = keyOf(url);
    const QString path = pathOf(url);
    result.start = matches(startUrls, key, path, scheme);
    result.basis = matches(basisUrls, key, path, scheme);
    if (result.start || result.basis)
        result.applicationSession = applicationSessionIds.value(key);
    return result;
}

QMap<QString, QStringList> TTrustedApplications::startPaths() const {
    return paths(startUrls);
}

QMap<QString, QStringList> TTrustedApplications::basisPaths() const {
    return paths(basisUrls);
}

bool TTrustedApplications::add(Table& table, const QString& text, QString& key) {
    // Qt takes almost any text as a valid address: only absolute ones name an application.
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    key = keyOf(url);
    table[key].append(Entry{pathOf(url), url.scheme().toLower() == "https"});
    return true;
}

QString TTrustedApplications::keyOf(const QUrl& url) {
    QString key = url.host();
    if (url.port() != -1)
        key += ':' + QString::number(url.port());
    return key;
}

QString TTrustedApplications::pathOf(const QUrl& url) {
    QString path = url.adjusted(QUrl::NormalizePathSegments).path();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

bool TTrustedApplications::matches(const Table& table, const QString& key, const QString& path,
                                   const QString& scheme) {
    const auto it = table.find(key);
    if (it == table.end())
        return false;
    // An application listed with TLS never gets its credentials over plain http.
    return std::any_of(it->begin(), it->end(), [&](const Entry& entry) {
        return path.startsWith(entry.path, Qt::CaseInsensitive) &&
               (!entry.httpsOnly || scheme == "https");
    });
}

QMap<QString, QStringList> TTrustedApplications::paths(const Table& table) {
    QMap<QString, QStringList> out;
    for (auto it = table.begin(); it != table.end(); ++it)
        for (const Entry& entry : it.value())
            out[it.key()].append(entry.path);
    return out;
}
