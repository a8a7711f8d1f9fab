#pragma once

#include "tnavigationrecord.h"
#include "trequestrecord.h"
#include "tsessioncredentials.h"
#include "tticketpool.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDomNode;
class QWebEngineUrlRequestInfo;
class QWebEngineUrlRequestJob;
class TBrowserControl;
class TBrowserPage;
class TDocumentHolds;

// What the web screen's requests carry to the trusted applications, for one screen: the logon
// (user, session, portal, applications and ticket hosts) and its lifecycle, the credentials of each
// request of its tabs' pages, the check of each redirect against what its request carried, the
// forms that the screen posts itself, and the tickets registered for them (the ticket pool, and the
// navigations held for a ticket of their own). The screen keeps its widgets and tabs and tells the
// gate which pages are its tabs'. Used on the window's thread; only the pool has a thread of its
// own.
class TCredentialGate : public QObject {
    Q_OBJECT
public:
    explicit TCredentialGate(QObject* parent = nullptr);
    ~TCredentialGate() override;

    // The pages of the screen's tabs: a page that is none goes nowhere it would be held for. The
    // gate answers the page's and its top document's (holds) questions on its holds and
    // redirects. A page that leaves ends what was decided for it and its frames.
    void addPage(TBrowserPage* page, TDocumentHolds* holds);
    void removePage(TBrowserPage* page);

    // The logon. Each of these but a renewal (the same user and session again) and the same list
    // of applications again begins another logon (logon()), which ends what the one before
    // decided, held or took.
    void setUser(const QString& userid, const QString& sessionid);
    void clearUser();
    void setServer(const QString& host, int port, int mode);
    int setTrustedApplications(const QDomNode& applications);
    void clearTrustedApplications();
    void setTicketHosts(const QStringList& hosts);
    const TSessionCredentials& credentials() const { return sessionCredentials; }
    // The number of the logon that what is decided now belongs to.
    int logon() const { return logonCount; }

    // What became of a request of a tab's page: let go with a ticket, let go without, sent to
    // wait for its ticket in the client's scheme (TTabNavigations), reaching no server before it
    // comes back, or sent back to its own address with its mark first (TRequestRecords), asking
    // no server.
    enum class Sent { plain, ticketed, waiting, marked };
    // Called for every request of page before it is sent: adds the credential headers.
    Sent addCredentials(QWebEngineUrlRequestInfo& info, TBrowserPage* page);
    // Whether a redirect of a request of page that carried what records hold may go on to url;
    // a refused one of the main frame is loaded afresh, with what url is entitled to now.
    bool redirectAllowed(TBrowserPage* page, const QUrl& url, bool isMainFrame,
                         const std::vector<TRequestRecord>& records);
    // The screen's own load of url, before it begins: true when it waits for a ticket of its
    // own (the gate makes it once it may go).
    bool holdOwnLoad(TBrowserPage* page, const QUrl& url);
    // A new main-frame navigation of page: one of the screen's that is to carry a ticket and
    // finds none ready is held (true) until the portal has one registered for it.
    bool holdMainFrameNavigation(TBrowserPage* page, const QUrl& url,
                                 QWebEnginePage::NavigationType type);
    // A navigation that page's top document holds until it may go (TDocumentHolds::hold): the
    // number of what was decided for it when it may go at once (0: nothing), -1 when it goes
    // once its ticket is registered, or without it at the registration's bound.
    int holdPageNavigation(TBrowserPage* page, TDocumentHolds* holds, int id, const QUrl& url,
                           bool post);
    // A navigation that a sub-frame's document of page holds until it may go: job (of the
    // client's scheme) is answered then, once what its request carries is decided, and refused
    // when it will not go.
    void holdFrameNavigation(TBrowserPage* page, QWebEngineUrlRequestJob* job);
    // page's navigation is stopped (the screen's Stop), or its logon ends: nothing it or its
    // frames held goes, what was decided for them ends, and a post whose files still cross ends
    // unsent. The screen's Back, Forward and Reload end only the navigation it held.
    void endNavigation(TBrowserPage* page);

    // Whether the screen posts a form with the session fields itself (see
    // TSessionCredentials::formPost); one too large to take is refused (formTooLarge).
    TSessionCredentials::FormPost formPost(const QUrl& action, const QString& method,
                                           const QString& enctype, const QString& body,
                                           const QVariantList& parts);
    // The screen's own post of a form that formPost took, to action, as control's held
    // navigation while the files of its body cross: whatever ends that (the tab's next
    // navigation, a stop, going back or forth, a reload, another logon) ends them (dropped), and
    // the post never goes. Its key; 0 for a tab that is not the screen's.
    int holdPost(TBrowserControl* control, const QUrl& action,
                 const TSessionCredentials::FormPost& post, std::function<void()> dropped);
    // Sends the post key that holdPost held to action, its body complete, from control: from
    // the event loop, not inside the form script's call; nothing once it has ended.
    void postForm(TBrowserControl* control, int key, const QUrl& action,
                  const TSessionCredentials::FormPost& post, const QByteArray& body);
    // A form that the page sends itself: a signing request in the body of a post to a base
    // address goes to the window.
    void formSent(const QUrl& action, const QString& method, const QString& body);

    // A fresh ticket; 1, or 0 and an empty ticket.
    int createTicket(QString& ticket);
    // Announces one ticket of user and session at the logon's portal, from the pool's thread.
    void registerTicket(std::string userid, std::string sessionid, const std::string& ticket);

signals:
    // A request asks for a signature: the window is to be asked, never inside the engine's call.
    void signingRequested();
    // A form that the screen would post is too large, and was not sent.
    void formTooLarge();
    // The ticket hosts changed: the tabs' documents hold their navigations to these.
    void ticketHostsChanged();

private:
    using Decided = std::function<void(const TNavigationRecord& record)>;
    bool hasPage(const TBrowserPage* page) const;
    // What a record that no request carried leaves: a registration no longer wanted, or a ticket
    // ready for its session again. Every record's end comes here.
    void giveBack(quint64 registration, const QString& ticket);
    // The pool's report of a registration reaches the navigation that waits for it, and no other.
    void follow(quint64 registration, TBrowserPage* page, int navigation);
    // Another logon begins: what the one before decided, held or took ends unsent.
    void endLogon();
    void updateTicketTarget();
    // The screen's own post of a form that formPost took, to action, as the navigation that
    // will carry its session fields.
    TNavigationRecord ownPost(const QUrl& action, const TSessionCredentials::FormPost& post) const;
    // The ticket of page's main-frame request to url, when the request is to carry one: one
    // ready is decided for it and the request goes on (the key of the navigation decided, 0 when
    // nothing is); otherwise the request is held (-1), the pool's thread registers a ticket of its
    // own, and the tab decides it and send sends it again once the portal has it, or without it,
    // at most the registration's deadline later. byDocument: a navigation that the document holds
    // itself, not the screen's own load.
    int holdForTicket(TBrowserPage* page, const QUrl& url, bool post, Decided send,
                      bool byDocument = false);
    // The record of a navigation to url decided for sessionid in this logon, with ticket (none
    // when empty), whose life ends as given, else a whole life from now.
    TNavigationRecord record(bool byDocument, const QUrl& url, const QString& sessionid,
                             const QString& ticket,
                             std::optional<QDeadlineTimer> ends = std::nullopt) const;
    // A ticket for a navigation to url that can wait for one (see record()):
    // one ready (takeReady), lent to it, or one of its own drawn and given to the pool's thread,
    // whose registration the record then names and whose ticket is registering. None when the
    // request takes no ticket, has no portal or session to register it for, no ticket can be
    // drawn, or the reserve is spent: it goes as it is.
    struct Acquired {
        TNavigationRecord record;
        QString registering;
    };
    std::optional<Acquired> acquire(const TSessionCredentials::Request& request, const QUrl& url,
                                    bool byDocument, bool takeReady);
    // A frame's GET to url that is to carry a ticket and found none ready: sent to wait in the
    // client's scheme while the pool's thread registers one of its own; false when it cannot
    // wait and goes as it is.
    bool detourFrame(QWebEngineUrlRequestInfo& info, TBrowserPage* page, const QUrl& url,
                     const TSessionCredentials::Request& request);
    // The one way a request of page is sent elsewhere than it asked: to `to`, once in a row.
    static void sendOn(QWebEngineUrlRequestInfo& info, TBrowserPage* page, const QUrl& to);

    TSessionCredentials sessionCredentials;
    // The list of applications as last read, so that the same list again keeps the logon.
    QString applicationsText;
    QList<QPointer<TBrowserPage>> pages;
    // Tickets registered at the portal for the user's sessions.
    std::unique_ptr<TTicketPool> tickets;
    // Each registration under way, with the tab and the navigation that waits for it: until the
    // pool reports its end or the navigation gives it back.
    struct Follower {
        QPointer<TBrowserPage> page;
        int navigation = 0;
    };
    QHash<quint64, Follower> followers;
    int logonCount = 0;
};
