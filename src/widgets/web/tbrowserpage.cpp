#include "tbrowserpage.h"

#include "tframedetours.h"
#include "tpageresend.h"
#include "tticketpool.h"

#include <QWebEngineLoadingInfo>

#include <utility>

namespace {

// The engine sends no fragment.
QUrl bare(const QUrl& url) {
    return url.adjusted(QUrl::RemoveFragment);
}

} // namespace

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), frameDetours(new TFrameDetours(this)) {
    // The sub-frames of a document outlive the start of the next main-frame navigation; they
    // are gone once another document has loaded.
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok)
            subFramesCarry = Carried{};
    });
    // A load that ends without a document of its own (an error, a stop, an answer with no
    // content) ends its request too.
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            documentBegun(info.url());
    });
}

void TBrowserPage::setResend(TPageResend* pageResend) {
    connect(pageResend, &TPageResend::madeAgain, this, &TBrowserPage::madeAgain);
    connect(pageResend, &TPageResend::notMade, this, &TBrowserPage::notMade);
    connect(pageResend, &TPageResend::documentBegun, this,
            [this](const QString& url) { documentBegun(QUrl(url)); });
}

TBrowserPage::~TBrowserPage() {
    dropDecided();
}

void TBrowserPage::leave(std::optional<Ticketed>& decided) {
    // Only a navigation not yet begun can still be made.
    if (&decided == &ticketed && decided && decided->record)
        left = Left{decided->record, decided->url, decided->making};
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

void TBrowserPage::expectOwnPost(const QUrl& url) {
    ownPost = bare(url);
}

bool TBrowserPage::takeOwnPost(const QUrl& url) {
    if (ownPost.isEmpty() || ownPost != bare(url))
        return false;
    ownPost.clear();
    return true;
}

std::optional<TBrowserPage::Ticketed> TBrowserPage::decision(const QUrl& url, const QString& ticket,
                                                             int record) const {
    return Ticketed{bare(url), ticket, record, false,
                    QDeadlineTimer(TTicketPool::timings().lifeMs.load())};
}

void TBrowserPage::expectTicket(const QUrl& url, const QString& ticket) {
    leave(ticketed);
    ticketed = decision(url, ticket, 0);
}

void TBrowserPage::decide(int record, const QUrl& url, const QString& ticket) {
    leave(ticketed);
    ticketed = decision(url, ticket, record);
}

void TBrowserPage::madeAgain(int record) {
    if (ticketed && ticketed->record == record)
        ticketed->making = true;
    else if (left && left->record == record)
        left->making = true;
}

void TBrowserPage::notMade(int record) {
    if (ticketed && ticketed->record == record)
        leave(ticketed);
    if (left && left->record == record)
        left.reset();
}

bool TBrowserPage::takeTicket(const QUrl& url, QString& ticket) {
    if (!accepted || accepted->url != bare(url))
        return false;
    const std::optional<Ticketed> taken = std::exchange(accepted, std::nullopt);
    // Too old: the request takes a ticket ready, or goes without.
    if (taken->fresh.hasExpired())
        return false;
    ticket = taken->ticket;
    return true;
}

void TBrowserPage::noteMainFrameRequest(const QUrl& url) {
    requestUnderWay = bare(url);
}

void TBrowserPage::documentBegun(const QUrl& url) {
    if (requestUnderWay && *requestUnderWay == bare(url))
        requestUnderWay.reset();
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
    // A frame's request on its way into the client's scheme to wait for its ticket, or back out
    // of it to its own address: no server's redirect, and nothing carried yet.
    if (!isMainFrame && type == NavigationTypeRedirect && frameDetours->ownRedirect(url))
        return true;
    // The engine names a navigation that a document starts while it is still loading a redirect
    // too. A server's redirect comes while the main frame's request is under way, before the
    // document it brings has begun; whatever the page did or said meanwhile, it is checked.
    if (isMainFrame && type == NavigationTypeRedirect && !requestUnderWay)
        type = NavigationTypeOther;
    // A new main-frame navigation is decided before its request leaves: what the main frame's
    // last request carried no longer counts.
    if (type != NavigationTypeRedirect && isMainFrame) {
        mainFrameCarries = Carried{};
        hops.clear();
        const QUrl to = bare(url);
        // What the screen decided goes with the navigation it was decided for, never with
        // another one to the same address: the screen's own load, or the document's own
        // navigation once the document said it is making it again.
        const bool screens = type == NavigationTypeTyped;
        const auto decidedFor = [&] {
            return ticketed && ticketed->url == to &&
                   (ticketed->record
                        ? ticketed->making && !screens && type != NavigationTypeBackForward
                        : screens);
        };
        // The document's own navigation that it makes again after what was decided for it went.
        if (left && left->making && left->url == to && !screens && !decidedFor()) {
            left.reset();
            return false;
        }
        if (!decidedFor() && !(screens && ownPost == to)) {
            leave(ticketed);
            ownPost.clear();
            bool hold = false;
            emit beforeMainFrameNavigation(url, type, hold);
            if (hold)
                return false;
        }
        // The navigation goes: the ticket decided for it (also just now, one that was ready)
        // waits for its request, and the engine drops one that went before and whose request
        // has not come.
        if (decidedFor()) {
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
