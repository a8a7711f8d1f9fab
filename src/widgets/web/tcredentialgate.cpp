#include "tcredentialgate.h"

#include "pxtoolbox.h"
#include "tbrowsercontrol.h"
#include "tbrowserpage.h"
#include "tdocumentholds.h"
#include "tframescheme.h"
#include "ttabnavigations.h"

#include <QDomNode>
#include <QScopeGuard>
#include <QTextStream>
#include <QUrlQuery>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <utility>

namespace {

// Whether the page that a frame's request comes from is itself a trusted application's: a start
// or base address. The engine names the address the tab shows, which is already the next one
// while the window loads it, and the history names the document last committed, or the entry
// being gone back or forth to: both must be trusted. The document that asked for the frame must be
// on a trusted application's host too, so that a page that goes back to a trusted one has nothing
// to gain from the frames it opens meanwhile.
bool inTrustedPage(const TTrustedApplications& trusted, QWebEnginePage* page,
                   const QUrl& firstParty, const QUrl& initiator) {
    const auto entitled = [&](const QUrl& top) {
        const TTrustedApplications::Match found = trusted.match(top);
        return found.start || found.basis;
    };
    // A document without an origin of its own (sandboxed, data:, a sandboxed srcdoc) sends
    // its requests without one: they do not say who sent them, so they get nothing.
    return entitled(page->history()->currentItem().url()) && entitled(firstParty) &&
           trusted.listsOrigin(initiator);
}

} // namespace

TCredentialGate::TCredentialGate(QObject* parent)
    : QObject(parent), tickets(std::make_unique<TTicketPool>()) {
    // From the pool's thread to this one's event loop: the navigation that waited for the
    // registration goes.
    connect(tickets.get(), &TTicketPool::registered, this, [this](quint64 registration, bool sent) {
        const Follower follower = followers.take(registration);
        if (follower.page)
            follower.page->navigations().registrationEnded(follower.navigation, sent);
    });
}

TCredentialGate::~TCredentialGate() {
    // What the tabs hold ends before the pool that registers for it.
    pages.removeAll(nullptr);
    for (TBrowserPage* page : std::as_const(pages))
        disconnect(&page->navigations(), nullptr, this, nullptr);
    tickets.reset();
}

void TCredentialGate::addPage(TBrowserPage* page, TDocumentHolds* holds) {
    pages.removeAll(nullptr);
    pages.append(page);
    // The page's sub-frames ask for their navigations' tickets at an address of their own.
    page->setFrameAddress(TFrameScheme::instance()->serve(
        page, [gate = QPointer<TCredentialGate>(this), page](QWebEngineUrlRequestJob* job) {
            if (gate)
                gate->holdFrameNavigation(page, job);
        }));
    if (holds)
        connect(holds, &TDocumentHolds::holdAsked, this,
                [this, page, holds](int id, const QString& url, bool post, int& record) {
                    record = holdPageNavigation(page, holds, id, QUrl(url), post);
                });
    connect(
        page, &TBrowserPage::beforeRedirect, this,
        [this, page](const QUrl& url, bool isMainFrame, const std::vector<TRequestRecord>& records,
                     bool& refuse) { refuse = !redirectAllowed(page, url, isMainFrame, records); });
    connect(page, &TBrowserPage::beforeScreenCommand, this,
            [this, page](QWebEnginePage::WebAction action) {
                if (action == QWebEnginePage::Stop)
                    endNavigation(page);
                else
                    page->navigations().dropHeldTop();
            });
    connect(page, &TBrowserPage::beforeOwnLoad, this,
            [this, page](const QUrl& url, bool& hold) { hold = holdOwnLoad(page, url); });
    connect(page, &TBrowserPage::beforeMainFrameNavigation, this,
            [this, page](const QUrl& url, QWebEnginePage::NavigationType type, bool& hold) {
                hold = holdMainFrameNavigation(page, url, type);
            });
    connect(
        &page->navigations(), &TTabNavigations::recordLeft, this,
        [this](quint64 registration, const QString& ticket) { giveBack(registration, ticket); });
}

void TCredentialGate::giveBack(quint64 registration, const QString& ticket) {
    // The portal is not asked for a navigation that no longer goes; a ticket it has, or gets, is
    // ready for its session again.
    if (registration) {
        followers.remove(registration);
        tickets->withdraw(registration);
    } else if (!ticket.isEmpty()) {
        tickets->unused(ticket);
    }
}

void TCredentialGate::follow(quint64 registration, TBrowserPage* page, int navigation) {
    if (registration)
        followers.insert(registration, Follower{page, navigation});
}

void TCredentialGate::removePage(TBrowserPage* page) {
    endNavigation(page);
    pages.removeAll(page);
    pages.removeAll(nullptr);
}

bool TCredentialGate::hasPage(const TBrowserPage* page) const {
    return page && pages.contains(page);
}

void TCredentialGate::endNavigation(TBrowserPage* page) {
    // What it held (the screen's own post with the files still crossing too) does not go, what
    // was decided for the stopped navigation is not the next one's, nor do its frames' held
    // requests go.
    page->navigations().endAll();
}

// --- the logon -------------------------------------------------------------------------------

void TCredentialGate::setUser(const QString& userid, const QString& sessionid) {
    // The same user and session again renew the logon: what it decided still holds.
    const bool renewal = userid == sessionCredentials.userid() &&
                         sessionid == sessionCredentials.sessionid() && !sessionid.isEmpty();
    sessionCredentials.setUser(userid, sessionid);
    if (!renewal)
        endLogon();
    updateTicketTarget();
}

void TCredentialGate::clearUser() {
    sessionCredentials.clearUser();
    endLogon();
    updateTicketTarget();
}

void TCredentialGate::setServer(const QString& host, int port, int mode) {
    if (sessionCredentials.setServer(host, port, mode))
        endLogon();
    updateTicketTarget();
}

int TCredentialGate::setTrustedApplications(const QDomNode& applications) {
    QString text;
    QTextStream stream(&text);
    applications.save(stream, 0);
    const int result = sessionCredentials.trusted().read(applications);
    // The same list again (a renewal reads it anew) keeps what the logon decided.
    if (text != applicationsText || sessionCredentials.trusted().isEmpty())
        endLogon();
    applicationsText = text;
    updateTicketTarget();
    return result;
}

void TCredentialGate::clearTrustedApplications() {
    sessionCredentials.trusted().clear();
    applicationsText.clear();
    endLogon();
    updateTicketTarget();
}

void TCredentialGate::setTicketHosts(const QStringList& hosts) {
    sessionCredentials.setTicketHosts(hosts);
    emit ticketHostsChanged();
}

void TCredentialGate::endLogon() {
    ++logonCount;
    pages.removeAll(nullptr);
    for (TBrowserPage* page : pages)
        endNavigation(page);
}

void TCredentialGate::updateTicketTarget() {
    tickets->setTargets(sessionCredentials.ticketTargets());
}

int TCredentialGate::createTicket(QString& ticket) {
    return sessionCredentials.createTicket(ticket);
}

void TCredentialGate::registerTicket(std::string userid, std::string sessionid,
                                     const std::string& ticket) {
    TTicketPool::Target target = sessionCredentials.ticketTarget({});
    target.userid = std::move(userid);
    target.sessionid = std::move(sessionid);
    // The pool's thread sends it: the caller never waits on the portal.
    tickets->registerOnce(target, ticket);
}

// --- requests --------------------------------------------------------------------------------

TCredentialGate::Sent TCredentialGate::addCredentials(QWebEngineUrlRequestInfo& info,
                                                      TBrowserPage* page) {
    // Only documents: images and scripts would each draw and register a ticket.
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return Sent::plain;
    const bool mainFrame = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    const QUrl url = info.requestUrl();
    // Sent on by this interceptor and asked for again: the same request, which goes on as it is
    // with what was set on it. Whatever happened meanwhile (the tab's next navigation, a stop, a
    // closed tab, another logon), it is never sent elsewhere again: the engine would crash.
    TTabNavigations& navigations = page->navigations();
    if (navigations.requests().cameBack(url, mainFrame))
        return TRequestRecords::hasMark(url) ? Sent::marked : Sent::plain;
    // A closed tab's requests get nothing.
    if (url.scheme().toLatin1() == TFrameScheme::name() || !hasPage(page))
        return Sent::plain;

    if (mainFrame)
        page->noteMainFrameRequest(url);
    if (sessionCredentials.trusted().isEmpty())
        return Sent::plain;
    // A redirect goes on with the first request's headers, whatever is set here: a ticket drawn
    // for it would reach the portal and never the application.
    if (navigations.requests().takeHop(url, mainFrame))
        return Sent::plain;
    navigations.requests().namedByPage(url);
    // A frame gets nothing inside a page that is not itself a trusted application's.
    if (!mainFrame &&
        !inTrustedPage(sessionCredentials.trusted(), page, info.firstPartyUrl(), info.initiator()))
        return Sent::plain;
    const bool post = info.requestMethod() == "POST";
    // What the screen decided for this request goes with it or with none: the main frame's
    // navigation that went, or a frame's request back from waiting for its ticket in the
    // client's scheme, or made again by its document once the screen had decided. A ticket it
    // does not carry is ready for its session again.
    std::optional<TNavigationRecord> decided =
        mainFrame ? navigations.take(url) : navigations.takeReturn(url);
    auto unused = qScopeGuard([&] {
        if (decided)
            giveBack(decided->registration, decided->ticket);
    });
    const bool get = info.requestMethod() == "GET";
    const TSessionCredentials::Request request = sessionCredentials.request(url, post);
    if (request.signing)
        emit signingRequested();
    // Only in the logon and for the session that it was decided in and for, and while its
    // ticket is fresh.
    const bool own = decided && decided->validFor(logonCount, request.sessionid);
    // What this request carries, against which its redirects are checked.
    TRequestRecord carried;
    carried.logon = logonCount;
    carried.sessionid = request.sessionid;
    const auto note = [&] {
        if (mainFrame)
            navigations.requests().mainFrameRequest(carried);
        else
            navigations.requests().frameRequest(carried);
    };
    // A post to a start page carries its credentials in the body, when the screen sent it
    // (postForm).
    if (request.postToStart && own && decided->ownPost) {
        carried.sessionid = decided->sessionid;
        carried.session = true;
        note();
    }
    if (!request.drawsTicket())
        return Sent::plain;
    QString ticket;
    QDeadlineTimer ticketEnds(TTicketPool::timings().lifeMs.load());
    const TTicketPool::Target target = sessionCredentials.ticketTarget(request);
    if (request.ticket && own && !decided->ownPost) {
        // Its own, registered while it was held or waited, or lent to it; none when the
        // registration failed.
        ticket = std::exchange(decided->ticket, QString());
        ticketEnds = decided->fresh;
        if (!ticket.isEmpty())
            tickets->carried(ticket);
    } else if (target.host.empty()) {
        // No portal to announce a ticket to: one drawn here goes out unannounced.
        if (!createTicket(ticket))
            return Sent::plain;
    } else if (request.ticket) {
        // One that a navigation left unused: the portal is never asked here. A main-frame
        // request that the screen did not hold for its own ticket (going back or forth, a
        // reload, a form the page sends itself) and a frame's request take one ready, or go
        // without.
        ticket = tickets->take(target, TTicketPool::Asker::request, &ticketEnds);
        // A frame's request that no document held waits for one of its own in the client's
        // scheme; a post cannot wait there, it would come back without its body. One that has
        // waited already goes on without: its ticket's life ended before it came back.
        if (ticket.isEmpty() && !mainFrame && get && !decided &&
            detourFrame(info, page, url, request))
            return Sent::waiting;
    } else if (!target.sessionid.empty()) {
        // A start address on a host that takes no ticket: the portal still gets one of its own
        // from the pool's thread, and the request goes on without it.
        QString announced;
        if (sessionCredentials.createTicket(announced))
            tickets->registerOnce(target, qstringToString(announced));
    }
    for (const auto& [name, value] : sessionCredentials.headers(request, ticket))
        info.setHttpHeader(name, value);
    const bool carries = request.ticket && !ticket.isEmpty();
    carried.sessionid = request.sessionid;
    carried.session = carried.session || request.session;
    carried.ticket = carries;
    carried.ticketEnds = ticketEnds;
    // A frame's request that carries something goes on to its own address with a mark that
    // names it, whatever fragment the page gave it, so that each of its redirects is checked
    // against what it carried. The engine follows that at once with the headers set here, asking
    // no server.
    if (!mainFrame && carried.carries()) {
        sendOn(info, page, navigations.requests().mark(url, carried));
    } else {
        note();
    }
    return carries ? Sent::ticketed : Sent::plain;
}

bool TCredentialGate::redirectAllowed(TBrowserPage* page, const QUrl& url, bool isMainFrame,
                                      const std::vector<TRequestRecord>& records) {
    if (sessionCredentials.redirectAllowed(url, records, logonCount))
        return true;
    // The engine would send the new address the first request's headers and, for a 307 or 308,
    // its body: the main frame loads it afresh instead, with what that address is entitled to
    // and a ticket of its own, decided for its own session. A sub-frame's redirect stays stopped.
    if (isMainFrame) {
        const QPointer<TBrowserPage> target = page;
        QMetaObject::invokeMethod(
            this,
            [target, url] {
                if (target)
                    target->load(url);
            },
            Qt::QueuedConnection);
    }
    return false;
}

bool TCredentialGate::holdOwnLoad(TBrowserPage* page, const QUrl& url) {
    // A closed tab's page goes nowhere.
    if (!hasPage(page))
        return true;
    // It replaces what the document was to make again, whether it begins now or waits.
    page->navigations().endDecided();
    return holdMainFrameNavigation(page, url, QWebEnginePage::NavigationTypeTyped);
}

bool TCredentialGate::holdMainFrameNavigation(TBrowserPage* page, const QUrl& url,
                                              QWebEnginePage::NavigationType type) {
    // A closed tab's page goes nowhere.
    if (!hasPage(page))
        return true;
    // It replaces the navigation the tab held: a screen's load waiting for its ticket, a
    // document's navigation, the screen's own post not yet sent or whose files still cross.
    page->navigations().dropHeldTop();
    if (sessionCredentials.trusted().isEmpty())
        return false;
    // The screen's own loads (the address line, a favourite, home, a new tab) wait before they
    // begin (holdOwnLoad); one that began all the same (a window's first navigation, a load made
    // anew) is loaded again. What the document starts itself it holds itself
    // (holdPageNavigation). Going back or forth, a reload and what no document held (a frame's
    // or another window's navigation of the tab) cannot be sent again as they were: they take a
    // ticket ready, or go without.
    if (type != QWebEnginePage::NavigationTypeTyped)
        return false;
    const QPointer<TBrowserPage> target = page;
    return holdForTicket(page, url, false, [target, url](const TNavigationRecord&) {
               if (target)
                   target->load(url);
           }) < 0;
}

int TCredentialGate::holdPageNavigation(TBrowserPage* page, TDocumentHolds* holds, int id,
                                        const QUrl& url, bool post) {
    if (!hasPage(page))
        return 0;
    // It ends one under way as it would have had it begun at once: also one the document is
    // making again whose request has not reached the screen yet (the document's messages and its
    // navigations come by different ways, so this hold may come first). Refused when it begins,
    // or stopped when it has begun.
    page->navigations().dropHeldTop();
    page->navigations().endDocumentsDecided();
    if (page->mainFrameRequestUnderWay() || page->navigations().documentsNavigationWent())
        page->triggerAction(QWebEnginePage::Stop);
    if (sessionCredentials.trusted().isEmpty())
        return 0;
    const QPointer<TDocumentHolds> answer = holds;
    return holdForTicket(
        page, url, post,
        [answer, id](const TNavigationRecord& record) {
            if (answer)
                answer->letGo(id, record.number);
        },
        true);
}

bool TCredentialGate::detourFrame(QWebEngineUrlRequestInfo& info, TBrowserPage* page,
                                  const QUrl& url, const TSessionCredentials::Request& request) {
    // It has just found none ready: only one of its own is drawn and registered.
    std::optional<Acquired> own = acquire(request, url, false, false);
    if (!own)
        return false;
    // Back to the address as the page gave it.
    own->record.url = url;
    TTabNavigations& navigations = page->navigations();
    const quint64 registration = own->record.registration;
    const int frame = navigations.waitFrame(std::move(own->record), own->registering,
                                            TTicketPool::timings().deadlineMs, true);
    follow(registration, page, frame);
    sendOn(info, page, navigations.detour(frame));
    return true;
}

void TCredentialGate::sendOn(QWebEngineUrlRequestInfo& info, TBrowserPage* page, const QUrl& to) {
    // Qt WebEngine up to 6.4.2 hands the response head of a request to the interceptor's first
    // redirect and writes through it on a second one in a row, which crashes the window; a
    // redirect that a server or a scheme job answers in between gives the request a new head.
    // addCredentials lets a request that comes back from here go on as it is, before anything
    // else, so that no request is sent on twice in a row, also where the engine has mended this.
    page->navigations().requests().redirected(to);
    info.redirect(to);
}

void TCredentialGate::holdFrameNavigation(TBrowserPage* page, QWebEngineUrlRequestJob* job) {
    // The frame's document makes its navigation once the job is answered, and nothing when it
    // is refused.
    const auto go = [job] { TFrameScheme::letGo(job); };
    const QUrlQuery query(job->requestUrl());
    const QUrl url(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
    const bool post = query.queryItemValue(QStringLiteral("method"))
                          .compare(QLatin1String("post"), Qt::CaseInsensitive) == 0;
    // Only a document with an origin of its own inside a trusted page gets anything; nothing is
    // registered for another.
    if (!hasPage(page) || sessionCredentials.trusted().isEmpty() || !url.isValid() ||
        !inTrustedPage(sessionCredentials.trusted(), page, page->url(), job->initiator())) {
        go();
        return;
    }
    std::optional<Acquired> own = acquire(sessionCredentials.request(url, post), url, false, true);
    if (!own) {
        go();
        return;
    }
    const quint64 registration = own->record.registration;
    follow(registration, page,
           page->navigations().waitFrame(std::move(own->record), own->registering,
                                         TTicketPool::timings().deadlineMs, false, job));
}

int TCredentialGate::holdForTicket(TBrowserPage* page, const QUrl& url, bool post, Decided send,
                                   bool byDocument) {
    std::optional<Acquired> own =
        acquire(sessionCredentials.request(url, post), url, byDocument, true);
    if (!own)
        return 0;
    const quint64 registration = own->record.registration;
    TTabNavigations& navigations = page->navigations();
    const int key = registration
                        ? navigations.holdTop(std::move(own->record), own->registering,
                                              TTicketPool::timings().deadlineMs, std::move(send))
                        : navigations.decide(std::move(own->record));
    if (byDocument)
        navigations.givenByDocument(key, url, post);
    if (!registration)
        return key;
    follow(registration, page, key);
    return -1;
}

std::optional<TCredentialGate::Acquired>
TCredentialGate::acquire(const TSessionCredentials::Request& request, const QUrl& url,
                         bool byDocument, bool takeReady) {
    if (!request.ticket)
        return std::nullopt;
    const TTicketPool::Target target = sessionCredentials.ticketTarget(request);
    // Without a portal the request draws a ticket that goes out unannounced; without a session
    // it gets none.
    if (!target.valid())
        return std::nullopt;
    const QString& sessionid = request.sessionid;
    if (takeReady) {
        QDeadlineTimer ends;
        const QString ticket = tickets->take(target, TTicketPool::Asker::decided, &ends);
        if (!ticket.isEmpty())
            return Acquired{record(byDocument, url, sessionid, ticket, ends), QString()};
    }
    // A ticket that cannot be drawn leaves the request as it is, and so does the logon's reserve
    // spent.
    Acquired own{record(byDocument, url, sessionid, QString()), QString()};
    if (!sessionCredentials.createTicket(own.registering))
        return std::nullopt;
    own.record.registration = tickets->registerHeld(target, qstringToString(own.registering),
                                                    TTicketPool::timings().deadlineMs);
    if (!own.record.registration)
        return std::nullopt;
    return own;
}

TNavigationRecord TCredentialGate::record(bool byDocument, const QUrl& url,
                                          const QString& sessionid, const QString& ticket,
                                          std::optional<QDeadlineTimer> ends) const {
    TNavigationRecord decided;
    decided.byDocument = byDocument;
    decided.url = TNavigationRecord::bare(url);
    decided.sessionid = sessionid;
    decided.logon = logonCount;
    decided.ticket = ticket;
    decided.fresh = ends ? *ends : QDeadlineTimer(TTicketPool::timings().lifeMs.load());
    return decided;
}

TSessionCredentials::FormPost TCredentialGate::formPost(const QUrl& action, const QString& method,
                                                        const QString& enctype, const QString& body,
                                                        const QVariantList& parts) {
    const TSessionCredentials::FormPost post =
        sessionCredentials.formPost(action, method, enctype, body, parts);
    if (post.tooLarge)
        emit formTooLarge();
    return post;
}

TNavigationRecord TCredentialGate::ownPost(const QUrl& action,
                                           const TSessionCredentials::FormPost& post) const {
    TNavigationRecord own;
    own.url = action;
    own.sessionid = post.sessionid;
    own.logon = logonCount;
    own.ownPost = true;
    return own;
}

int TCredentialGate::holdPost(TBrowserControl* control, const QUrl& action,
                              const TSessionCredentials::FormPost& post,
                              std::function<void()> dropped) {
    auto* page = static_cast<TBrowserPage*>(control->page());
    if (!hasPage(page))
        return 0;
    return page->navigations().holdPost(ownPost(action, post), std::move(dropped));
}

void TCredentialGate::postForm(TBrowserControl* control, int key, const QUrl& action,
                               const TSessionCredentials::FormPost& post, const QByteArray& body) {
    auto* page = static_cast<TBrowserPage*>(control->page());
    if (!hasPage(page))
        return;
    QWebEngineHttpRequest request(action, QWebEngineHttpRequest::Post);
    // The body is shared, not copied, and the engine copies it once more on the load.
    request.setHeader("Content-Type", post.contentType);
    request.setPostData(body);
    // Until it goes it is the tab's held navigation, which whatever replaces or ends the tab's
    // navigations ends unsent (the end of its logon too). A post to a start address carries no
    // ticket: it waits for nothing else.
    const QPointer<TBrowserControl> target = control;
    if (!page->navigations().postReady(key, [target, request](const TNavigationRecord&) {
            if (target)
                target->load(request);
        }))
        return;
    if (post.signing)
        emit signingRequested();
}

void TCredentialGate::formSent(const QUrl& action, const QString& method, const QString& body) {
    if (sessionCredentials.sentFormSigns(action, method, body))
        emit signingRequested();
}
