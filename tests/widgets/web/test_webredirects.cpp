// Server redirects between trusted applications that have sessions of their own, in real web
// views against the web application and a recording portal on loopback: what the request at the
// redirect's target carries.
#include "webscreenfixture.h"

#include "tbrowserpage.h"
#include "ttabnavigations.h"

#include "portalmark.h"
#include "recordingportal.h"
#include "ticketfault.h"
#include "tticketpool.h"

#include <QDomDocument>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <string>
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
    screen->navigateTo(page("top", "http", "app1.localhost", "/start/") +
                       "&frame=" + encoded(plain) + "&frame=" + encoded(redirected));
    ASSERT_TRUE(waitUntil([&] {
        return evaluate("frames.length === 2 && frames[0].document.title === 'plain' && "
                        "frames[1].document.title === 'target'") == QVariant(true);
    }));
    EXPECT_EQ(evaluate("frames[0].location.href").toString(), plain);
    EXPECT_EQ(evaluate("frames[1].location.href").toString(), target);
    EXPECT_EQ(evaluate("frames[1].history.length + ' ' + frames[1].location.hash").toString(),
              evaluate("history.length").toString() + " ");
    // Each carried its ticket.
    QSet<QString> seen;
    EXPECT_EQ(ticketFault(app().requestsTo(pathOf(plain)).value(0), "app-1", seen), "");
    EXPECT_EQ(app().requestsTo(pathOf(target)).value(0).headers.value("x-veskor-ticket"),
              app().requestsTo(pathOf(redirected)).value(0).headers.value("x-veskor-ticket"));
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

} // namespace
