#include "tframescheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <array>

namespace {

// Before the engine starts: the scheme's flags are read once. A frame's request redirected into
// it must be let in by a page's frame-src, come from an https page without counting as mixed
// content, and a script's request to it must reach the handler (which refuses it).
void registerFrameScheme() {
    QWebEngineUrlScheme scheme(TFrameScheme::name());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerFrameScheme)

QByteArray TFrameScheme::name() {
    return QByteArrayLiteral("webdesk-hold");
}

TFrameScheme::TFrameScheme(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

TFrameScheme* TFrameScheme::instance() {
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (auto* installed = qobject_cast<TFrameScheme*>(
            const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(name()))))
        return installed;
    auto* handler = new TFrameScheme(profile);
    profile->installUrlSchemeHandler(name(), handler);
    return handler;
}

QString TFrameScheme::keyOf(const QUrl& address) {
    return address.path();
}

QUrl TFrameScheme::address(const QString& host, const QObject* owner, Arrived arrived, bool once) {
    std::array<quint32, 4> mark;
    QRandomGenerator::system()->fillRange(mark.data(), mark.size());
    QUrl address;
    address.setScheme(QString::fromLatin1(name()));
    address.setHost(host);
    address.setPath(
        QLatin1Char('/') +
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(mark.data()), sizeof mark).toHex()));
    const QString key = keyOf(address);
    expected.insert(key, Expected{owner, std::move(arrived), once});
    // A tab's address goes with its page; one for a single job is forgotten by its owner.
    if (!once)
        connect(owner, &QObject::destroyed, this, [this, key] { expected.remove(key); });
    return address;
}

QUrl TFrameScheme::expect(const QObject* owner, Arrived arrived) {
    return address(QStringLiteral("detour"), owner, std::move(arrived), true);
}

QUrl TFrameScheme::serve(const QObject* owner, Arrived arrived) {
    return address(QStringLiteral("frame"), owner, std::move(arrived), false);
}

void TFrameScheme::forget(const QUrl& address) {
    expected.remove(keyOf(address));
}

void TFrameScheme::letGo(QWebEngineUrlRequestJob* job) {
    if (!job)
        return;
    auto* empty = new QBuffer(job);
    empty->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/plain"), empty);
}

void TFrameScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    const QString key = keyOf(job->requestUrl());
    const auto at = expected.constFind(key);
    const Expected found = at == expected.cend() ? Expected{} : *at;
    if (found.once || !found.owner)
        expected.remove(key);
    if (!found.owner || !found.arrived) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    found.arrived(job);
}
