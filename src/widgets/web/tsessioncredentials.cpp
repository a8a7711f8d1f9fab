/*
 * Decides which session, user and ticket a request or form may carry, from what the trusted
 * applications' match() says of its address. request() makes the decision and headers() turns it
 * into header lines; redirectAllowed() checks the records of earlier requests against a new
 * address by the same session rule. Forms posted to a start address are rebuilt by formPost() with
 * the session fields in the body. The user, server and ticket hosts have to be set first, since
 * these decisions and the ticket pool's targets are read from them. Requests that ask for a
 * signature also leave their session in signingSession.
 */
#include "tsessioncredentials.h"

#include "pxtoolbox.h"
#include "thostforms.h"
#include "thttpanalyzer.h"

#include <QRandomGenerator>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace {

bool isPost(const QString& method) {
    return method.compare(QLatin1String("post"), Qt::CaseInsensitive) == 0;
}

bool asksForSignature(const QString& text) {
    return text.contains(QLatin1String("guirequest=1"), Qt::CaseInsensitive);
}

// A name or file name in a part's header: quotes and line breaks escaped as browsers do.
QByteArray partName(const QString& name) {
    // A raw quote would end the quoted name and a raw line break would start a new header line, so
    // a name a"b is written as a%22b.
    QByteArray bytes = name.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return bytes;
}

// Whether the form has a field of its own that names the session or the user: in its
// URL-encoded fields or among its parts.
bool hasSessionField(const QString& body, const QVariantList& parts) {
    for (const QString& field : body.split(QLatin1Char('&'))) {
        // A plus sign stands for a blank in URL-encoded fields, so "+pxuserid=x" is recognised too
        // once namesSessionField() trims the name.
        QString name = field.section(QLatin1Char('='), 0, 0);
        if (TSessionCredentials::namesSessionField(
                name.replace(QLatin1Char('+'), QLatin1Char(' '))))
            return true;
    }
    return std::any_of(parts.begin(), parts.end(), [](const QVariant& part) {
        return TSessionCredentials::namesSessionField(
            part.toMap().value(QStringLiteral("name")).toString());
    });
}

} // namespace

void TSessionCredentials::setUser(const QString& userid, const QString& sessionid) {
    user = userid;
    session = sessionid;
    // A signing session noted for the user before must not outlast the change of logon.
    signingSession.clear();
}

void TSessionCredentials::clearUser() {
    user.clear();
    session.clear();
    signingSession.clear();
}

void TSessionCredentials::setTicketHosts(const QStringList& hosts) {
    ticketHosts.clear();
    // Blank entries are skipped, and two configured names that share a form leave it in the list
    // once.
    for (const QString& host : hosts)
        if (!host.trimmed().isEmpty())
            for (const QString& form : THostForms::of(host.trimmed()))
                if (!ticketHosts.contains(form))
                    ticketHosts.append(form);
}

bool TSessionCredentials::isTicketHost(const QUrl& url) const {
    // The engine's addresses name their host in its ASCII form already; a Unicode host of an
    // address built otherwise is taken as the screen's loads write it.
    const QString host = url.host(QUrl::FullyEncoded);
    // The whole host has to match: an entry "portal.example" does not cover "a.portal.example".
    return !host.isEmpty() && ticketHosts.contains(host);
}

bool TSessionCredentials::setServer(const QString& host, int port, int mode) {
    // Compared before the members are overwritten, so the result tells whether the host, port or
    // mode differs from the last call.
    const bool other = host != serverHost || port != serverPort || mode != serverMode;
    serverHost = host;
    serverPort = port;
    serverMode = mode;
    return other;
}

QString TSessionCredentials::sessionFor(const TTrustedApplications::Match& found) const {
    // Nobody's session once the user has logged off, not even an application's.
    if (session.isEmpty() || found.applicationSession.isEmpty())
        return session;
    return found.applicationSession;
}

// A start address that is not posted to gets the session headers, and a ticket if its host takes
// one. A post to a start address only sets postToStart, since its credentials belong in the body.
// An address that matches the basis but is no start gets at most a ticket, and not even that when
// it asks for a signature.
TSessionCredentials::Request TSessionCredentials::request(const QUrl& url, bool post) {
    Request request;
    if (applications.isEmpty())
        return request;
    const TTrustedApplications::Match found = applications.match(url);
    request.sessionid = sessionFor(found);
    // In a post the request is in the body (sentFormSigns, formPost), never in the address.
    request.signing = !post && found.basis && asksForSignature(url.toString());
    request.postToStart = found.start && post;
    if (found.start && !post) {
        request.session = true;
        request.ticket = isTicketHost(url);
    } else if (!request.signing && found.basis && !found.start) {
        request.ticket = isTicketHost(url);
    }
    // Noted here because the signature is asked for by this request, whose application may have a
    // session other than the user's.
    if (request.signing)
        signingSession = request.sessionid;
    return request;
}

TSessionCredentials::Headers TSessionCredentials::headers(const Request& request,
                                                          const QString& ticket) const {
    Headers result;
    if (request.session) {
        result.append({"X-Veskor-Sessionid", headerValue(request.sessionid)});
        result.append({"X-Veskor-Userid", headerValue(user)});
    }
    // Without a ticket the header is left out rather than sent empty; the session headers do not
    // depend on it.
    if (request.ticket && !ticket.isEmpty())
        result.append({"X-Veskor-Ticket", headerValue(ticket)});
    return result;
}

// Each record has to pass on its own, so one frame's unsuitable credentials refuse the redirect
// for the whole list. A record with a ticket for session A is refused at an application whose
// session is B, even when the host takes tickets. An empty list passes, as nothing was carried.
bool TSessionCredentials::redirectAllowed(const QUrl& url,
                                          const std::vector<TRequestRecord>& records,
                                          int logon) const {
    const TTrustedApplications::Match found = applications.match(url);
    const QString sessionid = sessionFor(found);
    // A ticket needs both a trusted address and a ticket host; the session headers need a start
    // address, which is the narrower rule that request() applies as well.
    const bool ticketHost = (found.start || found.basis) && isTicketHost(url);
    return std::all_of(records.begin(), records.end(), [&](const TRequestRecord& record) {
        if (!record.carries())
            return true;
        // Credentials decided for another session than the new address's would reach an
        // application in the name of another one; those of a logon that has ended, or a ticket
        // the portal may have forgotten, reach nobody.
        return record.stillValid(logon) && record.sessionid == sessionid &&
               (!record.session || found.start) && (!record.ticket || ticketHost);
    });
}

bool TSessionCredentials::postsForm(const QUrl& action, const QString& method) const {
    return !applications.isEmpty() && isPost(method) && applications.match(action).start;
}

TSessionCredentials::FormPost
TSessionCredentials::formPost(const QUrl& action, const QString& method, const QString& enctype,
                              const QString& body, const QVariantList& parts) {
    FormPost result;
    if (!postsForm(action, method))
        return result;
    const bool multipart =
        enctype.compare(QLatin1String("multipart/form-data"), Qt::CaseInsensitive) == 0;
    // A text/plain form goes out as the page sends it: its encoding cannot be told apart from
    // its values.
    if (!multipart && enctype.compare(QLatin1String("application/x-www-form-urlencoded"),
                                      Qt::CaseInsensitive) != 0)
        return result;
    // A form that already names a session or user is left as it is; adding the screen's fields
    // would give the body two values for one name.
    if (hasSessionField(body, parts))
        return result;
    // Decided on the final target, which the screen's request keeps.
    const TTrustedApplications::Match found = applications.match(action);
    const QString sessionid = sessionFor(found);
    // The session fields that the screen adds are no files: the page's files are all of them.
    qint64 files = 0;
    for (const QVariant& entry : parts) {
        const QVariantMap part = entry.toMap();
        if (multipart && part.contains(QLatin1String("filename"))) {
            // A negative size counts as 0, so that it cannot lower the sum checked against the
            // limit; a missing size reads as 0 too. The order is that of the page's file parts,
            // which the pieces below follow.
            result.fileSizes.append(
                std::max<qint64>(0, part.value(QStringLiteral("size")).toLongLong()));
            files += result.fileSizes.last();
        }
    }
    // Files and text have limits of their own. The sizes are cleared, so a refused form describes
    // no upload.
    if (files > kLargestUpload || body.size() > kLargestText) {
        result.fileSizes.clear();
        result.tooLarge = true;
        return result;
    }
    result.post = true;
    result.sessionid = sessionid;
    result.signing = found.basis && asksForSignature(body);
    if (result.signing)
        signingSession = sessionid;
    if (multipart) {
        QVariantList all = parts;
        // Added to a copy behind the page's parts. They have no file name, so they create no
        // further piece and fileSizes still fits the pieces.
        all.append(QVariantMap{{"name", "pxsessionid"}, {"value", sessionid}});
        all.append(QVariantMap{{"name", "pxuserid"}, {"value", user}});
        // A random boundary makes it very unlikely that a file or value contains the separator
        // line and cuts the body short.
        const QByteArray boundary =
            "----WebdeskFormBoundary" +
            QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        result.pieces = multipartPieces(all, boundary);
        result.contentType = "multipart/form-data; boundary=" + boundary;
    } else {
        result.pieces = {urlEncodedBody(body, sessionid, user)};
        result.contentType = "application/x-www-form-urlencoded";
    }
    return result;
}

// For a post whose body is already settled: nothing is added, only the signing session is noted.
// It goes by the basis match, so it also covers addresses that formPost() does not handle because
// they are no start.
bool TSessionCredentials::sentFormSigns(const QUrl& action, const QString& method,
                                        const QString& body) {
    if (!isPost(method) || applications.isEmpty())
        return false;
    const TTrustedApplications::Match found = applications.match(action);
    if (!found.basis || !asksForSignature(body))
        return false;
    signingSession = sessionFor(found);
    return true;
}

// Built from the request's session, not the user's, so that a ticket is registered for the same
// session the request was decided for.
TTicketPool::Target TSessionCredentials::ticketTarget(const Request& request) const {
    return {qstringToString(serverHost), serverPort, serverMode, qstringToString(user),
            qstringToString(request.sessionid)};
}

std::vector<TTicketPool::Target> TSessionCredentials::ticketTargets() const {
    std::vector<TTicketPool::Target> targets;
    // Without a server, a logged-on session or an application there is nothing to register for, so
    // the list is empty.
    if (serverHost.isEmpty() || session.isEmpty() || applications.isEmpty())
        return targets;
    const auto target = [&](const QString& sessionid) {
        return TTicketPool::Target{qstringToString(serverHost), serverPort, serverMode,
                                   qstringToString(user), qstringToString(sessionid)};
    };
    targets.push_back(target(session));
    // The user's own session is in the list already; an application that shares it adds no second
    // target.
    for (const QString& sessionid : applications.sessionIds())
        if (sessionid != session)
            targets.push_back(target(sessionid));
    return targets;
}

int TSessionCredentials::createTicket(QString& ticket) {
    std::string buffer;
    const int result = random.getRandom(buffer, ticketBytes);
    // Assigned whatever getRandom() returned, so the caller has to look at the result before using
    // the ticket.
    ticket = stringToQString(buffer);
    return result;
}

std::string TSessionCredentials::registerTicketMessage(const std::string& userid,
                                                       const std::string& sessionid,
                                                       const std::string& ticket) {
    // The values are escaped, so a '<' or '&' in a user id cannot change the structure of the
    // document. The length is taken from the finished body, after escaping, because escaping makes
    // it longer.
    const std::string body =
        "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response><userid>" +
        escapeXml(userid) + "</userid><sessionid>" + escapeXml(sessionid) + "</sessionid><ticket>" +
        escapeXml(ticket) + "</ticket></response>";
    THTTPAnalyzer analyzer;
    THTTPAnalyzer::HeaderMap headers{{"Content-type", "text/xml"},
                                     {"Content-length", std::to_string(body.size())}};
    std::string message;
    analyzer.makeHTTP("POST registerticket HTTP/1.0", headers, body, message, 0);
    return message;
}

// Cuts the value at its first line break, so it cannot add header lines of its own: "ab\r\nX: 1"
// becomes "ab".
QByteArray TSessionCredentials::headerValue(const QString& value) {
    QByteArray bytes = value.toLatin1();
    int end = bytes.indexOf('\r');
    int lf = bytes.indexOf('\n');
    // Takes the earlier of the two positions; with no '\r', end becomes that of '\n', which is -1
    // when there is none either, and the value stays whole.
    if (end < 0 || (lf >= 0 && lf < end))
        end = lf;
    return end < 0 ? bytes : bytes.left(end);
}

// Body "a=1" with session "s 1" and user "u" gives "a=1&pxsessionid=s%201&pxuserid=u"; an empty
// body gets no leading '&'.
QByteArray TSessionCredentials::urlEncodedBody(const QString& body, const QString& sessionid,
                                               const QString& userid) {
    QByteArray data = body.toUtf8();
    if (!data.isEmpty())
        data += '&';
    data += "pxsessionid=" + QUrl::toPercentEncoding(sessionid) +
            "&pxuserid=" + QUrl::toPercentEncoding(userid);
    return data;
}

// Returns the text around the files, not the files themselves: n files give n + 1 pieces, and the
// content of file i belongs between piece i and the next. One text field and one file give two
// pieces, the first ending with the blank line after the file's headers, the second starting with
// the line break that ends its content.
QByteArrayList TSessionCredentials::multipartPieces(const QVariantList& parts,
                                                    const QByteArray& boundary) {
    QByteArrayList pieces{QByteArray()};
    for (const QVariant& entry : parts) {
        const QVariantMap part = entry.toMap();
        // Fetched anew for each part, since appending a piece may move the list's elements; the
        // reference is not used after the append below.
        QByteArray& body = pieces.last();
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                partName(part.value("name").toString()) + '"';
        if (part.contains("filename")) {
            // The type comes from the page, so it is cut at a line break like a header's value.
            QByteArray type = headerValue(part.value("type").toString());
            if (type.isEmpty())
                type = "application/octet-stream";
            body += "; filename=\"" + partName(part.value("filename").toString()) +
                    "\"\r\nContent-Type: " + type + "\r\n\r\n";
            pieces.append("\r\n");
        } else {
            body += "\r\n\r\n" + part.value("value").toString().toUtf8() + "\r\n";
        }
    }
    // Closes the body in the last piece, behind the last file or field; with no parts at all the
    // result is this line alone.
    pieces.last() += "--" + boundary + "--\r\n";
    return pieces;
}

bool TSessionCredentials::namesSessionField(const QString& name) {
    // Percent-encoding undone until nothing changes, since a server may decode a name more than
    // once; an array suffix ("pxuserid[]") and blanks around the name ignored, letter case too.
    QString decoded = name;
    // "px%2575serid" becomes "px%75serid", then "pxuserid", and the third round changes nothing
    // and stops. The bound keeps a deeply nested name from costing more than eight passes.
    for (int round = 0; round < 8; ++round) {
        const QString next = QUrl::fromPercentEncoding(decoded.toUtf8());
        if (next == decoded)
            break;
        decoded = next;
    }
    // Cut after the decoding, so that an encoded suffix such as "%5B%5D" is removed as well.
    decoded = decoded.section(QLatin1Char('['), 0, 0).trimmed();
    return decoded.compare(QLatin1String("pxsessionid"), Qt::CaseInsensitive) == 0 ||
           decoded.compare(QLatin1String("pxuserid"), Qt::CaseInsensitive) == 0;
}
