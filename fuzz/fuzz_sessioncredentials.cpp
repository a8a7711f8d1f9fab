// Feeds the web screen's credentials a list of trusted applications, ticket hosts, the user's
// ids and a request of a page (address, method, form fields and one multipart part), as the
// portal, the configuration and the pages hand them over. No header value breaks its line, no
// part of a form body gains a header line, a request is entitled only to what its address
// allows and may always be redirected to itself, and the ticket registration carries each value
// once.
//
// Input: fields separated by 0x1f: applications document, ticket hosts (comma-separated),
// user id, session id, address, method, enctype, URL-encoded body, part name, part file name,
// part type, part data. Missing fields are empty.
#include "pxtoolbox.h"
#include "tsessioncredentials.h"

#include <QDomDocument>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool asciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool asciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The host of an address read from its text alone: after "scheme://" and any user info, up to
// the port, the path, the query or the fragment. Only a plain host name is given (letters,
// digits, hyphens and dots, its last label beginning with a letter, so no address in any of its
// forms): anything else may be read otherwise by a URL parser, and gives nothing.
std::optional<std::string> plainHost(const QByteArray& address) {
    qsizetype at = 0;
    if (address.isEmpty() || !asciiLetter(address[0]))
        return std::nullopt;
    while (at < address.size() && (asciiLetter(address[at]) || asciiDigit(address[at]) ||
                                   address[at] == '+' || address[at] == '-' || address[at] == '.'))
        ++at;
    if (address.mid(at, 3) != "://")
        return std::nullopt;
    at += 3;
    qsizetype end = at;
    while (end < address.size() && !QByteArray("/?#").contains(address[end]))
        ++end;
    QByteArray host = address.mid(at, end - at);
    host = host.mid(host.lastIndexOf('@') + 1);
    if (const qsizetype colon = host.indexOf(':'); colon >= 0) {
        const QByteArray port = host.mid(colon + 1);
        if (!std::all_of(port.begin(), port.end(), asciiDigit))
            return std::nullopt;
        host.truncate(colon);
    }
    if (host.isEmpty() || !std::all_of(host.begin(), host.end(), [](char c) {
            return asciiLetter(c) || asciiDigit(c) || c == '-' || c == '.';
        }))
        return std::nullopt;
    const QByteArray last = host.mid(host.lastIndexOf('.') + 1);
    if (last.isEmpty() || !asciiLetter(last.front()))
        return std::nullopt;
    return host.toLower().toStdString();
}

// Whether ticket hosts are given as plain ASCII names: a Unicode name, or one in "xn--" labels,
// has forms that only a name conversion tells apart.
bool plainNames(const QByteArray& hosts) {
    return !hosts.toLower().contains("xn--") && std::all_of(hosts.begin(), hosts.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    });
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> fields = input.split('\x1f');
    while (fields.size() < 12)
        fields.append(QByteArray());
    const auto text = [&](int i) { return QString::fromUtf8(fields[i]); };

    TSessionCredentials credentials;
    QDomDocument document;
    if (document.setContent(text(0)))
        credentials.trusted().read(document.documentElement());
    credentials.setTicketHosts(text(1).split(QLatin1Char(',')));
    credentials.setUser(text(2), text(3));

    const QUrl url(text(4));
    const QList<QByteArray> ticketHosts = fields[1].split(',');
    for (const bool post : {false, true}) {
        const TTrustedApplications::Match match = credentials.trusted().match(url);
        const TSessionCredentials::Request request = credentials.request(url, post);
        if (request.session && !match.start)
            fault("session headers for an address that is no start address");
        if (request.ticket && !match.start && !match.basis)
            fault("a ticket for an untrusted address");
        const std::optional<std::string> host = plainHost(fields[4]);
        if (request.ticket && host && plainNames(fields[1]) &&
            std::none_of(ticketHosts.begin(), ticketHosts.end(), [&](const QByteArray& h) {
                return h.trimmed().toLower().toStdString() == *host;
            }))
            fault("a ticket for an address whose host is none of the ticket hosts");
        if ((request.signing && post) || (request.postToStart && !post))
            fault("a request entitled as one of the other method");
        const TRequestRecord carried{1, request.sessionid, request.session, request.ticket,
                                     QDeadlineTimer(QDeadlineTimer::Forever)};
        if (!credentials.redirectAllowed(url, {carried}, 1))
            fault("a redirect refused the credentials that its address is entitled to");
        for (const auto& header : credentials.headers(request, text(3)))
            if (header.second.contains('\r') || header.second.contains('\n'))
                fault("a header value that breaks its line");
    }
    if (!credentials.redirectAllowed(url, {}, 1))
        fault("a redirect refused that carries nothing");
    if (credentials.sessionid() != text(3))
        fault("a request changed the logon's session");

    const QString method = text(5);
    const QString body = text(7);
    const QVariantList parts{QVariantMap{{"name", text(8)},
                                         {"filename", text(9)},
                                         {"type", text(10)},
                                         {"size", fields[11].size()}},
                             QVariantMap{{"name", text(8)}, {"value", text(10)}}};
    const bool posts = credentials.postsForm(url, method);
    const TSessionCredentials::FormPost post =
        credentials.formPost(url, method, text(6), body, parts);
    if (post.post && !posts)
        fault("a form posted that the screen does not take");
    if (post.post && post.pieces.size() != post.fileSizes.size() + 1)
        fault("a form body whose pieces do not frame its files");
    if (post.post && post.contentType.startsWith("application/x-www-form-urlencoded") &&
        !post.pieces.first().startsWith(body.toUtf8()))
        fault("a form body that lost the page's fields");
    // Only a form to a start address is the screen's, and it gets the session.
    const bool toStart = credentials.trusted().match(url).start;
    if (post.post && !toStart)
        fault("a form posted that goes to no start address");
    if (post.post && !post.pieces.join().contains("pxsessionid"))
        fault("a form posted without the session");

    // Every part's header: the boundary line, the disposition and for a file its type; then the
    // part's bytes as they were given.
    const QByteArray boundary = "b";
    // The file's bytes go between the pieces, as the screen puts them when they arrive.
    const QByteArrayList pieces = TSessionCredentials::multipartPieces(parts, boundary);
    if (pieces.size() != 2)
        fault("a multipart body whose pieces do not frame its one file");
    const QByteArray multipart = pieces.first() + fields[11] + pieces.last();
    qsizetype at = 0;
    const struct {
        QByteArray content;
        int lines;
    } written[] = {{fields[11], 3}, {text(10).toUtf8(), 2}};
    for (const auto& [content, lines] : written) {
        if (!multipart.mid(at).startsWith("--" + boundary + "\r\n"))
            fault("a part that does not start with the boundary");
        const qsizetype end = multipart.indexOf("\r\n\r\n", at);
        if (end < 0)
            fault("a part without its header's end");
        const QByteArray header = multipart.mid(at, end - at);
        if (header.count("\r\n") != lines - 1 || header.count('\n') != lines - 1 ||
            header.count('\r') != lines - 1)
            fault("a part's header with a line of its own");
        if (multipart.mid(end + 4, content.size()) != content)
            fault("a part whose bytes changed");
        at = end + 4 + content.size();
        if (multipart.mid(at, 2) != "\r\n")
            fault("a part without its end");
        at += 2;
    }
    if (multipart.mid(at) != "--" + boundary + "--\r\n")
        fault("a multipart body without its end");

    const std::string message = TSessionCredentials::registerTicketMessage(
        qstringToString(text(2)), qstringToString(text(3)), fields[1].toStdString());
    for (const char* element : {"<userid>", "<sessionid>", "<ticket>", "</response>"})
        if (count(message, element) != 1)
            fault("a registration with a value that reads as an element");
    const auto bodyAt = message.find("\r\n\r\n");
    if (bodyAt == std::string::npos ||
        count(message.substr(0, bodyAt + 2),
              "\r\nContent-length: " + std::to_string(message.size() - bodyAt - 4) + "\r\n") != 1)
        fault("a registration whose length is not its body's");
    return 0;
}
