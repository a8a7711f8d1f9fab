#include "tbrowserpage.h"

#include "tdocumentholds.h"
#include "ttabnavigations.h"

#include <QWebEngineLoadingInfo>

#include <utility>

TBrowserPage::TBrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), tabNavigations(new TTabNavigations(this)) {
    // A load that ends without a document of its own (an error, a stop, an answer with no
    // content) ends its request too.
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            documentBegun(info.url());
    });
}

void TBrowserPage::setDocumentHolds(TDocumentHolds* holds) {
    connect(holds, &TDocumentHolds::madeAgain, tabNavigations, &TTabNavigations::madeAgain);
    connect(holds, &TDocumentHolds::notMade, tabNavigations, &TTabNavigations::notMade);
    connect(holds, &TDocumentHolds::documentBegun, this, [this](const QString& url) {
        tabNavigations->documentBegun();
        documentBegun(QUrl(url));
    });
}

TBrowserPage::~TBrowserPage() {
    tabNavigations->endAll();
}

void TBrowserPage::noteMainFrameRequest(const QUrl& url) {
    requestUnderWay = TNavigationRecord::bare(url);
}

void TBrowserPage::documentBegun(const QUrl& url) {
    if (requestUnderWay && *requestUnderWay == TNavigationRecord::bare(url))
        requestUnderWay.reset();
}

bool TBrowserPage::takeRedirectHop(const QUrl& url, bool mainFrame) {
    for (qsizetype i = 0; i < hops.size(); ++i)
        if (hops[i].mainFrame == mainFrame && hops[i].url == url) {
            hops.removeAt(i);
            return true;
        }
    return false;
}

void TBrowserPage::sentOn(const QUrl& to) {
    tabNavigations->requests().redirected(to);
}

bool TBrowserPage::comesAgain(const QUrl& url, bool mainFrame) {
    if (!tabNavigations->requests().cameBack(url))
        return false;
    // The engine told of it as a redirect.
    takeRedirectHop(url, mainFrame);
    return true;
}

bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // A frame's request on its way into the client's scheme to wait for its ticket, or back out
    // of it to its own address: no server's redirect, and nothing carried yet.
    if (!isMainFrame && type == NavigationTypeRedirect && tabNavigations->ownRedirect(url))
        return true;
    // The engine names a navigation that a document starts while it is still loading a redirect
    // too. A server's redirect comes while the main frame's request is under way, before the
    // document it brings has begun; whatever the page did or said meanwhile, it is checked.
    if (isMainFrame && type == NavigationTypeRedirect && !requestUnderWay)
        type = NavigationTypeOther;
    // A new main-frame navigation is decided before its request leaves: what the main frame's
    // last request carried no longer counts.
    if (type != NavigationTypeRedirect && isMainFrame) {
        // The opener's navigation of a window it opened: no document of the window holds it for
        // its ticket, so the screen does, as its own load, when it carries no body. A form's is
        // the engine's to make: only the engine has its body.
        const bool opened = std::exchange(firstOfWindow, false);
        tabNavigations->requests().mainFrameNavigation();
        // A frame's hop is its request's: the engine may still ask for it after the tab has
        // begun its next navigation.
        hops.removeIf([](const Hop& h) { return h.mainFrame; });
        // What the screen decided goes with the navigation it was decided for, never with
        // another one to the same address: the screen's own load, or the document's own
        // navigation once the document said it is making it again.
        const bool screens = type == NavigationTypeTyped;
        const bool history = type == NavigationTypeBackForward;
        switch (tabNavigations->start(url, screens, history)) {
        case TTabNavigations::Start::refused:
            return false;
        case TTabNavigations::Start::undecided: {
            bool hold = false;
            emit beforeMainFrameNavigation(
                url, opened && type != NavigationTypeFormSubmitted ? NavigationTypeTyped : type,
                hold);
            if (hold) {
                tabNavigations->endFrames();
                return false;
            }
            break;
        }
        case TTabNavigations::Start::decided:
            break;
        }
        // The navigation goes: the record decided for it (also just now, with a ticket that was
        // ready) waits for its request. The frames of the document it leaves send nothing they
        // held.
        tabNavigations->goes(url, screens, history);
    }
    if (type == NavigationTypeRedirect) {
        // Checked against what the request that is redirected carried, and nothing else.
        bool hop = true;
        std::vector<TRequestRecord> against;
        if (isMainFrame) {
            if (const auto own = tabNavigations->requests().mainFrame(); own && own->carries())
                against.push_back(*own);
        } else {
            against = tabNavigations->requests().forFrameRedirect(url, hop);
        }
        if (hop && !against.empty()) {
            bool refuse = false;
            emit beforeRedirect(url, isMainFrame, against, refuse);
            if (refuse)
                return false;
            hops.append(Hop{url, isMainFrame});
            // One the engine dropped unasked is forgotten in time.
            if (hops.size() > hopsKept)
                hops.removeFirst();
        }
    }
    emit beforeNavigate(url, isMainFrame);
    return true;
}
