// Windows that a page opens, in the screen's tabs against a plain web view of the same profile
// whose windows open in a second plain view: the new tab takes the engine's navigation, so a form
// posted into it arrives as the engine alone sends it, the page's handle of the window is live
// and the new page knows its opener and referrer; a window to a ticket host carries its ticket.
#include "webapplicationsfixture.h"

#include "enginealone.h"
#include "recordingportal.h"
#include "ticketfault.h"

#include <QSet>
#include <QUrlQuery>
#include <QWebEngineNewWindowRequest>

#include <functional>
#include <optional>
#include <string>

using namespace webtest;

WebEnvironment* WebEnvironment::instance =
    static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

namespace {

// What a request shows of how it was sent and where it came from, each case's number left out.
QString seenBy(const Request& r, const QString& n) {
    QString text = r.method + " " + r.body + "\n";
    for (const char* name : {"content-type", "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest",
                             "sec-fetch-user", "origin", "referer"})
        text += QString(name) + ": " + r.headers.value(name, "-") + "\n";
    return text.replace(n, "N");
}

class WebNewWindows : public WebApplicationsTest {
protected:
    // A name of its own for each case, in its pages' addresses: seenBy leaves it out.
    QString caseName() { return "k" + QString::number(++pageCounter) + "k"; }

    // The plain view and the one its page's windows open in, as a browser's would.
    struct Plain {
        Plain() {
            window.resize(800, 600);
            window.show();
            QObject::connect(
                opener.page(), &QWebEnginePage::newWindowRequested,
                [this](QWebEngineNewWindowRequest& request) { request.openIn(window.page()); });
        }
        EngineAlone opener;
        QWebEngineView window;
    };

    // One of the two a case runs in: the screen, whose tab 0 opens the window as tab 1, or the
    // plain views.
    struct View {
        WebNewWindows* test;
        Plain* plain;
        const char* name() const { return plain ? "the engine alone" : "the screen"; }
        QWebEnginePage* opener() const {
            return plain ? plain->opener.page() : test->control(0)->page();
        }
        // The page of the window opened, once there is one.
        QWebEnginePage* window() const {
            if (plain)
                return plain->window.page();
            return test->screen->browserCount() > 1 ? test->control(1)->page() : nullptr;
        }
        bool show(const QString& url) {
            const QString title = QUrlQuery(QUrl(url)).queryItemValue("title");
            if (plain)
                return plain->opener.show(url) &&
                       waitUntil([&] { return plain->opener.title() == title; });
            test->screen->navigateTo(url);
            return test->waitForTitle(0, title);
        }
        // Runs script as the opener's own, in a task of its own.
        void run(const QString& script) {
            opener()->runJavaScript("setTimeout(function() { " + script + " }, 0);");
        }
        bool windowShows(const QString& title) {
            return waitUntil([&] { return window() && window()->title() == title; }, 20000);
        }
        // Closes the window the case opened.
        void closeWindow() {
            if (!plain && test->screen->browserCount() > 1)
                test->screen->unregisterBrowser(1);
        }
    };

    // The screen with one application, and the plain views: what each case runs in.
    void startBoth() {
        portal.emplace(recordingPortal());
        start(*portal, 1);
        plain.emplace();
    }
    // Runs a case in the plain views and then in the screen, closing the window it opened each
    // time: what the case saw (its second argument) in the screen is what it saw in the engine
    // alone, which is given back.
    QString inBothViews(const std::function<void(View&, QString&)>& act) {
        QString seen[2];
        for (View view : {View{this, &*plain}, View{this, nullptr}}) {
            SCOPED_TRACE(view.name());
            act(view, seen[view.plain ? 0 : 1]);
            if (HasFatalFailure())
                return {};
            view.closeWindow();
        }
        EXPECT_EQ(seen[1].toStdString(), seen[0].toStdString());
        return seen[0];
    }
    void TearDown() override {
        plain.reset();
        WebApplicationsTest::TearDown();
    }

    std::optional<nettest::Peer> portal;
    std::optional<Plain> plain;
};

// A form posted into a new window (target=_blank), from a page and from an application's page
// that carries nothing: the window's request is the engine's, with its method, body, Origin,
// Referer and fetch metadata.
TEST_F(WebNewWindows, AFormPostedIntoANewWindowArrivesAsTheEngineSendsIt) {
    const struct Row {
        const char* name;
        QString host;
        QString dir;
    } rows[] = {
        {"a page", "localhost", "/p/"},
        {"an application's page", host(0), "/free/"},
    };
    startBoth();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString seenAlone = inBothViews([&](View& view, QString& seen) {
            const QString n = caseName();
            const QString action = row.dir + "posted" + n;
            const QString form = app().url(
                row.dir + n + "/form?title=form" + n + "&target=_blank" +
                    "&field=b%3D2&action=" + QUrl::toPercentEncoding(action + "?title=posted" + n),
                "http", row.host);
            ASSERT_TRUE(view.show(form));
            view.run("document.getElementById('s').click();");
            ASSERT_TRUE(view.windowShows("posted" + n));
            const QList<Request> requests = app().requestsTo(action);
            ASSERT_EQ(requests.size(), 1);
            seen = seenBy(requests[0], n);
        });
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(seenAlone.startsWith("POST a=1&b=2\n")) << seenAlone.toStdString();
    }
}

// window.open, with an address and without: the opener's handle of the window is live (it is
// open, and the opener reads its address and writes into it), and the new page has its opener
// and its referrer, as in the engine alone.
TEST_F(WebNewWindows, AWindowOpenedByScriptIsTheOpenersOwn) {
    const struct Row {
        const char* name;
        bool address;
    } rows[] = {
        {"window.open(address)", true},
        {"window.open()", false},
    };
    startBoth();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString seenAlone = inBothViews([&](View& view, QString& seen) {
            const QString n = caseName();
            ASSERT_TRUE(view.show(app().url("/p/opener" + n + "?title=opener" + n)));
            const QString target = "/p/opened" + n;
            if (row.address) {
                view.run("window.w = window.open('" + target + "?title=opened" + n + "');");
            } else {
                view.run("window.w = window.open();"
                         " w.document.title = 'opened" +
                         n + "';");
            }
            ASSERT_TRUE(view.windowShows("opened" + n));
            QString text =
                "closed " + evaluateIn(view.opener(), "String(window.w.closed)").toString() +
                "\naddress " +
                evaluateIn(view.opener(), "(function() { try { return w.location.href; }"
                                          " catch (e) { return 'refused: ' + e.name; } })()")
                    .toString() +
                "\nopener " +
                evaluateIn(view.window(), "String(window.opener === null ? 'none' :"
                                          " window.opener.document.title)")
                    .toString() +
                "\nreferrer " + evaluateIn(view.window(), "document.referrer").toString();
            if (row.address) {
                const QList<Request> requests = app().requestsTo(target);
                ASSERT_EQ(requests.size(), 1);
                text += "\n" + seenBy(requests[0], n);
            }
            seen = text.replace(n, "N");
        });
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(seenAlone.startsWith("closed false\n")) << seenAlone.toStdString();
    }
}

// A window that the trusted start page opens on an application's ticket host: its request
// carries a ticket that the portal had before, for the application's session, and the window is
// still the start page's own.
TEST_F(WebNewWindows, AWindowToATicketHostCarriesItsTicket) {
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    QSet<QString> tickets;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QString n = QString::number(++pageCounter);
        const QString target = "/app/opened" + n;
        control(0)->page()->runJavaScript("window.w = window.open('" +
                                          app().url(target + "?title=opened" + n, "http", host(0)) +
                                          "');");
        ASSERT_TRUE(waitForTitle(1, "opened" + n));
        const QList<Request> requests = app().requestsTo(target);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(portaltest::ticketFault(portal, requests[0], session(0), tickets), "");
        EXPECT_EQ(evaluateIn(control(0)->page(), "String(window.w.closed)").toString(), "false");
        EXPECT_EQ(evaluateIn(control(1)->page(), "String(window.opener !== null)").toString(),
                  "true");
        screen->unregisterBrowser(1);
    }
}

} // namespace
