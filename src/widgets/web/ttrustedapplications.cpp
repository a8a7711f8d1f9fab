#include "ttrustedapplications.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

const QString kRoot = QStringLiteral("/");

// Servers behind a proxy may decode a path once more than the proxy did; none decodes it this
// often, and a path still encoded after so many rounds is trusted nowhere.
constexpr int kDecodingRounds = 8;

bool allowedOver(const QString& scheme, bool httpsOnly) {
    return !httpsOnly || scheme == QLatin1String("https");
}

// The path decoded until it no longer changes, a backslash taken for a slash; none when it still
// changes after the rounds above.
std::optional<QString> fullyDecoded(const QUrl& url) {
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    for (int round = 0;; ++round) {
        QByteArray next = QByteArray::fromPercentEncoding(path);
        if (next == path)
            break;
        if (round == kDecodingRounds)
            return std::nullopt;
        path = std::move(next);
    }
    return QString::fromUtf8(path).replace('\\', '/');
}

// Dot steps resolved as a server that drops a step's ";" parameters before it looks at the step
// reads them ("..;x" climbs), and adjacent slashes merged as many servers merge them.
QString resolvedPath(const QString& path) {
    const QStringList steps = path.split('/');
    QStringList kept;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        const qsizetype parameters = step.indexOf(';');
        const QString name = parameters < 0 ? step : step.left(parameters);
        const bool last = i == steps.size() - 1;
        if (name == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
        } else if (name != QLatin1String(".") && (!step.isEmpty() || last)) {
            kept.append(step);
            continue;
        }
        // A path that ends in a dot step names a folder.
        if (last)
            kept.append(QString());
    }
    return '/' + kept.join('/');
}

} // namespace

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
    const Path path = readingsOf(url);
    result.start = matches(startUrls, key, path, scheme);
    result.basis = matches(basisUrls, key, path, scheme);
    if (result.start || result.basis)
        result.applicationSession = applicationSessionIds.value(key);
    return result;
}

bool TTrustedApplications::listsOrigin(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https")
        return false;
    const QString key = keyOf(url);
    for (const Table* table : {&startUrls, &basisUrls}) {
        const auto it = table->find(key);
        if (it != table->end() && std::any_of(it->begin(), it->end(), [&](const Entry& entry) {
                return allowedOver(scheme, entry.httpsOnly);
            }))
            return true;
    }
    return false;
}

QStringList TTrustedApplications::sessionIds() const {
    QStringList ids;
    for (const QString& id : applicationSessionIds)
        if (!id.isEmpty() && !ids.contains(id))
            ids.append(id);
    return ids;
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
    const Path readings = readingsOf(url);
    if (!readings.read)
        return false;
    key = keyOf(url);
    table[key].append(
        Entry{pathOf(url), readings.sent, *readings.read, url.scheme().toLower() == "https"});
    return true;
}

// The engine drops a scheme's default port from the addresses it requests.
QString TTrustedApplications::keyOf(const QUrl& url) {
    QString key = url.host();
    const int port = url.port();
    const QString scheme = url.scheme().toLower();
    const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    if (port != -1 && !defaultPort)
        key += ':' + QString::number(port);
    return key;
}

QString TTrustedApplications::pathOf(const QUrl& url) {
    QString path = url.adjusted(QUrl::NormalizePathSegments).path();
    return path.isEmpty() ? kRoot : path;
}

// As sent, an encoded slash is part of a step's name; a server that decodes the path first takes
// it, and an encoded backslash, for a step of its own, so "..%2F" may climb out of an
// application, and so may "..%252F" where the path is decoded twice. A request keeps within an
// entry only when it does so in both readings.
TTrustedApplications::Path TTrustedApplications::readingsOf(const QUrl& url) {
    QStringList steps =
        url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded).split('/');
    for (QString& step : steps)
        step = QUrl::fromPercentEncoding(step.toLatin1())
                   .replace('%', QLatin1String("%25"))
                   .replace('/', QLatin1String("%2F"));
    const std::optional<QString> decoded = fullyDecoded(url);
    Path path{steps.join('/'), decoded ? std::optional(resolvedPath(*decoded)) : std::nullopt};
    if (path.sent.isEmpty())
        path.sent = kRoot;
    return path;
}

bool TTrustedApplications::matches(const Table& table, const QString& key, const Path& path,
                                   const QString& scheme) {
    const auto it = table.find(key);
    if (it == table.end())
        return false;
    // An application listed with TLS never gets its credentials over plain http.
    return std::any_of(it->begin(), it->end(), [&](const Entry& entry) {
        return path.sent.startsWith(entry.sent, Qt::CaseInsensitive) && path.read &&
               path.read->startsWith(entry.read, Qt::CaseInsensitive) &&
               allowedOver(scheme, entry.httpsOnly);
    });
}

QMap<QString, QStringList> TTrustedApplications::paths(const Table& table) {
    QMap<QString, QStringList> out;
    for (auto it = table.begin(); it != table.end(); ++it)
        for (const Entry& entry : it.value())
            out[it.key()].append(entry.path);
    return out;
}
