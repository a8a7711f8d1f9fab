#pragma once

#include "tsessioncredentials.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <optional>

class TPageResend;

// A page that reports every navigation before it starts and keeps what credentials its frames'
// requests carry while they are under way, so that a redirect cannot take them elsewhere.
class TBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    TBrowserPage(QWebEngineProfile* profile, QObject* parent);
    // Where the top document reports the navigations it starts itself.
    void setResend(TPageResend* resend);

    // What the requests of one kind of frame carry, and the sessions that it was decided for: the
    // main frame's until its next navigation starts, the sub-frames' until another document has
    // loaded. A request that carries nothing adds nothing.
    using Carried = TSessionCredentials::Carried;
    void noteCarried(bool mainFrame, const Carried& carried);
    Carried carried(bool mainFrame) const;
    // True once for a request that follows an accepted redirect of a frame that carries
    // credentials: the engine sends such a request with the headers of the first one, whatever
    // an interceptor adds to it.
    bool takeRedirectHop(const QUrl& url, bool mainFrame);
    // The screen's own post of a form with the session fields in its body, about to be loaded;
    // true once when the request to url is that post.
    void expectOwnPost(const QUrl& url);
    bool takeOwnPost(const QUrl& url);
    // The screen's own main-frame load of url, about to go with the ticket decided for it (none
    // when empty); takeTicket gives it once to the request to url, and true then.
    void expectTicket(const QUrl& url, const QString& ticket);
    bool takeTicket(const QUrl& url, QString& ticket);
    // What the screen decided for the next request (its ticket, its own post) goes: the
    // navigation it was for was stopped, or the logon it belonged to has ended or changed.
    void dropDecided();
    ~TBrowserPage() override;

signals:
    void beforeNavigate(const QUrl& url, bool isMainFrame);
    // A server redirect of a frame that carries credentials; refuse stops it.
    void beforeRedirect(const QUrl& url, bool isMainFrame, bool& refuse);
    // A new main-frame navigation other than the screen's own loads that expect a ticket or a
    // post; hold cancels it, and the screen sends it again. pageOwn names the navigation as the
    // top document reported it (TPageResend) when the document made it itself, else it is -1.
    void beforeMainFrameNavigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   int pageOwn, bool& hold);
    // A ticket decided for a navigation that no request will carry: the navigation was replaced
    // or stopped, or the engine refused the navigation made again for it.
    void ticketLeft(const QString& ticket);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    struct Hop {
        QUrl url;
        bool mainFrame;
    };
    Carried mainFrameCarries;
    Carried subFramesCarry;
    QList<Hop> hops;
    QUrl ownPost;
    struct Ticketed {
        QUrl url;
        QString ticket;
    };
    // Decided for the next navigation to its address, and then, once that navigation went, for
    // its request: a later navigation that is held leaves the one under way and its ticket be.
    std::optional<Ticketed> ticketed;
    std::optional<Ticketed> accepted;
    // Drops what was decided, telling of a ticket that goes with it.
    void leave(std::optional<Ticketed>& decided);
    TPageResend* resend = nullptr;
};
