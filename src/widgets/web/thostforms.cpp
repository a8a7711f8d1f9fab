/*
 * Runs a configured host name through QUrl, so that the forms compare equal to the host that QUrl
 * later gives for a requested address.
 */
#include "thostforms.h"

#include <QUrl>

#include <algorithm>

QStringList THostForms::of(const QString& name) {
    QStringList forms;
    const auto add = [&](const QString& host) {
        if (host.isEmpty())
            return;
        QUrl url;
        url.setHost(host);
        const QString written = url.host(QUrl::FullyEncoded);
        if (!written.isEmpty() && !forms.contains(written))
            forms.append(written);
    };
    add(name);
    // For an ASCII name this usually repeats the first form, which add() then skips.
    add(QString::fromLatin1(QUrl::toAce(name, QUrl::AceTransitionalProcessing)));
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (forms.isEmpty() && ascii)
        forms.append(name.toLower());
    return forms;
}
