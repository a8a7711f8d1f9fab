// The applications that the portal trusts with the session credentials, read from the
// "applications" element of its logon answer: per profile the start addresses (start/urls), the
// base addresses (basis/urls) and the application's own session id (sessionid/urls). Addresses
// are kept per host and port, a scheme's default port as if none were given; a request matches an
// entry when its path starts with the entry's path in any letter case, read both as it is sent and
// as a server that decodes it (until it no longer changes) and drops a step's ";" parameters reads
// it, and an entry listed with https never matches plain http.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QDomNode;
class QUrl;

class TTrustedApplications {
public:
    struct Match {
        bool start = false;
        bool basis = false;
        // The application session id of the request's host and port; empty when none is set.
        QString applicationSession;
    };

    // Replaces what was read before by the applications under the given element; a null node
    // leaves nothing trusted. Only absolute addresses with a host count. Always 1.
    int read(const QDomNode& applications);
    // Forgets the start and base addresses.
    void clear();
    bool isEmpty() const;
    // How url matches; only http and https addresses ever do.
    Match match(const QUrl& url) const;
    // Whether url is on the host and port of a start or base address, whatever its path.
    bool listsOrigin(const QUrl& url) const;
    // The applications' own session ids, each once.
    QStringList sessionIds() const;
    // The paths of the start and base addresses by host (and ":port" when it is given).
    QMap<QString, QStringList> startPaths() const;
    QMap<QString, QStringList> basisPaths() const;

private:
    struct Entry {
        // As listed, for the tables handed out.
        QString path;
        QString sent;
        QString read;
        bool httpsOnly = false;
    };
    // The two readings of a path that a request must both keep within an entry.
    struct Path {
        QString sent;
        // None when the path is still encoded after the rounds of decoding a server may apply.
        std::optional<QString> read;
    };
    using Table = QMap<QString, QList<Entry>>;

    static bool add(Table& table, const QString& text, QString& key);
    static QString keyOf(const QUrl& url);
    static QString pathOf(const QUrl& url);
    static Path readingsOf(const QUrl& url);
    static bool matches(const Table& table, const QString& key, const Path& path,
                        const QString& scheme);
    static QMap<QString, QStringList> paths(const Table& table);

    Table startUrls;
    Table basisUrls;
    QMap<QString, QString> applicationSessionIds;
};
