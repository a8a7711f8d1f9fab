#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

class QWebEngineUrlRequestJob;

// The client's own scheme, through which the tab's frames, which the web channel does not reach,
// ask for their navigations' tickets, and in which a frame's request that no document holds
// waits inside the engine while the client gets its ticket: the engine holds a request of the
// scheme until its job is answered, and the window goes on meanwhile. Registered with the engine
// before it starts; one handler on the default profile hands each job to whoever expects its
// address. Every address is unguessable and answers one job (a waiting request), or the jobs of
// one tab's frames while the tab lives; a job of any other address, a page's own included, is
// refused. Used on the window's thread.
class TFrameScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static QByteArray name();
    // The handler of the default profile, installed on first use.
    static TFrameScheme* instance();

    using Arrived = std::function<void(QWebEngineUrlRequestJob* job)>;
    // A new address of the scheme whose one job goes to arrived, unless owner has gone by then.
    QUrl expect(const QObject* owner, Arrived arrived);
    // A new address of the scheme whose every job goes to arrived, until owner has gone.
    QUrl serve(const QObject* owner, Arrived arrived);
    // The address answers no job any more.
    void forget(const QUrl& address);
    // Answers job with nothing: a frame's document that asked whether its navigation may go makes
    // it now. A null job is left alone.
    static void letGo(QWebEngineUrlRequestJob* job);
    // How many addresses answer jobs now.
    qsizetype addresses() const { return expected.size(); }

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    explicit TFrameScheme(QObject* parent);
    static QString keyOf(const QUrl& address);
    QUrl address(const QString& host, const QObject* owner, Arrived arrived, bool once);

    struct Expected {
        QPointer<const QObject> owner;
        Arrived arrived;
        bool once = true;
    };
    QHash<QString, Expected> expected;
};
