// Feeds an arbitrary document as the portal's list of trusted applications (the "applications"
// element of its logon answer) to the reading the web screen does, then asks which addresses
// match. Every address the list trusts matches itself, and reading the list again gives the
// same tables.
#include "ttrustedapplications.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Whether the path still changes after eight rounds of decoding: such an address is trusted
// nowhere, not even when it is listed.
bool stillEncoded(const QUrl& url) {
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    for (int round = 0; round < 8; ++round)
        path = QByteArray::fromPercentEncoding(path);
    return QByteArray::fromPercentEncoding(path) != path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QDomDocument document;
    if (!document.setContent(
            QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))))
        return 0;
    // The web screen gets the element that the logon answer names; any element may stand there.
    const QDomElement root = document.documentElement();
    QDomNode applications = root.elementsByTagName(QStringLiteral("applications")).item(0);
    if (applications.isNull())
        applications = root;

    TTrustedApplications trusted;
    trusted.read(applications);
    const auto start = trusted.startPaths();
    const auto basis = trusted.basisPaths();
    for (const auto* table : {&start, &basis})
        for (auto it = table->begin(); it != table->end(); ++it)
            if (it.key().isEmpty() || it.value().isEmpty())
                fault("a trusted entry without host or path");

    // Each start address of the web's schemes that the list holds is trusted at itself.
    const QDomNodeList profiles = applications.toElement().elementsByTagName("profile");
    for (int p = 0, checked = 0; p < profiles.count() && checked < 64; ++p) {
        const QDomNodeList urls =
            profiles.item(p).firstChildElement("start").elementsByTagName("urls");
        for (int u = 0; u < urls.count() && checked < 64; ++u, ++checked) {
            const QUrl url(urls.item(u).toElement().text().trimmed(), QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            const TTrustedApplications::Match match = trusted.match(url);
            if ((match.start || match.basis) && scheme != "http" && scheme != "https")
                fault("a match for an address that is not http or https");
            if (url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https") &&
                !stillEncoded(url) && !match.start)
                fault("a listed start address that does not match itself");
        }
    }

    TTrustedApplications again;
    again.read(applications);
    if (again.startPaths() != start || again.basisPaths() != basis)
        fault("reading the same list twice gave different tables");
    trusted.clear();
    if (!trusted.isEmpty() || trusted.match(QUrl(QStringLiteral("http://localhost/"))).start)
        fault("a cleared list still trusts");
    return 0;
}
