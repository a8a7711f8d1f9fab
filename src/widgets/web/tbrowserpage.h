#pragma once

#include "tsessioncredentials.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <optional>

class TFrameDetours;
class TPageResend;

// A page that reports every navigation before it starts and keeps what credentials its frames'
// requests carry while they are under way, so that a redirect cannot take them elsewhere.
class TBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    TBrowserPage(QWebEngineProfile* profile, QObject* parent);
    // Where the top document tells of the navigations it starts itself.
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
    // when empty).
    void expectTicket(const QUrl& url, const QString& ticket);
    // The ticket decided as record for a navigation that the top document held and is about to
    // make again (none when empty); it goes with that navigation once the document says it is
    // making it, and with no other.
    void decide(int record, const QUrl& url, const QString& ticket);
    // Whether record is decided for the next navigation.
    bool decided(int record) const { return ticketed && ticketed->record == record; }
    // The ticket of the navigation that went last, given once to its request to url; true then.
    bool takeTicket(const QUrl& url, QString& ticket);
    // What the screen decided for the next request (its ticket, its own post) goes: the
    // navigation it was for was stopped, or the logon it belonged to has ended or changed.
    void dropDecided();
    // Every request of the main frame: its redirects, and only they, come while it is under way,
    // until the document it brings begins.
    void noteMainFrameRequest(const QUrl& url);
    bool mainFrameRequestUnderWay() const { return requestUnderWay.has_value(); }
    // The frames' requests that wait in the client's scheme for their tickets.
    TFrameDetours& detours() const { return *frameDetours; }
    // Where the page's sub-frames ask for their navigations' tickets.
    void setFrameAddress(const QUrl& address) { frameAsks = address; }
    QUrl frameAddress() const { return frameAsks; }
    ~TBrowserPage() override;

signals:
    void beforeNavigate(const QUrl& url, bool isMainFrame);
    // A server redirect of a frame that carries credentials; refuse stops it.
    void beforeRedirect(const QUrl& url, bool isMainFrame, bool& refuse);
    // A new main-frame navigation other than the screen's own loads that expect a ticket or a
    // post, and than the document's own made again for what the screen decided; hold cancels
    // it (the screen then loads it again itself).
    void beforeMainFrameNavigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool& hold);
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
    TFrameDetours* frameDetours;
    QUrl frameAsks;
    Carried mainFrameCarries;
    Carried subFramesCarry;
    QList<Hop> hops;
    QUrl ownPost;
    struct Ticketed {
        QUrl url;
        QString ticket;
        // The document's own navigation decided as record, or 0 for the screen's own load.
        int record = 0;
        // Whether the document said it is making it now.
        bool making = false;
        // A ticket the portal may have forgotten by the time its request comes goes with none.
        QDeadlineTimer fresh;
    };
    std::optional<Ticketed> decision(const QUrl& url, const QString& ticket, int record) const;
    // Decided for the next navigation, and then, once that navigation went, for its request.
    std::optional<Ticketed> ticketed;
    std::optional<Ticketed> accepted;
    // A navigation of the document decided for as record, whose decision went before the
    // engine began it (a later navigation of the screen, a stop, another logon), also when the
    // document already said it is making it: made now, it is left unsent, so that it cannot
    // replace what came after it.
    struct Left {
        int record = 0;
        QUrl url;
        bool making = false;
    };
    std::optional<Left> left;
    // Drops what was decided, telling of a ticket that goes with it.
    void leave(std::optional<Ticketed>& decided);
    void madeAgain(int record);
    void notMade(int record);
    // The main frame's request under way, until the document it brings begins.
    std::optional<QUrl> requestUnderWay;
    void documentBegun(const QUrl& url);
};
