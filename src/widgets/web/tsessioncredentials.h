// What the web screen's requests carry to the trusted applications: the user's session and user
// id, a ticket announced to the portal beforehand, and the signing requests that the window
// answers. It decides what a request to an address is entitled to, builds the bodies of the form
// posts that the screen sends itself, draws tickets and names the targets whose tickets the ticket
// pool registers; the screen holds the browser, the lock around every call and what follows a
// decision.
#pragma once

#include "trandomgen.h"
#include "tticketpool.h"
#include "ttrustedapplications.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <string>
#include <vector>

class QUrl;

class TSessionCredentials {
public:
    // What a document request is entitled to.
    struct Request {
        // A signing request in the address of a base address: the window is to be asked.
        bool signing = false;
        // A post to a start address: it carries the session in its body when the screen sent it.
        bool postToStart = false;
        // The session and user id headers.
        bool session = false;
        // A ticket header.
        bool ticket = false;
        // Whether a ticket is to be drawn and registered first; without one nothing is added.
        bool drawsTicket() const { return session || ticket; }
    };
    // A form that the screen sends itself: a post with the session fields, a post to a base
    // address that carries a ticket, or a form that gets its fields in the address (get) to an
    // address that carries a ticket.
    struct FormPost {
        bool post = false;
        bool get = false;
        // A signing request in the body of a post to a base address.
        bool signing = false;
        // A form that the screen would post but that is larger than it takes: nothing goes out.
        bool tooLarge = false;
        QByteArray contentType;
        // The body around the files' data: file i goes between pieces i and i + 1, so a form
        // without files has one piece, its whole body.
        QByteArrayList pieces;
        // The size of each file, as the form gave it.
        QList<qint64> fileSizes;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The logged-on user; clearUser forgets both ids.
    void setUser(const QString& userid, const QString& sessionid);
    void clearUser();
    QString userid() const { return user; }
    QString sessionid() const { return session; }

    TTrustedApplications& trusted() { return applications; }
    const TTrustedApplications& trusted() const { return applications; }

    // The hosts whose addresses get a ticket, blanks dropped; none by default.
    void setTicketHosts(const QStringList& hosts);
    // Whether the host of url is one of the ticket hosts, the whole name, in any letter case and
    // whether a name is given in Unicode or in its ASCII ("xn--") form; nothing else in the
    // address counts.
    bool isTicketHost(const QUrl& url) const;
    // The portal server that tickets are registered with; none by default.
    void setServer(const QString& host, int port, int mode);

    // How url matches the trusted applications; a match takes over the application's session id.
    TTrustedApplications::Match match(const QUrl& url);
    // What a document request (GET or POST) to url is entitled to; nothing while no application
    // is trusted.
    Request request(const QUrl& url, bool post);
    // The headers of a request entitled as given, with the ticket drawn for it; an empty ticket
    // (none was ready) leaves the ticket header out.
    Headers headers(const Request& request, const QString& ticket) const;
    // Whether a redirect of a request that carried the given credentials may take them to url.
    bool redirectAllowed(const QUrl& url, bool carriedSession, bool carriedTicket) const;

    // The largest form that the screen posts itself: its files together, and its text
    // URL-encoded (which crosses to the screen in one piece).
    static constexpr qint64 kLargestUpload = qint64(128) << 20;
    static constexpr qint64 kLargestText = qint64(8) << 20;

    // Whether a form sent to action with method is one that the screen sends itself.
    bool postsForm(const QUrl& action, const QString& method) const;
    // The form to action as the screen sends it: a post to a start address with the session
    // fields, a post to a base address on a ticket host as it is (it waits for its ticket), a
    // form with the get method to a start or base address on a ticket host with its fields as
    // the address's query (see getFormUrl). body is the form's fields URL-encoded, parts those of
    // a multipart form ({name, value} or {name, filename, type, size}). A form with a field or
    // part of its own that names the session or the user, however encoded, goes to a start
    // address as the page sends it, and so does a post that asks a base address for a signature.
    FormPost formPost(const QUrl& action, const QString& method, const QString& enctype,
                      const QString& body, const QVariantList& parts);
    // The address a form with the get method goes to: action with the form's fields, URL-encoded,
    // as its query.
    static QUrl getFormUrl(const QUrl& action, const QByteArray& fields);
    // Whether a form that the page posts itself to action asks for a signature.
    bool sentFormSigns(const QUrl& action, const QString& method, const QString& body);

    // The random bytes of a ticket, which shows them as hex digits.
    static constexpr int ticketBytes = 24;
    // The portal and the session that the tickets of the requests are registered for now.
    TTicketPool::Target ticketTarget() const;
    // Every target whose tickets the requests may take: the logon's session first, then the
    // session ids of the trusted applications' own; none without a portal, a session or a
    // trusted application.
    std::vector<TTicketPool::Target> ticketTargets() const;
    // A fresh ticket: 48 upper-case hex digits; 1, or 0 and an empty ticket.
    int createTicket(QString& ticket);

    // The request that announces a ticket, as it goes on the wire.
    static std::string registerTicketMessage(const std::string& userid,
                                             const std::string& sessionid,
                                             const std::string& ticket);
    // A header value up to its first line break: a value must not start a header of its own.
    static QByteArray headerValue(const QString& value);
    // A URL-encoded form body with the session fields appended.
    static QByteArray urlEncodedBody(const QString& body, const QString& sessionid,
                                     const QString& userid);
    // A multipart/form-data body of parts as formPost takes them, as pieces around the files'
    // data (see FormPost).
    static QByteArrayList multipartPieces(const QVariantList& parts, const QByteArray& boundary);
    // Whether a field name, as a server might read it, is one of the session fields.
    static bool namesSessionField(const QString& name);

private:
    TTrustedApplications applications;
    QString user;
    // The session that requests carry, which a trusted application's own session id replaces,
    // and the logon's.
    QString session;
    QString logonSession;
    QStringList ticketHosts;
    TRandomGen random;
    QString serverHost;
    int serverPort = 0;
    int serverMode = 0;
};
