// What begins another logon in the credential gate, and what the gate decides then, with a tab's
// page that loads nothing: another user, a logoff, another portal and another list of applications
// begin one, which ends what the logon before held for the tab (its held navigation never goes,
// a frame's request waiting for its ticket is dropped), gives back what no request carried (the
// registration under way, the ticket lent), and refuses a redirect of what a request of the logon
// before carried; a renewal of the same user and session, and the same list of applications read
// again, as the logon flow does when it renews, do none of that. The screen's own post waits for
// its turn as the tab's held navigation, which whatever ends that ends. A later navigation that
// the document holds ends the one it is making again.
#include "tbrowsercontrol.h"
#include "tbrowserpage.h"
#include "tcredentialgate.h"
#include "tdocumentholds.h"
#include "ttabnavigations.h"
#include "waituntil.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QWebEngineProfile>

#include <functional>
#include <memory>
#include <vector>

namespace {

QDomDocument applications(const QString& start) {
    QDomDocument doc;
    doc.setContent("<applications><profile><start><urls>" + start +
                   "</urls></start></profile></applications>");
    return doc;
}

TEST(CredentialGate, AnotherLogonEndsGivesBackAndRefusesWhatTheOneBeforeDecided) {
    TCredentialGate gate;
    TBrowserPage page(QWebEngineProfile::defaultProfile(), nullptr);
    gate.addPage(&page, nullptr);
    TTabNavigations& navigations = page.navigations();
    QStringList left;
    QObject::connect(&navigations, &TTabNavigations::recordLeft,
                     [&](quint64 registration, const QString& ticket) {
                         left.append(registration ? "#" + QString::number(registration) : ticket);
                     });
    const QDomDocument list = applications("http://portal.test/start/");
    ASSERT_EQ(gate.setTrustedApplications(list.documentElement()), 1);
    gate.setUser("u1", "s1");
    gate.setServer("portal.test", 443, 1);
    struct Row {
        const char* name;
        std::function<void()> change;
        bool another;
    } rows[] = {
        {"the same user and session again", [&] { gate.setUser("u1", "s1"); }, false},
        {"the same list of applications again",
         [&] {
             const QDomDocument same = applications("http://portal.test/start/");
             gate.setTrustedApplications(same.documentElement());
         },
         false},
        {"the same portal again", [&] { gate.setServer("portal.test", 443, 1); }, false},
        {"another session of the user", [&] { gate.setUser("u1", "s2"); }, true},
        {"another user", [&] { gate.setUser("u2", "s2"); }, true},
        {"another portal", [&] { gate.setServer("portal.test", 8443, 1); }, true},
        {"a logoff", [&] { gate.clearUser(); }, true},
        {"another list of applications",
         [&] {
             const QDomDocument other = applications("http://portal.test/other/");
             gate.setTrustedApplications(other.documentElement());
         },
         true},
        {"the list cleared", [&] { gate.clearTrustedApplications(); }, true},
        {"the first list after the cleared one",
         [&] { gate.setTrustedApplications(list.documentElement()); }, true},
    };
    quint64 registration = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // What the logon before decided for the tab: its navigation held for a registration, a
        // frame's request ready with a ticket lent to it, and a request that carried its session.
        TNavigationRecord held;
        held.url = QUrl("http://portal.test/start/held");
        held.logon = gate.logon();
        held.registration = ++registration;
        bool went = false;
        const int key =
            navigations.holdTop(held, "H", 600000, [&](const TNavigationRecord&) { went = true; });
        TNavigationRecord frame;
        frame.url = QUrl("http://portal.test/start/frame");
        frame.logon = gate.logon();
        frame.ticket = "F" + QString::number(registration);
        navigations.waitFrame(frame, QString(), 600000, false);
        TRequestRecord carried;
        carried.logon = gate.logon();
        carried.sessionid = gate.credentials().sessionid();
        carried.session = true;
        const QUrl redirect("http://portal.test/start/next");
        const bool allowedBefore = gate.redirectAllowed(&page, redirect, false, {carried});
        if (!row.another) {
            EXPECT_TRUE(allowedBefore) << "the case is not what it claims";
        }
        left.clear();

        const int before = gate.logon();
        row.change();
        EXPECT_EQ(gate.logon() != before, row.another);
        EXPECT_EQ(navigations.topHeld(), !row.another) << "the held navigation";
        EXPECT_EQ(navigations.framesWait(), !row.another) << "the frame's request";
        const QStringList givenBack{"#" + QString::number(registration), frame.ticket};
        EXPECT_EQ(left, row.another ? givenBack : QStringList()) << "given back";
        EXPECT_EQ(gate.redirectAllowed(&page, redirect, false, {carried}),
                  allowedBefore && !row.another);
        // The registration ends: a navigation the logon's end dropped does not go.
        navigations.registrationEnded(key, true);
        EXPECT_EQ(went, !row.another) << "the held navigation went";
        navigations.endAll();
    }
}

// The document makes again a navigation decided for it and asks to hold a later one, whose ticket
// is still to be registered, before the engine's request for the first has reached the screen
// (the document's messages and its navigations come by different ways): the later one ends the
// first, as in the engine alone. One not begun yet is refused when it begins; one begun is
// stopped. Before, it went, and its document replaced the one that waited for the later
// navigation's ticket.
TEST(CredentialGate, ALaterHoldOfTheDocumentEndsTheNavigationItIsMakingAgain) {
    class Page : public TBrowserPage {
    public:
        using TBrowserPage::TBrowserPage;
        void triggerAction(WebAction action, bool checked = false) override {
            if (action == Stop)
                ++stops;
            TBrowserPage::triggerAction(action, checked);
        }
        int stops = 0;
    };
    for (const bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "begun" : "not begun yet");
        TCredentialGate gate;
        Page page(QWebEngineProfile::defaultProfile(), nullptr);
        TDocumentHolds holds;
        page.setDocumentHolds(&holds);
        gate.addPage(&page, &holds);
        const QDomDocument list = applications("http://portal.test/start/");
        ASSERT_EQ(gate.setTrustedApplications(list.documentElement()), 1);
        gate.setUser("u1", "s1");
        gate.setServer("portal.test", 443, 1);
        gate.setTicketHosts({"portal.test"});
        TTabNavigations& navigations = page.navigations();
        TNavigationRecord first;
        first.url = QUrl("http://portal.test/start/first");
        first.logon = gate.logon();
        first.byDocument = true;
        first.ticket = "T1";
        holds.making(navigations.decide(first));
        if (begun) {
            ASSERT_EQ(navigations.start(first.url, false, false), TTabNavigations::Start::decided);
            navigations.goes(first.url, false, false);
        }
        ASSERT_EQ(holds.hold(2, "http://portal.test/start/second", "get"), -1)
            << "the later one did not wait for its ticket";
        EXPECT_TRUE(navigations.topHeld());
        if (begun)
            EXPECT_EQ(page.stops, 1);
        else
            EXPECT_EQ(navigations.start(first.url, false, false), TTabNavigations::Start::refused);
        navigations.endAll();
    }
}

// The screen's own post goes from the event loop, not inside the form script's call; until then it
// is the tab's held navigation, from when the form is taken, while the files of its body still
// cross, until its turn: a stop, going back or forth, a reload, the tab's next navigation and
// another logon end it unsent, as they end a navigation the tab held for its ticket, and the files
// still crossing with it; only a post that nothing ended goes.
TEST(CredentialGate, TheScreensOwnPostGoesOnlyWhenNothingEndedItBeforeItsTurn) {
    TCredentialGate gate;
    const QDomDocument list = applications("http://portal.test/start/");
    ASSERT_EQ(gate.setTrustedApplications(list.documentElement()), 1);
    gate.setUser("u1", "s1");
    const QUrl action("http://portal.test/start/form");
    const QUrl after("data:text/html,after");
    int users = 1;
    struct Row {
        const char* name;
        std::function<void(TBrowserPage*)> then;
    } rows[] = {
        // It ends what every tab decided before; the rows after it post in the logon it begins.
        {"another logon",
         [&](TBrowserPage*) { gate.setUser("u" + QString::number(++users), "s2"); }},
        {"a stop", [](TBrowserPage* page) { page->screenCommand(QWebEnginePage::Stop); }},
        {"going back", [](TBrowserPage* page) { page->screenCommand(QWebEnginePage::Back); }},
        {"a reload", [](TBrowserPage* page) { page->screenCommand(QWebEnginePage::Reload); }},
        {"the tab's next navigation",
         [&](TBrowserPage* page) {
             gate.holdMainFrameNavigation(page, QUrl("http://elsewhere.test/"),
                                          QWebEnginePage::NavigationTypeTyped);
         }},
        {"nothing", [](TBrowserPage*) {}},
    };
    struct Tab {
        std::unique_ptr<TBrowserControl> control;
        QList<QUrl> went;
        int filesDropped = 0;
    };
    // Whether the row's end comes while the files of the post still cross, before its body is
    // complete, or once the post waits for its turn.
    for (const bool crossing : {false, true}) {
        SCOPED_TRACE(crossing ? "its files crossing" : "waiting for its turn");
        std::vector<Tab> tabs(std::size(rows));
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            Tab& tab = tabs[i];
            tab.control = std::make_unique<TBrowserControl>(nullptr, nullptr, nullptr);
            auto* page = static_cast<TBrowserPage*>(tab.control->page());
            gate.addPage(page, nullptr);
            QObject::connect(page, &TBrowserPage::beforeNavigate,
                             [&tab](const QUrl& url) { tab.went.append(url); });
            const TSessionCredentials::FormPost post = gate.formPost(
                action, "post", "application/x-www-form-urlencoded", "field=value", {});
            ASSERT_TRUE(post.post) << rows[i].name << ": the case is not what it claims";
            const int key =
                gate.holdPost(tab.control.get(), action, post, [&tab] { ++tab.filesDropped; });
            ASSERT_NE(key, 0);
            if (!crossing)
                gate.postForm(tab.control.get(), key, action, post, "field=value");
            rows[i].then(page);
            if (crossing)
                gate.postForm(tab.control.get(), key, action, post, "field=value");
        }
        ASSERT_TRUE(waitUntil([&] { return tabs.back().went.contains(action); }, 30000))
            << "the post that nothing ended";
        // A tab begins its navigations in order: once one loaded after the post has begun, the
        // post would have.
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            const bool ended = i + 1 < tabs.size();
            if (ended) {
                tabs[i].control->load(after);
                ASSERT_TRUE(waitUntil([&] { return tabs[i].went.contains(after); }, 30000));
                EXPECT_FALSE(tabs[i].went.contains(action)) << "the post went";
            }
            EXPECT_EQ(tabs[i].filesDropped, crossing && ended ? 1 : 0) << "its files dropped";
        }
        for (Tab& tab : tabs)
            gate.removePage(static_cast<TBrowserPage*>(tab.control->page()));
    }
}

} // namespace
