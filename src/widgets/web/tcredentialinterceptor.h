#pragma once

#include <QPointer>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

class TCredentialGate;
class TBrowserPage;

// Hands the credential gate every request of one tab's page before it leaves, so that it can add
// the session credentials of trusted applications.
class TCredentialInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit TCredentialInterceptor(TCredentialGate* gate);
    void setPage(TBrowserPage* page);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // What the screen's handling of this tab's requests cost: the tests tell a navigation that
    // the client held up from one that never left the engine.
    struct Trace {
        int requests = 0;
        // Of those, the main frame's: each is a request the client made, whether or not the
        // engine then let it reach its server.
        int mainFrameRequests = 0;
        // Of those, the frames' requests sent to wait for their tickets in the client's scheme:
        // they reach no server until they come back, as requests of their own.
        int waited = 0;
        // Of those, the frames' requests let go to their servers, and how many with a ticket.
        int subFrameRequests = 0;
        int subFrameTickets = 0;
        // The frames' requests sent back to their own address with their mark, counted once
        // more when they come again.
        int marked = 0;
        QUrl last;
        qint64 lastMs = 0;
        qint64 longestMs = 0;
    };
    Trace trace() const { return seen; }

signals:
    // A request of the page's main frame is on its way; emitted before the credentials are
    // added, on the thread that runs interceptRequest.
    void mainFrameRequest();
    // The same request once the gate has seen it: whether it sends a body (a post), and whether it
    // asked the window for a signature. A tab never sends such a request again by itself.
    void mainFrameRequestSeen(const QUrl& url, bool post, bool signing);

private:
    Trace seen;
    QPointer<TCredentialGate> gate;
    QPointer<TBrowserPage> page;
};
