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

} // namespace
