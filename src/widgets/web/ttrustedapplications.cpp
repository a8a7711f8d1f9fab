#include "ttrustedapplications.h"

#include "thostforms.h"

#include <QDomElement>
#include <QDomNodeList>
#include <QUrl>
#include <QVariantMap>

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

int defaultPortOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") ? 80 : scheme == QLatin1String("https") ? 443 : -1;
}

// The port that a request to url reaches: the one it names, else its scheme's default.
int portOf(const QUrl& url) {
    return url.port(defaultPortOf(url));
}

// The port as an address is shown: none for its scheme's default, which the engine drops from the
// addresses it requests.
int shownPortOf(const QUrl& url) {
    const int port = portOf(url);
    return port == defaultPortOf(url) ? -1 : port;
}

// The host of an absolute address as its text writes it, before Qt maps it: what follows the
// "//", up to the path, query or fragment, without the user and the port (an IPv6 address in its
// brackets).
QString writtenHost(const QString& text) {
    const qsizetype slashes = text.indexOf(QLatin1String("//"));
    if (slashes < 0)
        return {};
    QString authority = text.mid(slashes + 2);
    const auto end = std::find_if(authority.begin(), authority.end(),
                                  [](QChar c) { return c == '/' || c == '?' || c == '#'; });
    authority.truncate(end - authority.begin());
    QString host = authority.mid(authority.lastIndexOf('@') + 1);
    if (host.startsWith('['))
        return host.left(host.indexOf(']') + 1);
    const qsizetype colon = host.lastIndexOf(':');
    return colon < 0 ? host : host.left(colon);
}

} // namespace

int TTrustedApplications::read(const QDomNode& applications) {
    startUrls.clear();
    basisUrls.clear();
    applicationSessionIds.clear();
    otherFormSessionIds.clear();
    const QDomElement root = applications.toElement();
    if (root.isNull())
        return 1;
    const QDomNodeList profiles = root.elementsByTagName(QStringLiteral("profile"));
    for (int p = 0; p < profiles.count(); ++p) {
        const QDomNodeList urls = profiles.item(p)
                                      .firstChildElement(QStringLiteral("start"))
                                      .elementsByTagName(QStringLiteral("urls"));
        for (int u = 0; u < urls.count(); ++u) {
            QList<Key> keys;
            add(startUrls, urls.item(u).toElement().text(), keys);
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
            QList<Key> keys;
            if (!add(basisUrls, urls.item(u).toElement().text(), keys))
                continue;
            applicationSessionIds[keys.first()] = applicationSession;
            for (qsizetype k = 1; k < keys.size(); ++k)
                otherFormSessionIds[keys[k]] = applicationSession;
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
    const Key key = keyOf(url);
    const Path path = readingsOf(url);
    result.start = matches(startUrls, key, path, scheme);
    result.basis = matches(basisUrls, key, path, scheme);
    if (result.start || result.basis) {
        // A base address that names the host as the request writes it comes before one whose
        // name the engine writes so only when a page gives it.
        const auto listed = applicationSessionIds.find(key);
        result.applicationSession =
            listed != applicationSessionIds.end() ? *listed : otherFormSessionIds.value(key);
    }
    return result;
}

bool TTrustedApplications::listsOrigin(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https")
        return false;
    const Key key = keyOf(url);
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
    for (const QMap<Key, QString>* table : {&applicationSessionIds, &otherFormSessionIds})
        for (const QString& id : *table)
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

QVariantList TTrustedApplications::startPrefixes() const {
    QVariantList prefixes;
    for (auto it = startUrls.begin(); it != startUrls.end(); ++it)
        for (const Entry& entry : it.value())
            prefixes.append(QVariantMap{{QStringLiteral("scheme"), std::get<0>(it.key())},
                                        {QStringLiteral("host"), std::get<1>(it.key())},
                                        {QStringLiteral("port"), std::get<2>(it.key())},
                                        {QStringLiteral("path"), entry.sent}});
    return prefixes;
}

bool TTrustedApplications::add(Table& table, const QString& text, QList<Key>& keys) {
    // Qt takes almost any text as a valid address: only absolute ones name an application.
    const QString trimmed = text.trimmed();
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    const Path readings = readingsOf(url);
    if (!readings.read)
        return false;
    keys = keysOf(trimmed, url);
    const QString origin = originOf(url);
    const QString path = pathOf(url);
    const bool httpsOnly = url.scheme().toLower() == "https";
    for (qsizetype k = 0; k < keys.size(); ++k)
        table[keys[k]].append(
            Entry{origin, k == 0, path, readings.sent, *readings.read, httpsOnly});
    return true;
}

TTrustedApplications::Key TTrustedApplications::keyOf(const QUrl& url) {
    // The engine's addresses name their host in its ASCII form already.
    QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        host = url.host();
    return {url.scheme().toLower(), host, portOf(url)};
}

// The forms of the host as the text writes it (a Unicode name may be shown in its ASCII form by
// Qt, and an ASCII one in Unicode), when the first of them is the one that Qt reads from the
// address too; otherwise just that one.
QList<TTrustedApplications::Key> TTrustedApplications::keysOf(const QString& text,
                                                              const QUrl& url) {
    const Key key = keyOf(url);
    QList<Key> keys{key};
    const QStringList forms = THostForms::of(writtenHost(text));
    if (!forms.isEmpty() && forms.first() == std::get<1>(key))
        for (qsizetype f = 1; f < forms.size(); ++f)
            keys.append({std::get<0>(key), forms[f], std::get<2>(key)});
    return keys;
}

QString TTrustedApplications::originOf(const QUrl& url) {
    QString origin = url.host();
    // An IPv6 address keeps its brackets, so that its last group is not read as the port.
    if (origin.contains(':'))
        origin = '[' + origin + ']';
    const int port = shownPortOf(url);
    if (port != -1)
        origin += ':' + QString::number(port);
    return origin;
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

bool TTrustedApplications::matches(const Table& table, const Key& key, const Path& path,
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
            if (entry.listed)
                out[entry.origin].append(entry.path);
    return out;
}
