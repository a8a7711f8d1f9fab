// Server redirects between trusted applications that have sessions of their own, in real web
// views against the web application and a recording portal on loopback: what the request at the
// redirect's target carries.
#include "webscreenfixture.h"

#include "portalmark.h"
#include "recordingportal.h"
#include "ticketfault.h"
#include "tticketpool.h"

#include <QDomDocument>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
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
    }

    std::string ticketFault(const Request& r, const QString& sessionid, QSet<QString>& seen) {
        return portaltest::ticketFault(portal, r, sessionid, seen);
    }

    const int poolDeadline = TTicketPool::timings().deadlineMs;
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
    const auto encoded = [](const QString& u) { return QString(QUrl::toPercentEncoding(u)); };
    const auto redirect = [&](const QString& host, const QString& to, const QString& extra) {
        return app().url("/app/" + QString::number(++pageCounter) + "/redirect?to=" + encoded(to) +
                             extra,
                         "http", host);
    };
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

} // namespace
