// Server redirects between trusted applications that have sessions of their own, in real web
// views against the web application and a recording portal on loopback: what the request at the
// redirect's target carries.
#include "webscreenfixture.h"

#include "tbrowsercontrol.h"
#include "tbrowserpage.h"
#include "trequestrecords.h"
#include "ttabnavigations.h"

#include "portalmark.h"
#include "recordingportal.h"
#include "ticketfault.h"
#include "tticketpool.h"

#include <QDomDocument>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <QWebEngineProfile>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace webtest;

WebEnvironment* WebEnvironment::instance =
    static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

namespace {

using portaltest::registered;
using portaltest::Registered;
using portaltest::registrationOf;

// The logon's start page on localhost, and two applications with sessions of their own: app0
// with a base address, app1 with a base and a start address; all three hosts are ticket hosts.
// The portal records the tickets registered with it.
class WebRedirects : public WebScreenTest {
protected:
    void SetUp() override {
        WebScreenTest::SetUp();
        // Every request here is to carry its ticket: on a loaded machine a registration at the
        // test portal can take longer than the client's bound, after which a request rightly goes
        // without; the bound has cases of its own.
        TTicketPool::timings().deadlineMs = 5000;
        QString xml = "<applications>";
        const auto profile = [&](const QStringList& start, const QStringList& basis,
                                 const QString& sessionid) {
            xml += "<profile><start>";
            for (const QString& u : start)
                xml += "<urls>" + u.toHtmlEscaped() + "</urls>";
            xml += "</start><basis>";
            for (const QString& u : basis)
                xml += "<urls>" + u.toHtmlEscaped() + "</urls>";
            xml += "</basis>";
            if (!sessionid.isEmpty())
                xml += "<sessionid><urls>" + sessionid + "</urls></sessionid>";
            xml += "</profile>";
        };
        profile({app().url("/start/")}, {}, {});
        profile({}, {app().url("/app/", "http", "app0.localhost")}, "app-0");
        profile({app().url("/start/", "http", "app1.localhost")},
                {app().url("/app/", "http", "app1.localhost")}, "app-1");
        xml += "</applications>";
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(xml));
        startOn(page("origin", "http", "localhost", "/start/"));
        ASSERT_EQ(screen->setTrustedApplications(doc.documentElement()), 1);
        screen->setTicketHosts({"localhost", "app0.localhost", "app1.localhost"});
        screen->setUserData("u1", "s1", 1);
        screen->setServerInfo("127.0.0.1", portal.port(), 1);
    }
    void TearDown() override {
        WebScreenTest::TearDown();
        TTicketPool::timings().deadlineMs = poolDeadline;
        TTicketPool::timings().lifeMs = ticketLife;
    }
    // The value of a script expression in the tab's top document.
    QVariant evaluate(const QString& script) {
        const auto answer = std::make_shared<QVariant>();
        control(0)->page()->runJavaScript(
            script, [answer](const QVariant& value) { *answer = value.isValid() ? value : "?"; });
        waitUntil([&] { return answer->isValid(); });
        return *answer;
    }
    static QString encoded(const QString& u) { return QString(QUrl::toPercentEncoding(u)); }
    // An address of the application on host that answers with a redirect to to.
    QString redirect(const QString& host, const QString& to, const QString& extra = {}) {
        return app().url("/app/" + QString::number(++pageCounter) + "/redirect?to=" + encoded(to) +
                             extra,
                         "http", host);
    }

    std::string ticketFault(const Request& r, const QString& sessionid, QSet<QString>& seen) {
        return portaltest::ticketFault(portal, r, sessionid, seen);
    }

    const int poolDeadline = TTicketPool::timings().deadlineMs;
    const int ticketLife = TTicketPool::timings().lifeMs;
    // Answering late, so that a ticket registered after its request shows by far more than the
    // margin.
    nettest::Peer portal{{"record", "--cert", WebEnvironment::instance->certs + "/host.pem",
                          "--key", WebEnvironment::instance->certs + "/host.key",
                          "--handshake-delay", "0.2"}};
};

// app0 answers a request that carried a ticket of its session with a redirect into another
// session: app1's addresses, the logon's start page. The engine would send the new address app0's
// headers; the address is loaded afresh instead, with the session of its own and a ticket of its
// own registered for that session. No ticket goes out twice.
TEST_F(WebRedirects, IntoAnotherSessionTheAddressGetsItsOwnCredentials) {
    struct Row {
        const char* name;
        int status;
        QString to;
        // The session the target is decided for; whether it gets the session header.
        QString sessionid;
        bool sessionHeader;
    } rows[] = {
        {"302 to app1's base address", 302, page("r1", "http", "app1.localhost", "/app/"), "app-1",
         false},
        {"307 to app1's base address", 307, page("r2", "http", "app1.localhost", "/app/"), "app-1",
         false},
        {"302 to app1's start address", 302, page("r3", "http", "app1.localhost", "/start/"),
         "app-1", true},
        {"307 to app1's start address", 307, page("r4", "http", "app1.localhost", "/start/"),
         "app-1", true},
        {"302 to the logon's start page", 302, page("r5", "http", "localhost", "/start/"), "s1",
         true},
    };
    QSet<QString> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString from = app().url("/app/" + QString::number(++pageCounter) +
                                           "/redirect?status=" + QString::number(row.status) +
                                           "&to=" + QUrl::toPercentEncoding(row.to),
                                       "http", "app0.localhost");
        screen->navigateTo(from);
        // The target's own page, each row's titled apart: counted once it shows, when a second
        // load of it would have come before it or replaced it.
        ASSERT_TRUE(waitForTitle(0, QUrlQuery(QUrl(row.to)).queryItemValue("title")));
        EXPECT_EQ(control(0)->url().path(), pathOf(row.to));

        const QList<Request> left = app().requestsTo(pathOf(from));
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(ticketFault(left.first(), "app-0", seen), "") << "at app0";

        const QList<Request> arrived = app().requestsTo(pathOf(row.to));
        ASSERT_EQ(arrived.size(), 1) << "loaded more than once";
        const Request& r = arrived.first();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.headers.value("x-veskor-sessionid"),
                  row.sessionHeader ? row.sessionid : QString());
        EXPECT_EQ(r.headers.value("x-veskor-userid"), row.sessionHeader ? "u1" : QString());
        EXPECT_EQ(ticketFault(r, row.sessionid, seen), "") << "at the target";
    }
    ASSERT_TRUE(portalCaughtUp(portal, 1));
}

// A frame's server redirect: the engine would send the new address the headers of the frame's
// request (and a 307's body), and the page cannot tell which of its frames' requests was
// redirected. A redirect that would take what the page's frames carried to an address not
// entitled to all of it, for its own session, is stopped: another application's session, another
// host, a post's 307. Within the one session that a frame's request carried, the redirect goes on
// with that request's ticket.
TEST_F(WebRedirects, AFramesRedirectTakesItsCredentialsOnlyWithinTheirSession) {
    struct Row {
        const char* name;
        // The frame of the trusted page, whose request goes to from first, carrying a ticket of
        // fromSession, and is redirected to to.
        QString frame;
        QString from;
        QString fromSession;
        QString to;
        // Whether the request at to comes, with from's ticket.
        bool arrives;
    };
    std::vector<Row> rows;
    {
        const QString to = page("r0", "http", "outside.localhost", "/p/");
        const QString from = redirect("app0.localhost", to, "&status=307");
        rows.push_back({"a post's 307 to another host",
                        app().url("/app/" + QString::number(++pageCounter) +
                                      "/form?submit=1&action=" + encoded(from),
                                  "http", "app0.localhost"),
                        from, "app-0", to, false});
    }
    {
        const QString to = page("r1", "http", "app1.localhost", "/app/");
        const QString from = redirect("app0.localhost", to, "");
        rows.push_back({"into another application's session", from, from, "app-0", to, false});
    }
    {
        const QString to = page("r2", "http", "outside.localhost", "/p/");
        const QString from = redirect("app0.localhost", to, "");
        rows.push_back({"to another host", from, from, "app-0", to, false});
    }
    {
        // Last: by the time it has arrived, the stopped ones have long had their chance.
        const QString to = page("r3", "http", "app1.localhost", "/app/");
        const QString from = redirect("app1.localhost", to, "");
        rows.push_back({"within its own session", from, from, "app-1", to, true});
    }
    QSet<QString> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen->navigateTo(page("top", "http", "localhost", "/start/") +
                           "&frame=" + encoded(row.frame));
        ASSERT_TRUE(waitUntil([&] { return !app().requestsTo(pathOf(row.from)).isEmpty(); }));
        const QList<Request> left = app().requestsTo(pathOf(row.from));
        ASSERT_EQ(left.size(), 1);
        // The case is what it claims: the frame's request carried its session's ticket.
        EXPECT_EQ(left.first().method, row.frame == row.from ? "GET" : "POST");
        EXPECT_EQ(ticketFault(left.first(), row.fromSession, seen), "");
        if (!row.arrives)
            continue;
        ASSERT_TRUE(waitUntil([&] { return !app().requestsTo(pathOf(row.to)).isEmpty(); }));
        const QList<Request> arrived = app().requestsTo(pathOf(row.to));
        ASSERT_EQ(arrived.size(), 1);
        EXPECT_EQ(arrived.first().headers.value("x-veskor-ticket"),
                  left.first().headers.value("x-veskor-ticket"));
    }
    for (const Row& row : rows) {
        if (!row.arrives) {
            EXPECT_TRUE(app().requestsTo(pathOf(row.to)).isEmpty()) << row.name;
        }
    }
    ASSERT_TRUE(portalCaughtUp(portal, 1));
}

// Each frame's redirect is checked against what its own request carried, whatever the page's
// other frames did before: a refused redirect of one frame leaves the next one's checked, and two
// frames of different sessions sent to one address are told apart.
TEST_F(WebRedirects, EachFramesRedirectIsCheckedAgainstItsOwnRequest) {
    struct Row {
        const char* name;
        // The first frame's request, redirected at once; the second's, redirected a second later.
        QString firstFrom, firstTo, secondFrom, secondTo;
        // The session of the second frame's request, and whether its target gets it.
        QString secondSession;
        bool secondArrives;
    };
    std::vector<Row> rows;
    {
        const QString out1 = page("out1", "http", "outside.localhost");
        const QString out2 = page("out2", "http", "outside.localhost");
        rows.push_back({"two frames of one application sent out one after the other",
                        redirect("app0.localhost", out1), out1,
                        redirect("app0.localhost", out2, "&wait=1"), out2, "app-0", false});
    }
    {
        const QString out1 = page("out3", "http", "outside.localhost");
        const QString in0 = page("in0", "http", "app0.localhost", "/app/");
        rows.push_back({"an app-1 frame sent into app0 after an app-0 frame was stopped",
                        redirect("app0.localhost", out1), out1,
                        redirect("app1.localhost", in0, "&wait=1"), in0, "app-1", false});
    }
    {
        const QString out1 = page("out4", "http", "outside.localhost");
        const QString out2 = page("out5", "http", "outside.localhost");
        rows.push_back({"a chain within the application, then out",
                        redirect("app0.localhost", out1), out1,
                        redirect("app0.localhost", redirect("app0.localhost", out2), "&wait=1"),
                        out2, "app-0", false});
    }
    {
        const QString one = page("one", "http", "app1.localhost", "/app/");
        rows.push_back({"two frames of two sessions sent to one address",
                        redirect("app0.localhost", one), one,
                        redirect("app1.localhost", one, "&wait=1"), one, "app-1", true});
    }
    QSet<QString> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen->navigateTo(page("top", "http", "localhost", "/start/") + "&frame=" +
                           encoded(row.firstFrom) + "&frame=" + encoded(row.secondFrom));
        ASSERT_TRUE(waitForRequest(pathOf(row.secondFrom)));
        const QList<Request> second = app().requestsTo(pathOf(row.secondFrom));
        ASSERT_EQ(second.size(), 1);
        EXPECT_EQ(ticketFault(second.first(), row.secondSession, seen), "");
        if (row.secondArrives) {
            ASSERT_TRUE(waitForRequest(pathOf(row.secondTo)));
            const QList<Request> arrived = app().requestsTo(pathOf(row.secondTo));
            ASSERT_EQ(arrived.size(), 1) << "the first frame's redirect went too";
            EXPECT_EQ(arrived.first().headers.value("x-veskor-ticket"),
                      second.first().headers.value("x-veskor-ticket"));
        } else {
            // The page's load event waits for its frames' loads: once it has come, a redirect
            // let go would have reached its target.
            EXPECT_TRUE(waitUntil(
                [&] { return evaluate("document.readyState").toString() == "complete"; }, 20000));
            EXPECT_TRUE(app().requestsTo(pathOf(row.secondTo)).isEmpty());
        }
        EXPECT_TRUE(row.firstTo == row.secondTo || app().requestsTo(pathOf(row.firstTo)).isEmpty());
    }
    ASSERT_TRUE(portalCaughtUp(portal, 1));
}

// A request's redirect that its server answers after the logon it was sent in ended, or after
// its ticket's life, goes on with nothing of that request: the address is loaded afresh with what
// the logon of now gives it.
TEST_F(WebRedirects, ARedirectAnsweredLateCarriesNothingOfItsRequest) {
    nettest::Peer otherPortal{{"record", "--cert", WebEnvironment::instance->certs + "/host.pem",
                               "--key", WebEnvironment::instance->certs + "/host.key"}};
    enum class Meanwhile { anotherUser, anotherPortal, ticketLifePassed };
    struct Row {
        const char* name;
        Meanwhile meanwhile;
        QString to;
        QString sessionid;
        bool sessionHeader;
    } rows[] = {
        {"another user logged on, to a base address", Meanwhile::anotherUser,
         page("u2", "http", "app0.localhost", "/app/"), "app-0", false},
        {"another user logged on, to a start address", Meanwhile::anotherUser,
         page("u2s", "http", "app1.localhost", "/start/"), "app-1", true},
        {"another portal, to a start address", Meanwhile::anotherPortal,
         page("p2s", "http", "app1.localhost", "/start/"), "app-1", true},
        {"the ticket's life passed", Meanwhile::ticketLifePassed,
         page("old", "http", "app0.localhost", "/app/"), "app-0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen->setUserData("u1", "s1", 1);
        screen->setServerInfo("127.0.0.1", portal.port(), 1);
        TTicketPool::timings().lifeMs = row.meanwhile == Meanwhile::ticketLifePassed ? 1500 : 60000;
        const QString from = redirect("app0.localhost", row.to, "&wait=2.5");
        screen->navigateTo(from);
        ASSERT_TRUE(waitForRequest(pathOf(from)));
        const QString first =
            app().requestsTo(pathOf(from)).first().headers.value("x-veskor-ticket");
        ASSERT_FALSE(first.isEmpty());
        QString user = "u1";
        nettest::Peer* registeredAt = &portal;
        if (row.meanwhile == Meanwhile::anotherUser) {
            screen->setUserData("u2", "s2", 1);
            user = "u2";
        } else if (row.meanwhile == Meanwhile::anotherPortal) {
            screen->setServerInfo("127.0.0.1", otherPortal.port(), 1);
            registeredAt = &otherPortal;
        }
        ASSERT_TRUE(waitForTitle(0, QUrlQuery(QUrl(row.to)).queryItemValue("title")));
        const QList<Request> arrived = app().requestsTo(pathOf(row.to));
        ASSERT_EQ(arrived.size(), 1);
        const Request& r = arrived.first();
        const QString ticket = r.headers.value("x-veskor-ticket");
        EXPECT_NE(ticket, first) << "the first request's ticket went on";
        const Registered at = registrationOf(*registeredAt, ticket);
        EXPECT_EQ(at.userid, user);
        EXPECT_EQ(at.sessionid, row.sessionid);
        EXPECT_EQ(r.headers.value("x-veskor-userid"), row.sessionHeader ? user : QString());
    }
}

// The mark that names a frame's request is no part of the frame's address: its document never
// sees it, nor does the page that holds it, also after a redirect that took it on.
TEST_F(WebRedirects, AFramesDocumentNeverSeesItsRequestsMark) {
    const QString plain = page("plain", "http", "app1.localhost", "/app/");
    const QString target = page("target", "http", "app1.localhost", "/app/");
    const QString redirected = redirect("app1.localhost", target);
    // A fragment of the page's own, which the frame's document keeps.
    const QString own = page("own", "http", "app1.localhost", "/app/") + "#part;x=1";
    screen->navigateTo(page("top", "http", "app1.localhost", "/start/") + "&frame=" +
                       encoded(plain) + "&frame=" + encoded(redirected) + "&frame=" + encoded(own));
    ASSERT_TRUE(waitUntil([&] {
        return evaluate("frames.length === 3 && frames[0].document.title === 'plain' && "
                        "frames[1].document.title === 'target' && "
                        "frames[2].document.title === 'own'") == QVariant(true);
    }));
    EXPECT_EQ(evaluate("frames[0].location.href").toString(), plain);
    EXPECT_EQ(evaluate("frames[1].location.href").toString(), target);
    EXPECT_EQ(evaluate("frames[2].location.href").toString(), own);
    EXPECT_EQ(evaluate("frames[1].history.length + ' ' + frames[1].location.hash").toString(),
              evaluate("history.length").toString() + " ");
    // Each carried its ticket.
    QSet<QString> seen;
    EXPECT_EQ(ticketFault(app().requestsTo(pathOf(plain)).value(0), "app-1", seen), "");
    EXPECT_EQ(app().requestsTo(pathOf(target)).value(0).headers.value("x-veskor-ticket"),
              app().requestsTo(pathOf(redirected)).value(0).headers.value("x-veskor-ticket"));
    EXPECT_EQ(ticketFault(app().requestsTo(pathOf(own)).value(0), "app-1", seen), "");
}

// A page reads its frame's mark (the frame's timing entry, which the engine wrote before the
// document began) and gives it to a frame of its own whose request goes to another application,
// which sends it on into the first. The mark names nothing any more: the other application's
// session and ticket never reach the first, with tickets or without, for a start address (session
// and ticket) and a base address (ticket), a 302 and a 307.
TEST_F(WebRedirects, AMarkAPageReadGivesItsFramesNothing) {
    struct Row {
        const char* name;
        // app1's address that the page's frame goes to first.
        QString dir;
        int status;
        bool tickets;
    } rows[] = {
        {"from a start address, 302", "/start/", 302, true},
        {"from a start address, 307", "/start/", 307, true},
        {"from a base address, 302", "/app/", 302, true},
        {"from a base address, 307", "/app/", 307, true},
        {"from a start address, no ticket hosts", "/start/", 302, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        screen->setTicketHosts(row.tickets
                                   ? QStringList{"localhost", "app0.localhost", "app1.localhost"}
                                   : QStringList{});
        // The first application's page with a frame of its own, which carries its credentials:
        // app0's ticket, or with no ticket hosts the logon's session at its start page.
        const QString host = row.tickets ? "app0.localhost" : "localhost";
        const QString dir = row.tickets ? "/app/" : "/start/";
        const QString own = page("own", "http", host, dir);
        screen->navigateTo(page("top", "http", host, dir) + "&frame=" + encoded(own));
        ASSERT_TRUE(waitUntil([&] {
            return evaluate("frames.length === 1 && frames[0].document.title === 'own'") ==
                   QVariant(true);
        }));
        const QString read =
            evaluate("(function() { var e = frames[0].performance.getEntriesByType('navigation')"
                     "[0]; return e ? e.name : ''; })()")
                .toString();
        // The case is what it claims: the page saw its frame's mark.
        ASSERT_TRUE(TRequestRecords::hasMark(QUrl(read))) << read.toStdString();
        const QString mark = QUrl(read).fragment();
        const QString into = page("into", "http", host, dir);
        const QString from = app().url(row.dir + QString::number(++pageCounter) +
                                           "/redirect?status=" + QString::number(row.status) +
                                           "&to=" + encoded(into),
                                       "http", "app1.localhost");
        evaluate("(function() { var f = document.createElement('iframe'); f.src = '" + from + "#" +
                 mark + "'; document.body.appendChild(f); return 1; })()");
        ASSERT_TRUE(waitForRequest(pathOf(from)));
        const Request sent = app().requestsTo(pathOf(from)).first();
        // What app1 got is app1's; none of it may reach the first application.
        EXPECT_EQ(sent.headers.value("x-veskor-sessionid"),
                  row.dir == "/start/" ? "app-1" : QString());
        // The redirect is long answered once the next frame of the page has come.
        const QString after = page("after", "http", "outside.localhost");
        evaluate("(function() { var f = document.createElement('iframe'); f.src = '" + after +
                 "'; document.body.appendChild(f); return 1; })()");
        ASSERT_TRUE(waitForRequest(pathOf(after)));
        waitUntil([&] { return !app().requestsTo(pathOf(into)).isEmpty(); }, 1000);
        for (const Request& r : app().requestsTo(pathOf(into))) {
            EXPECT_EQ(r.headers.value("x-veskor-sessionid"), QString()) << "app1's session";
            EXPECT_EQ(r.headers.value("x-veskor-userid"), QString()) << "the user of app1's";
            EXPECT_TRUE(!r.headers.contains("x-veskor-ticket") ||
                        r.headers.value("x-veskor-ticket") != sent.headers.value("x-veskor-ticket"))
                << "app1's ticket";
        }
    }
}

// What ends a tab's navigation ends its frames' held requests too: a frame's first load waiting
// in the client's scheme for its ticket, and a navigation that a frame's document holds, never go
// once the tab was stopped, went to another page or was closed, however late the portal answers.
TEST_F(WebRedirects, WhatEndsATabsNavigationEndsItsFramesHeldRequests) {
    nettest::Peer slowPortal{{"record", "--cert", WebEnvironment::instance->certs + "/host.pem",
                              "--key", WebEnvironment::instance->certs + "/host.key",
                              "--handshake-delay", "2"}};
    screen->setServerInfo("127.0.0.1", slowPortal.port(), 1);
    enum class End { stop, newPage, closedTab };
    enum class Kind { firstLoad, documentsOwn };
    struct Row {
        const char* name;
        End end;
        Kind kind;
    } rows[] = {
        {"stopped, a first load", End::stop, Kind::firstLoad},
        {"stopped, a document's own", End::stop, Kind::documentsOwn},
        {"another page, a first load", End::newPage, Kind::firstLoad},
        {"another page, a document's own", End::newPage, Kind::documentsOwn},
        {"closed, a first load", End::closedTab, Kind::firstLoad},
        {"closed, a document's own", End::closedTab, Kind::documentsOwn},
    };
    int logon = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A logon of its own, with no ticket that another row's request left ready.
        screen->setUserData("u1", "s" + QString::number(++logon), 1);
        const int tab = row.end == End::closedTab ? 1 : 0;
        const QString never = page("never", "http", "app0.localhost", "/app/");
        QString frame = never;
        if (row.kind == Kind::documentsOwn) {
            frame = page("frame", "http", "app0.localhost", "/app/") + "&go=" + encoded(never);
        }
        const QString top =
            page("top", "http", "localhost", "/start/") + "&frame=" + encoded(frame);
        if (tab == 1)
            screen->registerNewBrowser(top);
        else
            screen->navigateTo(top);
        ASSERT_TRUE(waitUntil([&] { return control(tab) && control(tab)->url() == QUrl(top); }));
        if (row.kind == Kind::documentsOwn) {
            ASSERT_TRUE(waitForRequest(pathOf(frame), 30000));
        }
        auto* held = static_cast<TBrowserPage*>(control(tab)->page());
        ASSERT_TRUE(waitUntil([&] { return held->navigations().framesWait(); }));

        switch (row.end) {
        case End::stop:
            screen->navigateStop();
            break;
        case End::newPage:
            // Slow, so that the page before is still there when the portal answers.
            screen->navigateTo(page("next") + "&wait=3");
            break;
        case End::closedTab:
            screen->unregisterBrowser(1);
            break;
        }
        // A registration of the test's own, which the pool sends after the held one's: once the
        // portal has it and the window has handled what came before, the held request would
        // have been let go.
        const QString mark = "MARK" + QString::number(logon);
        screen->registerticket("u9", "mark", mark.toStdString());
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto all = registered(slowPortal);
                return std::any_of(all.begin(), all.end(),
                                   [&](const Registered& r) { return r.ticket == mark; });
            },
            30000));
        bool handled = false;
        QMetaObject::invokeMethod(
            screen.get(), [&] { handled = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return handled; }));
        // And a page of the tab's loaded after it: a request let go would have come before.
        const QString later = page("later");
        screen->navigateTo(later);
        EXPECT_TRUE(waitForTitle(0, "later"));
        EXPECT_TRUE(app().requestsTo(pathOf(never)).isEmpty()) << "the held request went";
    }
}

// A frame that its parent sends on while it still loads is a new navigation of the frame, whatever
// the engine calls it: its request waits for a ticket of its own as any frame's does.
TEST_F(WebRedirects, AFrameSentOnByItsParentWhileLoadingCarriesItsOwnTicket) {
    QSet<QString> seen;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QString slow = page("slow", "http", "outside.localhost") + "&wait=3";
        const QString on = page("on", "http", "app0.localhost", "/app/");
        screen->navigateTo(page("top", "http", "localhost", "/start/") + "&frame=" + encoded(slow) +
                           "&sendon=" + encoded(on));
        ASSERT_TRUE(waitForRequest(pathOf(on), 20000));
        EXPECT_EQ(ticketFault(app().requestsTo(pathOf(on)).first(), "app-0", seen), "");
    }
    ASSERT_TRUE(portalCaughtUp(portal, 1));
}

// A frame's request that carried nothing, redirected by its server into an application: the
// application's page loads in the frame, whatever the screen does with the redirect's request (it
// is no request of the frame's that its redirect check names).
TEST_F(WebRedirects, AFrameRedirectedIntoAnApplicationLoads) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QString into = page("into", "http", "app0.localhost", "/app/");
        const QString from = redirect("outside.localhost", into, run == 1 ? "&status=307" : "");
        screen->navigateTo(page("top", "http", "app1.localhost", "/start/") +
                           "&frame=" + encoded(from));
        ASSERT_TRUE(waitForRequest(pathOf(into), 20000)) << "the frame's redirect never arrived";
        ASSERT_TRUE(waitUntil([&] {
            return evaluate("frames.length === 1 && (function() { try { return "
                            "frames[0].document.title; } catch (e) { return 'other'; } })()") ==
                   QVariant("other");
        })) << "the frame's page was not shown";
    }
}

// The interceptor sends a frame's request that carries a ticket on to its own address with its
// mark, and the engine asks for it again there. Meanwhile the tab may begin its next navigation:
// the request still goes on as it is, and its hop is still its own. Qt WebEngine 6.4.2 crashes
// when the interceptor sends one request on twice in a row.
TEST_F(WebRedirects, ARequestSentOnGoesOnAsItIsWhateverTheTabBeganMeanwhile) {
    class Page : public TBrowserPage {
    public:
        using TBrowserPage::acceptNavigationRequest;
        using TBrowserPage::TBrowserPage;
    };
    Page tab(QWebEngineProfile::defaultProfile(), nullptr);
    const TRequestRecord carried{1, "app-0", false, true, QDeadlineTimer(60000)};
    const QUrl marked = tab.navigations().requests().mark(
        QUrl(page("framed", "http", "app0.localhost", "/app/")), carried);
    // Another frame's request, redirected by its server to an address with a fragment of its own.
    const QUrl hop(page("hop", "http", "app0.localhost", "/app/") + "#own");
    tab.navigations().requests().redirected(marked);
    ASSERT_TRUE(tab.acceptNavigationRequest(marked, QWebEnginePage::NavigationTypeRedirect, false));
    ASSERT_TRUE(tab.acceptNavigationRequest(hop, QWebEnginePage::NavigationTypeRedirect, false));
    // The tab's next navigation, before the engine asks for either request again.
    tab.acceptNavigationRequest(QUrl(page("next")), QWebEnginePage::NavigationTypeTyped, true);
    EXPECT_TRUE(tab.navigations().requests().cameBack(marked, false))
        << "it would be sent on a second time";
    EXPECT_FALSE(tab.navigations().requests().cameBack(marked, false));
    // The tab's own request to that address is no hop of the frame's: it gets what it is
    // entitled to.
    EXPECT_FALSE(tab.navigations().requests().takeHop(hop, true))
        << "the main frame's request taken for a hop";
    EXPECT_TRUE(tab.navigations().requests().takeHop(hop, false))
        << "another navigation took the frame's hop";
}

// The same in a real tab, round after round: a trusted page whose two frames carry tickets, then
// at once the screen's load or the page's own link: while the engine checks a frame's request sent
// on with its mark, right after that, or once the page is shown. The window stays up and every
// next page is shown.
TEST_F(WebRedirects, ANavigationRightAfterFramesWithTicketsLeavesTheTabWorking) {
    // A portal that answers at once, so that the frames come back while the next navigation
    // begins.
    nettest::Peer quick{{"record", "--cert", WebEnvironment::instance->certs + "/host.pem", "--key",
                         WebEnvironment::instance->certs + "/host.key"}};
    screen->setServerInfo("127.0.0.1", quick.port(), 1);
    enum class When { withinTheCheck, rightAfterIt, onceShown };
    const std::map<When, const char*> whenNames{{When::withinTheCheck, "within the check"},
                                                {When::rightAfterIt, "right after the check"},
                                                {When::onceShown, "once shown"}};
    auto* tab = static_cast<TBrowserPage*>(control(0)->page());
    int atTheCheck = 0;
    for (int round = 0; round < 50; ++round) {
        const bool link = round % 2 == 1;
        const When when = When(round / 2 % 3);
        SCOPED_TRACE("round " + std::to_string(round) + (link ? ", the link " : ", the screen ") +
                     whenNames.at(when));
        // The screen's load of a ticket host is held for a ticket of its own; the link goes out.
        const QString title = "next-" + QString::number(round);
        const QString next = link ? page(title, "http", "outside.localhost")
                                  : page(title, "http", "app1.localhost", "/app/");
        const QString top = page("top-" + QString::number(round), "http", "localhost", "/start/") +
                            "&frame=" + encoded(page("f1", "http", "app0.localhost", "/app/")) +
                            "&frame=" + encoded(page("f2", "http", "app1.localhost", "/app/")) +
                            "&next=" + encoded(next);
        // Its own, so that a call still queued when the round has ended does nothing.
        const auto went = std::make_shared<bool>(false);
        const auto go = [this, went, link, next] {
            if (std::exchange(*went, true))
                return;
            if (link)
                control(0)->page()->runJavaScript("document.getElementById('link').click()");
            else
                screen->navigateTo(next);
        };
        const QMetaObject::Connection check = QObject::connect(
            tab, &TBrowserPage::beforeNavigate, tab, [&](const QUrl& url, bool mainFrame) {
                if (when == When::onceShown || *went || mainFrame || !TRequestRecords::hasMark(url))
                    return;
                ++atTheCheck;
                if (when == When::withinTheCheck)
                    go();
                else
                    QMetaObject::invokeMethod(tab, go, Qt::QueuedConnection);
            });
        screen->navigateTo(top);
        // Under load the engine now and then leaves a load uncommitted, which the tab makes
        // again after its bound: a page is waited for that long and one load more.
        const bool shown = waitForTitle(0, "top-" + QString::number(round));
        if (shown && when == When::onceShown)
            go();
        // A round whose frames were not sent on yet goes on once they are.
        waitUntil([&] { return *went; }, 10000);
        go();
        QObject::disconnect(check);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(waitForTitle(0, title));
    }
    // The case is what it claims: the next navigation began as frames' requests were sent on.
    EXPECT_GE(atTheCheck, 20);
}

// Frames of one address wait for their tickets in the client's scheme and come back, while the
// page blanks or removes them, and frames of another application (marked, with fragments of their
// own, or sent on to that address with a fragment of the server's) are redirected to the same
// address. Each frame's way back is its own: nothing of the other application reaches it.
TEST_F(WebRedirects, FramesComingBackFromWaitingAreToldFromOtherFramesRedirects) {
    const QString into = page("into", "http", "app0.localhost", "/app/");
    const QString fromOwn = redirect("app1.localhost", into) + "#own";
    const QString fromPlain = redirect("app1.localhost", into, "&status=307");
    const QString fromServers = redirect("app1.localhost", into + "#servers");
    // A portal that answers at once: the frames of the address come back within a few
    // milliseconds, about when the page blanks or removes them.
    nettest::Peer quick{{"record", "--cert", WebEnvironment::instance->certs + "/host.pem", "--key",
                         WebEnvironment::instance->certs + "/host.key"}};
    screen->setServerInfo("127.0.0.1", quick.port(), 1);
    screen->navigateTo(page("top", "http", "localhost", "/start/"));
    ASSERT_TRUE(waitForTitle(0, "top"));
    // Every 20 ms a frame of the address and one of app1's, in turns, 240 in all. The address's
    // are blanked or removed between 5 and 60 ms after they came; app1's stay.
    evaluate("(function() { var n = 0; var app1 = ['" + fromOwn + "', '" + fromPlain + "', '" +
             fromServers +
             "']; var timer = setInterval(function() {"
             "  var f = document.createElement('iframe');"
             "  f.src = n % 2 ? app1[(n >> 1) % 3] : '" +
             into +
             "';"
             "  document.body.appendChild(f);"
             "  var k = n;"
             "  if (k % 2 === 0) setTimeout(function() { if (k % 4) f.remove(); else "
             "    f.src = 'about:blank'; }, 5 + k * 7 % 55);"
             "  if (++n === 240) { clearInterval(timer); document.title = 'done'; }"
             "}, 20); return 1; })()");
    ASSERT_TRUE(waitForTitle(0, "done", 30000));
    // What app1's requests carried.
    QSet<QString> app1Tickets;
    for (const QString& from : {fromOwn, fromPlain, fromServers})
        for (const Request& r : app().requestsTo(pathOf(from)))
            app1Tickets.insert(r.headers.value("x-veskor-ticket"));
    app1Tickets.remove(QString());
    // The case is what it claims: app1's frames carried tickets, and frames of the address came.
    EXPECT_FALSE(app1Tickets.isEmpty());
    ASSERT_TRUE(waitForRequest(pathOf(into)));
    // The last redirects are answered once a frame after them has come.
    const QString after = page("after", "http", "outside.localhost");
    evaluate("(function() { var f = document.createElement('iframe'); f.src = '" + after +
             "'; document.body.appendChild(f); return 1; })()");
    ASSERT_TRUE(waitForRequest(pathOf(after)));
    int withTicket = 0;
    for (const Request& r : app().requestsTo(pathOf(into))) {
        EXPECT_EQ(r.headers.value("x-veskor-sessionid"), QString()) << "app1's session";
        EXPECT_EQ(r.headers.value("x-veskor-userid"), QString()) << "a user id of app1's";
        EXPECT_FALSE(app1Tickets.contains(r.headers.value("x-veskor-ticket"))) << "app1's ticket";
        withTicket += r.headers.contains("x-veskor-ticket");
    }
    std::cout << "[ FIGURES  ] " << app().requestsTo(pathOf(into)).size()
              << " requests at the address, " << withTicket << " with a ticket; app1's frames "
              << app1Tickets.size() << " tickets\n";
}

} // namespace
