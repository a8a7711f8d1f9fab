// The host names of trusted applications as the engine writes them, in real web views against the
// web application and a recording portal on loopback: an application named in Unicode gets its
// credentials in each form of its name that the engine contacts, the screen's own loads
// (nontransitional) and a page's links (transitional) alike.
#include "webscreenfixture.h"

#include "portalmark.h"
#include "recordingportal.h"
#include "ticketfault.h"
#include "tticketpool.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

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

// The logon's start page on localhost, and an application named "straße.localhost" (Chromium
// takes every name under localhost for loopback) with a start and a base address and a session id
// of its own. Both names are ticket hosts, as configured: the application's in Unicode. The portal
// records the tickets registered with it.
class WebHosts : public WebScreenTest {
protected:
    void SetUp() override {
        WebScreenTest::SetUp();
        // Every request here is to carry its ticket: on a loaded machine a registration at the
        // test portal can take longer than the client's bound, after which a request rightly goes
        // without; the bound has cases of its own.
        TTicketPool::timings().deadlineMs = 5000;
        const QString xml =
            "<applications><profile><start><urls>" + app().url("/start/").toHtmlEscaped() +
            "</urls></start></profile><profile><start><urls>" +
            app().url("/start/", "http", kName).toHtmlEscaped() + "</urls></start><basis><urls>" +
            app().url("/app/", "http", kName).toHtmlEscaped() +
            "</urls></basis><sessionid><urls>ss-app</urls></sessionid></profile></applications>";
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(xml));
        startOn(page("origin", "http", "localhost", "/start/"));
        ASSERT_EQ(screen->setTrustedApplications(doc.documentElement()), 1);
        screen->setTicketHosts({"localhost", kName});
        screen->setUserData("u1", "s1", 1);
        screen->setServerInfo("127.0.0.1", portal.port(), 1);
    }
    void TearDown() override {
        WebScreenTest::TearDown();
        TTicketPool::timings().deadlineMs = poolDeadline;
    }

    // Runs script in the page that tab shows once the page has loaded, as the page's own would.
    void run(int tab, const QString& script) {
        control(tab)->page()->runJavaScript(
            "(function() { var go = function() { setTimeout(function() { " + script +
            " }, 0); }; if (document.readyState === 'complete') go();"
            " else window.addEventListener('load', go); })()");
    }
    // A script that follows a link of the page to url, as a user's click would.
    static QString linkTo(const QString& url) {
        return "var a = document.createElement('a'); a.href = " +
               QString::fromUtf8(QJsonDocument(QJsonArray{url}).toJson(QJsonDocument::Compact)) +
               "[0]; document.body.appendChild(a); a.click();";
    }

    std::string ticketFault(const Request& r, const QString& sessionid, QSet<QString>& seen) {
        return portaltest::ticketFault(portal, r, sessionid, seen);
    }

    static inline const QString kName = QString::fromUtf8("straße.localhost");
    const int poolDeadline = TTicketPool::timings().deadlineMs;
    nettest::Peer portal{{"record", "--cert", WebEnvironment::instance->certs + "/host.pem",
                          "--key", WebEnvironment::instance->certs + "/host.key",
                          "--handshake-delay", "0"}};
};

// The screen loads the application's start address in the name's nontransitional form
// (xn--strae-oqa); a page's link to the same name reaches the application in its transitional
// form (strasse). Each request carries the application's session and a ticket registered for it,
// to its start address the session headers too.
TEST_F(WebHosts, AUnicodeNameGetsItsCredentialsInBothFormsTheEngineWrites) {
    const QString port = QString::number(app().port());
    struct Row {
        const char* name;
        // Whether the page links to url (else the screen loads it itself); the host that the
        // engine contacts; whether the request gets the session headers.
        bool link;
        QString url;
        QString host;
        bool session;
    } rows[] = {
        {"the screen's load of the start address", false, page("own", "http", kName, "/start/"),
         "xn--strae-oqa.localhost:" + port, true},
        {"a page's link to the start address", true, page("linked", "http", kName, "/start/"),
         "strasse.localhost:" + port, true},
        {"a page's link to the base address", true, page("based", "http", kName, "/app/"),
         "strasse.localhost:" + port, false},
        {"the screen's load of the base address", false, page("own-base", "http", kName, "/app/"),
         "xn--strae-oqa.localhost:" + port, false},
    };
    QSet<QString> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString title = QUrl(row.url).query().section('=', 1);
        if (row.link)
            run(0, linkTo(row.url));
        else
            screen->navigateTo(row.url);
        ASSERT_TRUE(waitForRequest(pathOf(row.url)));
        ASSERT_TRUE(waitForTitle(0, title));
        const QList<Request> arrived = app().requestsTo(pathOf(row.url));
        ASSERT_EQ(arrived.size(), 1) << "loaded more than once";
        const Request& r = arrived.first();
        EXPECT_EQ(r.headers.value("host"), row.host);
        EXPECT_EQ(r.headers.value("x-veskor-sessionid"), row.session ? "ss-app" : QString());
        EXPECT_EQ(r.headers.value("x-veskor-userid"), row.session ? "u1" : QString());
        EXPECT_EQ(ticketFault(r, "ss-app", seen), "");
    }
    ASSERT_TRUE(portalCaughtUp(portal, 1));
}

} // namespace
