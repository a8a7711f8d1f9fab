#include "tbrowserpage.h"

#include "tpageresend.h"

#include <utility>

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
    // The sub-frames of a document outlive the start of the next main-frame navigation; they
    // are gone once another document has loaded.
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            subFramesCarry = Carried{};
    });
}

void TBrowserPage::setResend(TPageResend* pageResend) {
    resend = pageResend;
}

TBrowserPage::~TBrowserPage() {
    dropDecided();
}

void TBrowserPage::leave(std::optional<Ticketed>& decided) {
    const QString ticket = decided ? decided->ticket : QString();
    decided.reset();
    if (!ticket.isEmpty())
        emit ticketLeft(ticket);
}

void TBrowserPage::dropDecided() {
    leave(ticketed);
    leave(accepted);
    ownPost.clear();
}

// The engine sends no fragment.
void TBrowserPage::expectOwnPost(const QUrl& url) {
    ownPost = url.adjusted(QUrl::RemoveFragment);
}

bool TBrowserPage::takeOwnPost(const QUrl& url) {
    if (ownPost.isEmpty() || ownPost != url.adjusted(QUrl::RemoveFragment))
        return false;
    ownPost.clear();
    return true;
}

void TBrowserPage::expectTicket(const QUrl& url, const QString& ticket) {
    leave(ticketed);
    ticketed = Ticketed{url.adjusted(QUrl::RemoveFragment), ticket};
}

bool TBrowserPage::takeTicket(const QUrl& url, QString& ticket) {
    const QUrl bare = url.adjusted(QUrl::RemoveFragment);
    for (std::optional<Ticketed>* decided : {&accepted, &ticketed})
        if (*decided && (*decided)->url == bare) {
            ticket = (*decided)->ticket;
            decided->reset();
            return true;
        }
    return false;
}

void TBrowserPage::noteCarried(bool mainFrame, const Carried& add) {
    if (!add.session && !add.ticket)
        return;
    Carried& c = mainFrame ? mainFrameCarries : subFramesCarry;
    c.session = c.session || add.session;
    c.ticket = c.ticket || add.ticket;
    for (const QString& sessionid : add.sessions)
        if (!c.sessions.contains(sessionid))
            c.sessions.append(sessionid);
}

TBrowserPage::Carried TBrowserPage::carried(bool mainFrame) const {
    return mainFrame ? mainFrameCarries : subFramesCarry;
}

bool TBrowserPage::takeRedirectHop(const QUrl& url, bool mainFrame) {
    for (qsizetype i = 0; i < hops.size(); ++i)
        if (hops[i].mainFrame == mainFrame && hops[i].url == url) {
            hops.removeAt(i);
            return true;
        }
    return false;
}

bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // A script's navigation while its page is still loading comes as a redirect too: the
    // document reported it, a server's redirect it never sees.
    const std::optional<int> pageOwn =
        isMainFrame && resend ? resend->take(url) : std::optional<int>();
    if (pageOwn && type == NavigationTypeRedirect)
        type = NavigationTypeOther;
    // A navigation that the document makes again after the screen asked for it, when what was
    // decided for it has gone meanwhile (a later navigation, a stop, another logon): left
    // unsent, as the later navigation would have replaced it had nothing been held, and without
    // touching what was decided for that one.
    if (pageOwn && resend->takenAgain() &&
        !(ticketed && ticketed->url == url.adjusted(QUrl::RemoveFragment)))
        return false;
    // A new main-frame navigation is decided before its request leaves: what the main frame's
    // last request carried no longer counts.
    if (type != NavigationTypeRedirect && isMainFrame) {
        mainFrameCarries = Carried{};
        hops.clear();
        const QUrl bare = url.adjusted(QUrl::RemoveFragment);
        // What the screen decided goes with the navigation it was decided for: the screen's own
        // load, or the document's navigation made again, never a new one of the document's to
        // the same address.
        const bool newOfThePage = pageOwn && !resend->takenAgain();
        const bool own = !newOfThePage && ((ticketed && ticketed->url == bare) || ownPost == bare);
        // Whatever the screen expected for another address is no longer coming.
        if (!own) {
            leave(ticketed);
            ownPost.clear();
            bool hold = false;
            emit beforeMainFrameNavigation(url, type, pageOwn.value_or(-1), hold);
            if (hold)
                return false;
        }
        // The navigation goes: the ticket decided for it waits for its request, and the engine
        // drops one that went before and whose request has not come.
        if (ticketed && ticketed->url == bare) {
            leave(accepted);
            accepted = std::exchange(ticketed, std::nullopt);
        }
    }
    if (type == NavigationTypeRedirect) {
        const Carried c = carried(isMainFrame);
        if (c.session || c.ticket) {
            bool refuse = false;
            emit beforeRedirect(url, isMainFrame, refuse);
            if (refuse) {
                (isMainFrame ? mainFrameCarries : subFramesCarry) = Carried{};
                return false;
            }
            hops.append(Hop{url, isMainFrame});
        }
    }
    emit beforeNavigate(url, isMainFrame);
    return true;
}
