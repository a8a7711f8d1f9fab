#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

class QWebEngineUrlRequestJob;

// The client's own scheme, in which a frame's request waits inside the engine while the client
// gets what it needs (its ticket): the engine holds a request of the scheme until its job is
// answered, and the window goes on meanwhile. Registered with the engine before it starts; one
// handler on the default profile hands each job to whoever expects its address. Every address is
// unguessable and answers one job; any other job of the scheme, a page's own included, is refused.
// Used on the window's thread.
class TFrameScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static QByteArray name();
    // The handler of the default profile, installed on first use.
    static TFrameScheme* instance();

    using Arrived = std::function<void(QWebEngineUrlRequestJob* job)>;
    // A new address of the scheme whose one job goes to arrived, unless owner has gone by then.
    QUrl expect(const QObject* owner, Arrived arrived);
    // The address answers no job any more.
    void forget(const QUrl& address);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    explicit TFrameScheme(QObject* parent);
    static QString keyOf(const QUrl& address);

    struct Expected {
        QPointer<const QObject> owner;
        Arrived arrived;
    };
    QHash<QString, Expected> expected;
};
