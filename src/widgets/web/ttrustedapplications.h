// The applications that the portal trusts with the session credentials, read from the
// "applications" element of its logon answer: per profile the start addresses (start/urls), the
// base addresses (basis/urls) and the application's own session id (sessionid/urls). Addresses
// are kept per host and port, the two apart (an IPv6 address's last group is never a port), a
// scheme's default port as if none were given; a host counts in each form that the engine writes
// for it (THostForms::of: a name written in Unicode also in its transitional form). A request
// matches an entry when its path starts with the entry's path in any letter case, read both as it
// is sent and as a server that decodes it (until it no longer changes) and drops a step's ";"
// parameters reads it, and an entry listed with https never matches plain http.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <tuple>
#include <utility>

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
    // The paths of the start and base addresses by host (and ":port" when it is given), the host
    // as the address names it, an IPv6 address in brackets ("[2001:db8::1]:8081").
    QMap<QString, QStringList> startPaths() const;
    QMap<QString, QStringList> basisPaths() const;
    // Every start address under each form of its host, for a quick test of a form's target
    // without a call: {scheme, host, port, path}, the host as the engine writes it (an IPv6
    // address without brackets), the port the one it reaches and the path as it is sent (each
    // step decoded, "%" and "/" in it encoded again). A target on none of these, or whose path
    // as sent does not start with one's in any letter case, is no start address (match()).
    QVariantList startPrefixes() const;

private:
    // An application: the scheme, the host as the engine writes it in the addresses it requests
    // (a name in its ASCII form, in lower case; an address in its canonical form, without
    // brackets) and the port it reaches, the scheme's default when none is named. So
    // http://host and https://host are two applications, and http://host:80 is http://host.
    // Never joined into one text, where an IPv6 address's last group and a port would look alike.
    using Key = std::tuple<QString, QString, int>;
    struct Entry {
        // As listed, for the tables handed out: the host and port, and the path.
        QString origin;
        // Whether the entry is kept under the form of its host that the address itself names;
        // the other forms of a Unicode name only lead to it.
        bool listed = false;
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
    using Table = QMap<Key, QList<Entry>>;

    // Adds the address in text under each form of its host; keys gets them, the listed form
    // first.
    static bool add(Table& table, const QString& text, QList<Key>& keys);
    // The key of a request's address: its host as written in it.
    static Key keyOf(const QUrl& url);
    // The keys of a listed address: its host in each form that the engine writes for it.
    static QList<Key> keysOf(const QString& text, const QUrl& url);
    // The host and port as the tables handed out show them.
    static QString originOf(const QUrl& url);
    static QString pathOf(const QUrl& url);
    static Path readingsOf(const QUrl& url);
    static bool matches(const Table& table, const Key& key, const Path& path,
                        const QString& scheme);
    static QMap<QString, QStringList> paths(const Table& table);

    Table startUrls;
    Table basisUrls;
    // The session ids by the host and port that a base address names, and by the other forms of
    // its host; the former comes first.
    QMap<Key, QString> applicationSessionIds;
    QMap<Key, QString> otherFormSessionIds;
};
