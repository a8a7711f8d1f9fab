// What the web screen's requests carry to the trusted applications: the user's session and user
// id, a ticket announced to the portal beforehand, and the signing requests that the window
// answers. It decides what a request to an address is entitled to, builds the bodies of the form
// posts that the screen sends itself, draws tickets and names the targets whose tickets the ticket
// pool registers; the screen holds the browser, the lock around every call and what follows a
// decision.
#pragma once

#include "trandomgen.h"
#include "trequestrecord.h"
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
        // The session that the request is decided for, which its session header names and its
        // ticket is registered for: the application's own session id when the request's host and
        // port give one, else the logon's; none after a logoff.
        QString sessionid;
        // Whether a ticket is to be drawn and registered first; without one nothing is added.
        bool drawsTicket() const { return session || ticket; }
    };
    // A form that the screen sends itself: a post to a start address with the session fields.
    struct FormPost {
        bool post = false;
        // The session whose fields the body carries.
        QString sessionid;
        // A signing request in the body of a post to an address that is also a base address.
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
    // The logon's session; a request to an application with a session of its own is decided for
    // that one (Request::sessionid), which leaves this one as it is.
    QString sessionid() const { return session; }
    // The session of the last signing request decided (request, formPost, sentFormSigns).
    QString signingSessionid() const { return signingSession; }

    TTrustedApplications& trusted() { return applications; }
    const TTrustedApplications& trusted() const { return applications; }

    // The hosts whose addresses get a ticket, blanks dropped; none by default.
    void setTicketHosts(const QStringList& hosts);
    // Whether the host of url, as the web engine contacts it (a Unicode name in its ASCII form),
    // is one of the ticket hosts: the whole name, in any letter case, in one of the forms that
    // the engine writes for a configured name (THostForms::of); nothing else in the address
    // counts.
    bool isTicketHost(const QUrl& url) const;
    // The ticket hosts in every form that isTicketHost takes.
    QStringList ticketHostForms() const { return ticketHosts; }
    // The portal server that tickets are registered with; none by default. True when it is
    // another one than before.
    bool setServer(const QString& host, int port, int mode);

    // What a document request (GET or POST) to url is entitled to and the session it is decided
    // for; nothing while no application is trusted.
    Request request(const QUrl& url, bool post);
    // The headers of a request entitled as given, with the ticket drawn for it; an empty ticket
    // (none was ready) leaves the ticket header out.
    Headers headers(const Request& request, const QString& ticket) const;
    // Whether a redirect of a request that carried what records hold may take it on to url, in
    // logon: each record is of that logon, its ticket within its life, and url is entitled to
    // what it carried and decided for the same session.
    bool redirectAllowed(const QUrl& url, const std::vector<TRequestRecord>& records,
                         int logon) const;

    // The largest form that the screen posts itself: its files together, and its text
    // URL-encoded (which crosses to the screen in one piece).
    static constexpr qint64 kLargestUpload = qint64(128) << 20;
    static constexpr qint64 kLargestText = qint64(8) << 20;

    // Whether a form sent to action with method is one that the screen posts itself: a post to a
    // start address, whose body gets the session fields. Every other form goes as the page sends
    // it (one to an address that carries a ticket is held for it like any navigation).
    bool postsForm(const QUrl& action, const QString& method) const;
    // The post to a start address as the screen sends it, with the session fields of the session
    // that action is decided for. body is the form's fields URL-encoded, parts those of a
    // multipart form ({name, value} or {name, filename, type, size}). A form with a field or part
    // of its own that names the session or the user, however encoded, and a text/plain form go as
    // the page sends them.
    FormPost formPost(const QUrl& action, const QString& method, const QString& enctype,
                      const QString& body, const QVariantList& parts);
    // Whether a form that the page posts itself to action asks for a signature.
    bool sentFormSigns(const QUrl& action, const QString& method, const QString& body);

    // The random bytes of a ticket, which shows them as hex digits.
    static constexpr int ticketBytes = 24;
    // The portal and the session that the ticket of a request decided as given is registered for.
    TTicketPool::Target ticketTarget(const Request& request) const;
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
    // The session that a request matching found is decided for.
    QString sessionFor(const TTrustedApplications::Match& found) const;

    TTrustedApplications applications;
    QString user;
    // The logon's session.
    QString session;
    QString signingSession;
    QStringList ticketHosts;
    TRandomGen random;
    QString serverHost;
    int serverPort = 0;
    int serverMode = 0;
};
