// Navigations held for their ticket and sent again: to the application each is the request the
// page itself would have sent, and what was decided for it goes with it.
#include "webapplicationsfixture.h"

#include "enginealone.h"
#include "pageevents.h"
#include "recordingportal.h"
#include "registrationgate.h"
#include "tbrowserpage.h"
#include "tdocumentholds.h"
#include "ttabnavigations.h"
#include "tticketpool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace webtest;
using portaltest::registered;

WebEnvironment* WebEnvironment::instance =
    static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

namespace {

// A script's form sent to URL as text/plain in windows-1252, with characters beyond ASCII and a
// line break.
const char* const textPlainForm =
    "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
    " f.enctype = 'text/plain'; f.acceptCharset = 'windows-1252';"
    " f.innerHTML = '<input name=q><textarea name=t></textarea>';"
    " f.q.value = '\\u00e4\\u20ac'; f.t.value = 'a\\nb';"
    " document.body.appendChild(f); f.requestSubmit();";

// Entries into applications (webapplicationsfixture.h) that the screen holds for their tickets.
class WebResend : public WebApplicationsTest {
protected:
    // Whether the screen has decided on a navigation of tab 0 to path, as the page or the user
    // started it (after begin, when given); waits.
    bool decided(const QString& path, const std::function<void()>& begin = {}) {
        bool seen = false;
        const auto users = QObject::connect(static_cast<TBrowserPage*>(control(0)->page()),
                                            &TBrowserPage::beforeMainFrameNavigation,
                                            [&](const QUrl& to, QWebEnginePage::NavigationType,
                                                bool&) { seen = seen || to.path() == path; });
        const auto pages = QObject::connect(
            control(0)->findChild<TDocumentHolds*>(), &TDocumentHolds::holdAsked,
            [&](int, const QString& to, bool, int&) { seen = seen || QUrl(to).path() == path; });
        // The screen's own load is decided before it begins.
        const auto own = QObject::connect(
            static_cast<TBrowserPage*>(control(0)->page()), &TBrowserPage::beforeOwnLoad,
            [&](const QUrl& to, bool&) { seen = seen || to.path() == path; });
        if (begin)
            begin();
        const bool done = waitUntil([&] { return seen; }, 20000);
        QObject::disconnect(users);
        QObject::disconnect(pages);
        QObject::disconnect(own);
        return done;
    }

    // Lets the registration for the earlier navigation (connection 0 at gate) through, and the
    // later one's (connection 1) only once the earlier navigation's request, had the screen asked
    // the page to make it again, has reached the application: the later one would otherwise
    // cancel it before its request leaves. The pool's thread begins the later registration after
    // it has queued the end of the earlier one to the window.
    void letInTurn(RegistrationGate& gate, const QString& earlierPath) {
        auto* resend = control(0)->findChild<TDocumentHolds*>();
        ASSERT_NE(resend, nullptr);
        int asked = 0;
        const auto watch = QObject::connect(resend, &TDocumentHolds::again, [&] { ++asked; });
        gate.let(0);
        const bool next = gate.arrived(1);
        // Shared: it may run after a failed wait.
        const auto handled = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            screen.get(), [handled] { *handled = true; }, Qt::QueuedConnection);
        waitUntil([&] { return *handled; }, 20000);
        QObject::disconnect(watch);
        ASSERT_TRUE(next) << "the later navigation's registration did not come";
        if (asked > 0)
            waitForRequest(earlierPath);
        gate.let(1);
    }

    // Cookies the application of host set for itself, as it would on an earlier visit.
    void setCookies(const QString& onHost) {
        QWebEngineCookieStore* store = QWebEngineProfile::defaultProfile()->cookieStore();
        const QUrl origin(app().url("/", "http", onHost));
        for (const auto& [name, policy] : {std::pair{"St", QNetworkCookie::SameSite::Strict},
                                           std::pair{"Lx", QNetworkCookie::SameSite::Lax}}) {
            QNetworkCookie cookie(name, "1");
            cookie.setDomain(onHost);
            cookie.setPath("/");
            cookie.setSameSitePolicy(policy);
            store->setCookie(cookie, origin);
        }
    }

    // Runs script in tab 0's page once it has loaded, as the page's own script.
    void run(int tab, const QString& script) {
        control(tab)->page()->runJavaScript(
            "(function() { var go = function() { setTimeout(function() { " + script +
            " }, 0); }; if (document.readyState === 'complete') go();"
            " else window.addEventListener('load', go); })()");
    }

    // Shows url in tab 0 under a fresh title and waits until its document has loaded (or, with
    // loading, until it is parsed while its images still load).
    bool show(const QString& url, bool loading = false) {
        const QString title = "from" + QString::number(++pageCounter);
        // A new window the row before opened may still be the current tab.
        screen->tabWidget()->setCurrentIndex(0);
        const QString address = url + (url.contains('?') ? "&" : "?") + "title=" + title;
        // What the tab's page went through meanwhile, for a page that is not shown.
        auto* watched = static_cast<TBrowserPage*>(control(0)->page());
        PageEvents events(watched);
        // The page before has finished loading (a page shown while its images still load
        // goes on loading), so that the engine takes the load as a new one.
        if (!waitUntil([&] { return !watched->isLoading(); }, 20000))
            std::cout << "[ NOTE     ] the page before still loading after 20000 ms\n";
        screen->navigateTo(address);
        // Now and then a loaded engine starts the load and sends its request, but never commits
        // its document: the tab stops it and makes it again once the bound has passed.
        const QString path = QUrl(address).path();
        const auto shown = [&] {
            return "; the tab shows " + control(0)->url().toString().toStdString() + " (" +
                   control(0)->title().toStdString() + "), the application had " +
                   std::to_string(app().requestsTo(path).size()) + " requests for it";
        };
        if (!waitForTitle(0, title, TTabNavigations::timings().commitBoundMs) &&
            control(0)->url().path() != path)
            std::cout << "[ NOTE     ] the engine has not committed the load of "
                      << path.toStdString() << shown() << "\n";
        if (!waitForTitle(0, title)) {
            std::cout << "[ NOTE     ] " << path.toStdString() << " not shown" << shown()
                      << "; meanwhile:\n  " << events.text() << "\n";
            return false;
        }
        QVariant state;
        return waitUntil(
            [&] {
                state.clear();
                control(0)->page()->runJavaScript("document.readyState",
                                                  [&](const QVariant& value) { state = value; });
                waitUntil([&] { return state.isValid(); }, 2000);
                return state.toString() == (loading ? "interactive" : "complete");
            },
            20000);
    }

    // The ticket registered at portal for request, with its session; empty when none.
    QString sessionOfTicket(nettest::Peer& portal, const Request& request) {
        const QString ticket = request.headers.value("x-veskor-ticket");
        if (ticket.isEmpty())
            return {};
        QString found;
        waitUntil([&] {
            for (const portaltest::Registered& r : registered(portal))
                if (r.ticket == ticket)
                    found = r.userid + "/" + r.sessionid;
            return !found.isEmpty();
        });
        return found;
    }
};

// What a request shows of where it came from and what it carries, the ticket left out; a
// multipart body's boundary is named B, since the engine draws one for each submission.
QString seenBy(const Request& r) {
    QString type = r.headers.value("content-type");
    QString body = r.body;
    const QRegularExpression boundary("boundary=(\\S+)");
    if (const auto m = boundary.match(type); m.hasMatch()) {
        body.replace(m.captured(1), "B");
        type.replace(m.captured(1), "B");
    }
    QString text = r.method + " " + QUrl(r.path).query() + "\n";
    for (const char* name : {"sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest", "sec-fetch-user",
                             "origin", "referer", "cookie"})
        text += QString(name) + ": " + r.headers.value(name, "-") + "\n";
    return text + "content-type: " + (type.isEmpty() ? "-" : type) + "\nbody: " + body + "\n";
}

// A kind of navigation a page makes.
struct PageNavigation {
    const char* id; // the case's name
    const char* name;
    // The script that goes to URL; whether the request goes in a new tab.
    QString script;
    bool newTab = false;
    // Whether the script runs while its page is still loading (an image comes late).
    bool whileLoading = false;
};

const PageNavigation pageNavigations[] = {
    {"link", "a link",
     "var a = document.createElement('a'); a.href = URL; document.body.appendChild(a);"
     " a.click();"},
    {"location", "location", "location.href = URL;"},
    {"locationReplace", "location.replace", "location.replace(URL);"},
    {"locationWhileLoading", "location while the page is still loading", "location.href = URL;",
     false, true},
    {"getForm", "a form with the get method",
     "var f = document.createElement('form'); f.method = 'get'; f.action = URL;"
     " f.acceptCharset = 'windows-1252';"
     " f.innerHTML = '<input name=q><textarea name=t></textarea>';"
     " f.q.value = '\\u00e4\\u20ac\\u00e9'; f.t.value = 'a\\nb';"
     " document.body.appendChild(f); f.requestSubmit();"},
    {"urlEncodedForm", "a form posted URL-encoded",
     "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
     " f.acceptCharset = 'windows-1252';"
     " f.innerHTML = '<input name=q><textarea name=t></textarea><button name=b value=go>';"
     " f.q.value = '\\u00e4\\u20ac\\u00e9'; f.t.value = 'a\\nb';"
     " document.body.appendChild(f); f.b.click();"},
    {"multipartForm", "a multipart form with a file",
     "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
     " f.enctype = 'multipart/form-data'; f.acceptCharset = 'windows-1252';"
     " f.innerHTML = '<textarea name=t></textarea><input type=file name=up>';"
     " f.t.value = 'a\\nb\\u00e4';"
     " var d = new DataTransfer();"
     " d.items.add(new File(['file\\r\\nbody'], 'f\\u00e4.txt', {type: 'text/plain'}));"
     " f.up.files = d.files; document.body.appendChild(f); f.requestSubmit();"},
    {"textPlainForm", "a text/plain form", textPlainForm},
    {"windowOpen", "window.open", "window.open(URL);", true},
    {"linkToANewWindow", "a link to a new window",
     "var a = document.createElement('a'); a.href = URL; a.target = '_blank';"
     " document.body.appendChild(a); a.click();",
     true},
};

void PrintTo(const PageNavigation& navigation, std::ostream* out) {
    *out << navigation.name;
}

// One kind of navigation per case: each row goes to other sites and back in two views, and each
// such step starts a render process, which on a loaded machine now and then never comes. A case
// of its own keeps the steps that a stalled engine makes it repeat few.
class WebResendNavigation : public WebResend,
                            public ::testing::WithParamInterface<PageNavigation> {};

// A kind of navigation, from an untrusted page and from the trusted start page, into a base
// address, held for its ticket and sent again, and into the same with no ticket hosts, where the
// engine sends it itself: the application sees the same request, the same cookies that SameSite
// rules give it and the same body bytes; the tab gets the same history.
TEST_P(WebResendNavigation, HeldIsThePagesOwnRequest) {
    const PageNavigation& kind = GetParam();
    nettest::Peer portal = recordingPortal("0");
    start(portal, 2);
    int application = 0;
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "from the start page" : "from an untrusted page");
        const int a = application++;
        setCookies(host(a));
        struct Seen {
            Request request;
            int entries = 0;          // history entries added
            QString backTo;           // the entry that going back leads to
            bool loadedAgain = false; // its page was loaded once more after a stall
        } free, held;
        for (Seen* seen : {&free, &held}) {
            screen->setTicketHosts(seen == &held ? ticketHosts : QStringList());
            const QString target = page("t", "http", host(a), "/app/");
            const QString slowImage =
                kind.whileLoading ? "?img=" + QUrl::toPercentEncoding(app().url("/slow?wait=5"))
                                  : QString();
            const int loadedAgainBefore = pagesLoadedAgain;
            // Counted from one entry: the engine keeps no more than 50, dropping the first
            // as it adds one.
            control(0)->page()->history()->clear();
            ASSERT_TRUE(show(trusted
                                 ? app().url("/start/" + QString::number(++pageCounter) + slowImage)
                                 : app().url("/p/" + QString::number(++pageCounter) + slowImage,
                                             "http", "127.0.0.1"),
                             kind.whileLoading));
            seen->loadedAgain = pagesLoadedAgain != loadedAgainBefore;
            QWebEngineHistory* history = control(0)->page()->history();
            const int before = history->count();
            const QString from = control(0)->title();
            const QString script =
                "(function() { var URL = " + QJsonDocument(QJsonArray{target}).toJson() + "[0]; " +
                kind.script + " })()";
            // What the tab's records give back: nothing, when the navigation that the
            // document makes again is the one the screen decided, and carries its ticket.
            QStringList givenBack;
            const auto giving = QObject::connect(
                &static_cast<TBrowserPage*>(control(0)->page())->navigations(),
                &TTabNavigations::recordLeft, [&](quint64 registration, const QString& t) {
                    givenBack.append(registration ? "#" + QString::number(registration) : t);
                });
            if (kind.whileLoading)
                control(0)->page()->runJavaScript(script);
            else
                run(0, script);
            const bool came = waitForRequest(pathOf(target));
            QObject::disconnect(giving);
            ASSERT_TRUE(came);
            seen->request = app().requestsTo(pathOf(target)).first();
            EXPECT_EQ(givenBack.join(' ').toStdString(), "")
                << "what was decided for the navigation did not go with it";
            // Counted once the target's own document shows: a second send, by the document
            // before or by the screen, would have come before it or replaced it.
            if (kind.newTab) {
                ASSERT_TRUE(waitUntil([&] { return screen->browserCount() == 2; }));
                ASSERT_TRUE(waitForTitle(1, "t"));
                EXPECT_EQ(control(1)->url().path(), pathOf(target));
                EXPECT_EQ(app().requestsTo(pathOf(target)).size(), 1) << "sent more than once";
                screen->unregisterBrowser(1);
                continue;
            }
            ASSERT_TRUE(waitUntil([&] { return control(0)->url().path() == pathOf(target); }));
            // The entry that going back leads to, once the page has loaded.
            ASSERT_TRUE(waitUntil(
                [&] { return !control(0)->title().isEmpty() && control(0)->title() != from; },
                20000));
            ASSERT_TRUE(waitUntil(
                [&] {
                    return !control(0)->page()->isLoading() &&
                           control(0)->url().path() == pathOf(target);
                },
                20000));
            EXPECT_EQ(app().requestsTo(pathOf(target)).size(), 1) << "sent more than once";
            seen->entries = history->count() - before;
            seen->backTo =
                history->backItem().title() == from ? "the page it came from" : "an earlier page";
        }
        // A new window's first navigation that waits for its ticket is loaded by the screen
        // (README): it goes as a load the user asked for, without the opener's Referer. The
        // engine's own is compared in test_webnewwindows.
        if (!kind.newTab) {
            EXPECT_EQ(seenBy(held.request).toStdString(), seenBy(free.request).toStdString());
        }
        if (held.loadedAgain || free.loadedAgain) {
            std::cout << "[ NOTE     ] history not compared: a page was loaded once more\n";
        } else {
            EXPECT_EQ(held.entries, free.entries);
            EXPECT_EQ(held.backTo, free.backTo);
        }
        EXPECT_FALSE(free.request.headers.contains("x-veskor-ticket"));
        EXPECT_EQ(sessionOfTicket(portal, held.request), "u1/" + session(a));
        std::cout << "[ SEEN     ] " << kind.name << (trusted ? " (trusted)" : " (untrusted)")
                  << "\n"
                  << seenBy(held.request).toStdString() << "entries " << held.entries
                  << ", back to " << held.backTo.toStdString() << "\n";
    }
}

// A page that goes to application A and 50 ms later to B: B replaces A as it would were nothing
// held, and carries a ticket of its own session. With the portal answering at once A has mostly
// gone when B comes; when B is decided while A's registration is still on its way to the portal,
// A is never sent, though the page was to make it again once its ticket came.
TEST_F(WebResend, ALaterNavigationReplacesAHeldOne) {
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "the portal answering at once"
                            : "A's registration reaching the portal once B is decided");
        nettest::Peer portal = recordingPortal("0");
        RegistrationGate gate(portal.port());
        start(atOnce ? portal.port() : gate.port(), 2);
        ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
        // A answers late, so that B comes while A is under way, as it does from any server.
        const QString a = page("t", "http", host(0), "/app/") + "&wait=2";
        const QString b = page("t", "http", host(1), "/app/");
        // B's address says how late the page's timer went off.
        const auto go = [&] {
            run(0, "var t0 = performance.now(); location.href = " +
                       QJsonDocument(QJsonArray{a}).toJson() +
                       "[0]; setTimeout(function() { location.href = " +
                       QJsonDocument(QJsonArray{b}).toJson() +
                       "[0] + '&after=' + Math.round(performance.now() - t0); }, 50);");
        };
        if (atOnce) {
            go();
        } else {
            // Watched from before the page starts: on a busy machine B may be decided before A's
            // registration is seen at the gate.
            ASSERT_TRUE(decided(pathOf(b), go));
            ASSERT_TRUE(gate.arrived(0)) << "A was not held";
            letInTurn(gate, pathOf(a));
        }
        ASSERT_TRUE(waitForRequest(pathOf(b)))
            << "A arrived " << app().requestsTo(pathOf(a)).size() << " times; the tab shows "
            << control(0)->url().toString().toStdString();
        EXPECT_EQ(sessionOfTicket(portal, app().requestsTo(pathOf(b)).last()), "u1/app-1");
        if (!atOnce) {
            EXPECT_EQ(app().requestsTo(pathOf(a)).size(), 0) << "A sent after B was decided";
        }
        ASSERT_TRUE(waitUntil([&] { return control(0)->url().path() == pathOf(b); }));
        // Nothing of A comes after B: a page that B's document goes to, answered as late as A,
        // shows only after A's answer, which would have replaced B, and this page's navigation
        // with it, had A still been under way. A can go only before B is decided, which is
        // before B's request leaves.
        const QString after = page("after", "http", host(1)) + "&wait=2";
        run(0, "location.href = " + QJsonDocument(QJsonArray{after}).toJson() + "[0];");
        ASSERT_TRUE(waitForTitle(0, "after")) << "A's answer replaced B";
        EXPECT_EQ(control(0)->page()->history()->backItem().url().path(), pathOf(b));
        EXPECT_LE(app().requestsTo(pathOf(a)).size(), 1) << "A sent more than once";
        const double bArrived = app().requestsTo(pathOf(b)).last().arrived;
        for (const Request& r : app().requestsTo(pathOf(a)))
            EXPECT_LT(r.arrived, bArrived) << "A sent after B";
        std::cout << "[ FIGURES  ] B went "
                  << QUrl(app().requestsTo(pathOf(b)).last().path).query().toStdString()
                  << " ms after A\n";
        screen.reset();
        WebScreenTest::SetUp();
    }
}

// A page that goes to B once its navigation to A, sent again, has reached A's application and
// waits for its answer: B cancels A as it would were nothing held, also while B itself still
// waits for its ticket, and A's page is never shown.
TEST_F(WebResend, ALaterNavigationCancelsAHeldOneUnderWay) {
    nettest::Peer portal = recordingPortal("0");
    RegistrationGate gate(portal.port());
    start(gate.port(), 2);
    ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
    const QString a = page("t", "http", host(0), "/app/") + "&wait=2";
    const QString b = page("b", "http", host(1), "/app/");
    run(0, "location.href = " + QJsonDocument(QJsonArray{a}).toJson() + "[0];");
    ASSERT_TRUE(gate.arrived(0)) << "A was not held";
    // How A's load ends.
    std::optional<QWebEngineLoadingInfo::LoadStatus> aEnded;
    const auto watch = QObject::connect(
        control(0)->page(), &QWebEnginePage::loadingChanged,
        [&](const QWebEngineLoadingInfo& info) {
            if (info.url().path() == pathOf(a) &&
                info.status() != QWebEngineLoadingInfo::LoadStartedStatus && !aEnded)
                aEnded = info.status();
        });
    gate.let(0);
    ASSERT_TRUE(waitForRequest(pathOf(a)));
    control(0)->page()->runJavaScript("location.href = " + QJsonDocument(QJsonArray{b}).toJson() +
                                      "[0];");
    // B's registration waits at the gate while A's answer comes: A ended when B was held, not
    // with its answer.
    ASSERT_TRUE(gate.arrived(1)) << "B was not held";
    EXPECT_TRUE(waitUntil([&] { return aEnded.has_value(); }, 20000)) << "A never ended";
    QObject::disconnect(watch);
    EXPECT_NE(aEnded, std::optional(QWebEngineLoadingInfo::LoadSucceededStatus))
        << "A went on while B was held";
    gate.let(1);
    ASSERT_TRUE(waitForRequest(pathOf(b)));
    EXPECT_EQ(sessionOfTicket(portal, app().requestsTo(pathOf(b)).last()), "u1/app-1");
    ASSERT_TRUE(waitForTitle(0, "b"));
    // A page that B's document goes to, answered as long after its request as A is: it shows
    // only after A's answer, which would have replaced B, and this page's navigation with it, had
    // A still been under way.
    const QString after = page("after", "http", host(1)) + "&wait=2";
    run(0, "location.href = " + QJsonDocument(QJsonArray{after}).toJson() + "[0];");
    ASSERT_TRUE(waitForTitle(0, "after")) << "A's answer replaced B";
    EXPECT_EQ(control(0)->page()->history()->backItem().url().path(), pathOf(b));
    // Made again once, before B.
    EXPECT_EQ(app().requestsTo(pathOf(a)).size(), 1);
}

// The user loads B while the page's navigation to A is held: B, decided later, loads with its own
// ticket, and A is never sent. When B comes just as the screen asks the page to make A again,
// what the page then makes is left unsent; with the portal answering late, B is still held when
// the page's navigation comes. When B comes while A's registration is still on its way to the
// portal, A is not made again at all.
TEST_F(WebResend, ANavigationDecidedLaterWinsOverOneBeingMadeAgain) {
    for (const bool asAsked : {true, false}) {
        SCOPED_TRACE(asAsked ? "B loaded as the page is asked to make A again"
                             : "B loaded while A's registration is on its way");
        nettest::Peer portal = recordingPortal(asAsked ? "0.3" : "0");
        RegistrationGate gate(portal.port());
        start(asAsked ? portal.port() : gate.port(), 2);
        ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
        const QString a = page("a", "http", host(0), "/app/");
        const QString b = page("b", "http", host(1), "/app/");
        auto* resend = control(0)->findChild<TDocumentHolds*>();
        ASSERT_NE(resend, nullptr);
        int asked = 0;
        const auto user = QObject::connect(resend, &TDocumentHolds::again, screen.get(), [&] {
            if (asAsked && asked++ == 0)
                screen->navigateTo(b);
        });
        run(0, "location.href = " + QJsonDocument(QJsonArray{a}).toJson() + "[0];");
        if (!asAsked) {
            ASSERT_TRUE(gate.arrived(0)) << "A was not held";
            ASSERT_TRUE(decided(pathOf(b), [&] { screen->navigateTo(b); }));
            letInTurn(gate, pathOf(a));
        }
        ASSERT_TRUE(waitForTitle(0, "b"));
        QObject::disconnect(user);
        EXPECT_EQ(sessionOfTicket(portal, app().requestsTo(pathOf(b)).last()), "u1/app-1");
        // A page of B's own, loaded once B is shown: A, were it made again, would be made by the
        // document before B, so before this page's request too, and replace B before it loads.
        run(0, "location.href = " +
                   QJsonDocument(
                       QJsonArray{app().url("/p/" + QString::number(++pageCounter) + "?title=after",
                                            "http", host(1))})
                       .toJson() +
                   "[0];");
        ASSERT_TRUE(waitForTitle(0, "after"));
        EXPECT_EQ(app().requestsTo(pathOf(a)).size(), 0);
        EXPECT_EQ(control(0)->page()->history()->backItem().url().path(), pathOf(b));
        screen.reset();
        WebScreenTest::SetUp();
    }
}

// A page's navigation held for its ticket when the tab stops, goes elsewhere, or the logon, the
// portal or the applications change, while it waits for its ticket, and once the screen has
// decided for it and asked the page to make it again, before the page has: what was decided for
// it goes with it (what the page then makes is not sent), and every request that reaches the
// application afterwards (the user's load of the same address) carries a ticket decided for the
// logon of its own.
TEST_F(WebResend, ADecidedTicketGoesWithItsNavigation) {
    int portalPort = 0;
    struct Row {
        const char* name;
        std::function<void()> between;
        QString user; // the logon the later request belongs to
    } rows[] = {
        {"the tab stopped", [&] { screen->navigateStop(); }, "u1"},
        {"the tab went elsewhere first", [&] { screen->navigateTo(page("elsewhere")); }, "u1"},
        {"a logoff and another user's logon",
         [&] {
             screen->clearUserData();
             screen->setUserData("u2", "s2", 1);
         },
         "u2"},
        {"the logon renewed in another session", [&] { screen->setUserData("u1", "s1b", 1); },
         "u1"},
        {"another portal, and the first one again",
         [&] {
             screen->setServerInfo("127.0.0.1", 9, 1);
             screen->setServerInfo("127.0.0.1", portalPort, 1);
         },
         "u1"},
        // The same list read again (a renewal) keeps it: the credential gate's rows.
        {"another application list", [&] { trustApplications(2); }, "u1"},
    };
    for (const bool decidedFirst : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) +
                         (decidedFirst ? ", once decided" : ", while it waits"));
            // While it waits: late, so that the navigation is still held when the row's event
            // comes.
            nettest::Peer portal = recordingPortal(decidedFirst ? "0" : "0.5");
            portalPort = portal.port();
            start(portal, 1);
            ASSERT_TRUE(
                show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
            const QString target = page("t", "http", host(0), "/app/");
            auto* resend = control(0)->findChild<TDocumentHolds*>();
            bool decided = false;
            bool happened = false;
            bool sentAgain = false;
            // While it waits: once the screen has held it, outside the page's call. Once
            // decided: directly, as the screen asks the page, before the page can make it.
            const auto watch = QObject::connect(resend, &TDocumentHolds::holdAsked, screen.get(),
                                                [&](int, const QString&, bool, int& record) {
                                                    decided = record < 0;
                                                    if (decidedFirst)
                                                        return;
                                                    QMetaObject::invokeMethod(
                                                        screen.get(),
                                                        [&] {
                                                            row.between();
                                                            happened = true;
                                                        },
                                                        Qt::QueuedConnection);
                                                });
            const auto sending = QObject::connect(
                resend, &TDocumentHolds::again, resend,
                [&] {
                    if (decidedFirst && !happened) {
                        row.between();
                        happened = true;
                        return;
                    }
                    sentAgain = true;
                },
                Qt::DirectConnection);
            // What the page does once it hears it may go: it makes the navigation again, and the
            // engine then ends that load, refused or sent; or it says it will not make it; or
            // another document begins, which the page's navigation cannot follow, and the tab
            // loads nothing more.
            bool making = false;
            bool answered = false;
            bool begun = false;
            auto* tab = control(0)->page();
            const auto answers = {
                QObject::connect(resend, &TDocumentHolds::madeAgain, [&] { making = true; }),
                QObject::connect(resend, &TDocumentHolds::notMade, [&] { answered = true; }),
                QObject::connect(resend, &TDocumentHolds::documentBegun,
                                 [&] { begun = begun || happened; }),
                QObject::connect(tab, &QWebEnginePage::loadingChanged,
                                 [&](const QWebEngineLoadingInfo& info) {
                                     answered = answered ||
                                                (making && info.url().path() == pathOf(target) &&
                                                 info.status() !=
                                                     QWebEngineLoadingInfo::LoadStartedStatus);
                                 }),
            };
            run(0, "location.href = " + QJsonDocument(QJsonArray{target}).toJson() + "[0];");
            const bool held = waitUntil([&] { return decided && happened; });
            QObject::disconnect(watch);
            ASSERT_TRUE(held) << "the page's navigation was not held";
            // A registration of the test's own, which the pool sends after every one asked for
            // before: once the portal has it and the window has handled what came before (and
            // what that began from the event loop), a held navigation whose registration went
            // before it has been let go, and one decided made again by the page.
            int marks = 0;
            const auto caughtUp = [&] {
                const QString mark =
                    "MARK" + QString::number(pageCounter) + "-" + QString::number(++marks);
                screen->registerticket("u9", "mark", mark.toStdString());
                EXPECT_TRUE(waitUntil([&] {
                    const auto all = registered(portal);
                    return std::any_of(
                        all.begin(), all.end(),
                        [&](const portaltest::Registered& g) { return g.ticket == mark; });
                }));
                for (int turn = 0; turn < 2; ++turn) {
                    bool handled = false;
                    QMetaObject::invokeMethod(
                        screen.get(), [&] { handled = true; }, Qt::QueuedConnection);
                    waitUntil([&] { return handled; });
                }
            };
            caughtUp();
            QObject::disconnect(sending);
            EXPECT_FALSE(sentAgain) << "the held navigation was let go";
            if (decidedFirst) {
                EXPECT_TRUE(
                    waitUntil([&] { return answered || (begun && !tab->isLoading()); }, 20000))
                    << "the page never answered";
                // What the page made, held again for a ticket of its own, would go now.
                caughtUp();
                EXPECT_TRUE(waitUntil([&] { return !tab->isLoading(); }, 20000));
                EXPECT_TRUE(app().requestsTo(pathOf(target)).isEmpty())
                    << "the decided navigation went";
            }
            for (const auto& c : answers)
                QObject::disconnect(c);
            const QString again = app().url(pathOf(target) + "?title=again", "http", host(0));
            screen->navigateTo(again);
            ASSERT_TRUE(waitForTitle(0, "again"));
            const QList<Request> requests = app().requestsTo(pathOf(target));
            ASSERT_FALSE(requests.isEmpty());
            for (const Request& r : requests)
                EXPECT_EQ(sessionOfTicket(portal, r), row.user + "/app-0") << r.path.toStdString();
            screen.reset();
            WebScreenTest::SetUp();
        }
    }
}

// A form posted to a base address and then a link to that address: each is held and carries a
// ticket of its own.
TEST_F(WebResend, APostToABaseAddressThenALinkToIt) {
    nettest::Peer portal = recordingPortal("0");
    start(portal, 1);
    const QString target = page("t", "http", host(0), "/app/");
    ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
    run(0, "var f = document.createElement('form'); f.method = 'post'; f.action = " +
               QJsonDocument(QJsonArray{target}).toJson() +
               "[0]; f.innerHTML = '<input name=q value=1>'; document.body.appendChild(f);"
               " f.requestSubmit();");
    ASSERT_TRUE(waitForRequest(pathOf(target)));
    ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
    run(0, "var a = document.createElement('a'); a.href = " +
               QJsonDocument(QJsonArray{target}).toJson() +
               "[0]; document.body.appendChild(a); a.click();");
    ASSERT_TRUE(waitUntil([&] { return app().requestsTo(pathOf(target)).size() == 2; }, 20000));
    const QList<Request> requests = app().requestsTo(pathOf(target));
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "q=1");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(sessionOfTicket(portal, requests[0]), "u1/app-0");
    EXPECT_EQ(sessionOfTicket(portal, requests[1]), "u1/app-0");
    EXPECT_NE(requests[0].headers.value("x-veskor-ticket"),
              requests[1].headers.value("x-veskor-ticket"));
}

} // namespace

namespace {

// Navigations that the page's document holds where it starts them, compared with the engine's
// own: the same kind of navigation with no ticket hosts, where nothing is held.
class WebHold : public WebResend {
protected:
    struct Sent {
        Request request;
        QString seen;    // seenBy() of the request
        int arrived = 0; // requests to the target
        int entries = 0; // history entries added
        QString backTo;  // the entry that going back leads to
    };
    // Where a row's page comes from: an untrusted host, the trusted start page, or the target's
    // own host, where the Referer names the whole address.
    enum From { untrusted, startPage, sameOrigin };
    // Runs script, with URL the address of a new page titled "t" of application a, on a new page
    // of from, in the screen's tab or in a plain view (alone), and waits until the target is shown
    // and a page after it, which the target's document goes to, too: a request of the target sent
    // twice would have come before that one's.
    Sent send(int a, From from, const QString& script, const QString& suffix, EngineAlone* alone) {
        Sent sent;
        const QString name = "t" + QString::number(pageCounter + 1);
        const QString target = page(name, "http", host(a), "/app/");
        const QString title = QUrl(target).query().section('=', 1);
        const QString n = QString::number(++pageCounter);
        const QString source = from == untrusted   ? app().url("/p/" + n, "http", "127.0.0.1")
                               : from == startPage ? app().url("/start/" + n)
                                                   : app().url("/free/" + n, "http", host(a));
        const bool shown = alone ? alone->show(source + "?title=alone" + n) : show(source);
        EXPECT_TRUE(shown);
        if (!shown)
            return sent;
        QWebEngineHistory* history = alone ? alone->history() : control(0)->page()->history();
        // Counted from one entry: the engine keeps no more than 50.
        history->clear();
        const QString address = alone ? alone->url().toString() : control(0)->url().toString();
        const auto titleNow = [&] { return alone ? alone->title() : control(0)->title(); };
        const auto go = [&](const QString& script) {
            if (alone)
                alone->run(script);
            else
                run(0, script);
        };
        const int before = history->count();
        const QString was = titleNow();
        go("(function() { var URL = " + QJsonDocument(QJsonArray{target + suffix}).toJson() +
           "[0]; " + script + " })()");
        if (!waitUntil([&] { return titleNow() == title; }, 20000)) {
            ADD_FAILURE() << "the target was not shown";
            return sent;
        }
        sent.entries = history->count() - before;
        sent.backTo =
            history->backItem().title() == was ? "the page it came from" : "an earlier page";
        const QString m = QString::number(++pageCounter);
        const QString after = app().url("/p/" + m + "?title=after" + m, "http", host(a));
        go("location.href = " + QJsonDocument(QJsonArray{after}).toJson() + "[0];");
        EXPECT_TRUE(waitUntil([&] { return titleNow() == "after" + m; }, 20000));
        const QList<Request> requests = app().requestsTo(pathOf(target));
        sent.arrived = int(requests.size());
        if (!requests.isEmpty()) {
            sent.request = requests.first();
            // Each page has a title and an address of its own.
            sent.seen = seenBy(sent.request)
                            .replace(address, "the page")
                            .replace(address.section('?', 0, 0), "the page")
                            .replace(name, "t");
        }
        return sent;
    }
    // The same navigation in a plain view of the screen's profile, where the engine alone sends
    // it, and held for its ticket in the screen: the application sees the same request, once,
    // and the tab the same history.
    void compare(nettest::Peer& portal, int a, From from, const QString& script,
                 const QString& suffix = QString()) {
        // Cookies of each SameSite kind, which the request carries as the engine gives them.
        setCookies(host(a));
        EngineAlone alone;
        const Sent own = send(a, from, script, suffix, &alone);
        const Sent held = send(a, from, script, suffix, nullptr);
        EXPECT_EQ(own.arrived, 1);
        EXPECT_EQ(held.arrived, 1) << "the held navigation arrived " << held.arrived << " times";
        EXPECT_EQ(held.seen.toStdString(), own.seen.toStdString());
        EXPECT_EQ(held.entries, own.entries);
        EXPECT_EQ(held.backTo.toStdString(), own.backTo.toStdString());
        EXPECT_FALSE(own.request.headers.contains("x-veskor-ticket"));
        EXPECT_EQ(sessionOfTicket(portal, held.request), "u1/" + session(a));
    }
};

// Forms that a page changes once sent, links with a referrer policy of their own, a page that
// replaces its address while its navigation waits, a meta refresh: what was sent goes again, not
// what the page holds by the time the ticket is there, as the engine alone sends it.
TEST_F(WebHold, AHeldNavigationGoesAgainAsItWasSent) {
    const QString form =
        "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
        " f.innerHTML = '<input name=q value=1><button name=b value=go>';"
        " document.body.appendChild(f); f.q.value = 'typed';";
    struct Kind {
        const char* name;
        QString script;
        QString suffix = QString();
    } kinds[] = {
        {"a form reset once sent",
         form + " f.addEventListener('submit', function() {"
                " setTimeout(function() { f.reset(); }, 0); }); f.b.click();"},
        {"a form whose fields are disabled once sent",
         form + " f.addEventListener('submit', function() { setTimeout(function() {"
                " f.q.disabled = true; f.b.disabled = true; }, 0); }); f.b.click();"},
        {"a form edited in the page's navigate listener",
         form + " navigation.addEventListener('navigate', function() { f.q.value = 'edited'; });"
                " f.b.click();"},
        {"a get form sent by a button that posts",
         "var f = document.createElement('form'); f.method = 'get'; f.action = URL;"
         " f.innerHTML = '<input name=q value=v><button name=b value=go formmethod=post>';"
         " document.body.appendChild(f); f.b.click();"},
        {"a form with a guard against a second submission",
         form + " var sent = false; f.addEventListener('submit', function(e) {"
                " if (sent) e.preventDefault(); sent = true; }); f.b.click();"},
        {"a form sent by script without a submit event", form + " f.submit();"},
        {"a form whose page adds a field in its formdata listener",
         "window.addEventListener('formdata', function(e) { e.formData.append('added', '1'); });"
         " " +
             form + " f.b.click();"},
        {"a form with a text field named _charset_",
         "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
         " f.innerHTML = '<input name=_charset_ value=mine><input type=hidden name=_charset_>"
         "<button name=b value=go>'; document.body.appendChild(f); f.b.click();"},
        {"a multipart form whose file field is emptied once sent",
         "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
         " f.enctype = 'multipart/form-data';"
         " f.innerHTML = '<input name=q value=1><input type=file name=up>';"
         " var d = new DataTransfer(); d.items.add(new File(['body'], 'f.txt', {type: "
         "'text/plain'}));"
         " f.up.files = d.files; document.body.appendChild(f);"
         " f.addEventListener('submit', function() { setTimeout(function() {"
         " f.up.value = ''; }, 0); }); f.requestSubmit();"},
        {"a link with rel=noreferrer",
         "var a = document.createElement('a'); a.href = URL; a.rel = 'noreferrer';"
         " document.body.appendChild(a); a.click();"},
        {"a link with referrerpolicy=no-referrer",
         "var a = document.createElement('a'); a.href = URL; a.referrerPolicy = 'no-referrer';"
         " document.body.appendChild(a); a.click();"},
        {"a link, the page's address replaced while it waits",
         "var a = document.createElement('a'); a.href = URL; document.body.appendChild(a);"
         " a.click(); history.replaceState(null, '', location.pathname + '-replaced');"},
        {"location, the page's address replaced while it waits",
         "location.href = URL; history.replaceState(null, '', location.pathname + '-replaced');"},
        {"a form, the page's address replaced once sent",
         form + " f.b.click(); history.replaceState(null, '', location.pathname + '-replaced');"},
        {"location.replace", "location.replace(URL);"},
        {"a form posted URL-encoded in windows-1252 by its button",
         "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
         " f.acceptCharset = 'windows-1252';"
         " f.innerHTML = '<input name=q><textarea name=t></textarea><button name=b value=go>';"
         " f.q.value = '\\u00e4\\u20ac\\u00e9'; f.t.value = 'a\\nb';"
         " document.body.appendChild(f); f.b.click();"},
        {"a multipart form with a file, its button's formenctype",
         "var f = document.createElement('form'); f.method = 'post'; f.action = URL;"
         " f.acceptCharset = 'windows-1252';"
         " f.innerHTML = '<textarea name=t></textarea><input type=file name=up>"
         "<button name=b value=go formenctype=multipart/form-data>';"
         " f.t.value = 'a\\nb\\u00e4';"
         " var d = new DataTransfer();"
         " d.items.add(new File(['file\\r\\nbody'], 'f\\u00e4.txt', {type: 'text/plain'}));"
         " f.up.files = d.files; document.body.appendChild(f); f.requestSubmit(f.b);"},
        {"a text/plain form", textPlainForm},
        {"a meta refresh", "var m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                           " m.content = '0;url=' + URL; document.head.appendChild(m);"},
        {"a link with a fragment",
         "var a = document.createElement('a'); a.href = URL; document.body.appendChild(a);"
         " a.click();",
         "#part"},
    };
    nettest::Peer portal = recordingPortal("0");
    start(portal, 1);
    for (const From from : {untrusted, startPage, sameOrigin}) {
        for (const Kind& kind : kinds) {
            const char* names[] = {" from an untrusted page", " from the start page",
                                   " from a page of the same origin"};
            SCOPED_TRACE(std::string(kind.name) + names[from]);
            compare(portal, 0, from, kind.script, kind.suffix);
        }
    }
}

// An outside page sends the window to an application whose answer is a late redirect to an
// outside address, and meanwhile starts a navigation to that address itself and cancels it in
// its own listener (the application answers only once it has): the redirect is checked as any
// other, and the outside address gets none of what the application's request carried.
TEST_F(WebHold, APageCannotSwitchOffTheRedirectCheck) {
    nettest::Peer portal = recordingPortal("0");
    start(portal, 1);
    for (const bool toStart : {false, true}) {
        SCOPED_TRACE(toStart ? "from a start address" : "from a base address");
        const QString n = QString::number(++pageCounter);
        const QString outside = app().url("/p/" + n + "?title=outside" + n, "http", "127.0.0.1");
        const QString mark = "/mark/" + n;
        const QString redirect = app().url((toStart ? "/start/" : "/app/") + n + "/redirect",
                                           "http", toStart ? "localhost" : host(0)) +
                                 "?after=" + mark +
                                 "&to=" + QString::fromLatin1(QUrl::toPercentEncoding(outside));
        ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
        run(0, "var OUT = " + QJsonDocument(QJsonArray{outside}).toJson() +
                   "[0]; navigation.addEventListener('navigate', function(e) {"
                   " if (e.destination.url !== OUT) return; e.preventDefault();"
                   " new Image().src = " +
                   QJsonDocument(QJsonArray{mark}).toJson() +
                   "[0]; }); location.href = " + QJsonDocument(QJsonArray{redirect}).toJson() +
                   "[0]; var tries = setInterval(function() { location.href = OUT; }, 100);");
        ASSERT_TRUE(waitForTitle(0, "outside" + n));
        const QList<Request> first = app().requestsTo(QUrl(redirect).path());
        ASSERT_EQ(first.size(), 1);
        EXPECT_TRUE(first[0].headers.contains(toStart ? "x-veskor-sessionid" : "x-veskor-ticket"));
        const QList<Request> out = app().requestsTo(pathOf(outside));
        ASSERT_FALSE(out.isEmpty());
        for (const Request& r : out)
            for (const char* name : {"x-veskor-ticket", "x-veskor-sessionid", "x-veskor-userid"})
                EXPECT_FALSE(r.headers.contains(name)) << name;
    }
}

// A page that goes to application A and 50 ms later to B, B held or not: the tab ends on B,
// never on the page before with nothing shown, and A's page never shows.
TEST_F(WebHold, APageThatNavigatesAgainSoonAfterEndsThere) {
    nettest::Peer portal = recordingPortal("0");
    start(portal, 2);
    for (const bool heldB : {true, false})
        for (int run_ = 0; run_ < 20; ++run_) {
            SCOPED_TRACE(std::string(heldB ? "B held" : "B not held") + ", run " +
                         std::to_string(run_));
            ASSERT_TRUE(
                show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
            // A answers late, so that B comes while A is under way, as it does from any server.
            const QString a = page("a", "http", host(0), "/app/") + "&wait=2";
            const QString title = "b" + QString::number(pageCounter + 1);
            const QString b =
                heldB ? page(title, "http", host(1), "/app/") : page(title, "http", "127.0.0.1");
            run(0, "location.href = " + QJsonDocument(QJsonArray{a}).toJson() +
                       "[0]; setTimeout(function() { location.href = " +
                       QJsonDocument(QJsonArray{b}).toJson() + "[0]; }, 50);");
            ASSERT_TRUE(waitForTitle(0, QUrl(b).query().section('=', 1)));
            EXPECT_LE(app().requestsTo(pathOf(a)).size(), 1);
            if (heldB) {
                EXPECT_EQ(sessionOfTicket(portal, app().requestsTo(pathOf(b)).last()), "u1/app-1");
            }
        }
}

// A renewal of the logon (the same user and session) while a navigation waits for its ticket:
// the navigation goes, with its ticket; another user's logon meanwhile leaves it unsent.
TEST_F(WebHold, ANavigationHeldOverARenewalGoes) {
    for (const bool renewal : {true, false}) {
        SCOPED_TRACE(renewal ? "a renewal" : "another user's logon");
        nettest::Peer portal = recordingPortal("0.5");
        start(portal, 1);
        ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
        const QString target =
            page("t" + QString::number(pageCounter + 1), "http", host(0), "/app/");
        QObject::connect(control(0)->findChild<TDocumentHolds*>(), &TDocumentHolds::holdAsked,
                         screen.get(), [&](int, const QString&, bool, int&) {
                             QMetaObject::invokeMethod(
                                 screen.get(),
                                 [&] {
                                     if (renewal)
                                         screen->setUserData("u1", "s1", 1);
                                     else
                                         screen->setUserData("u2", "s2", 1);
                                 },
                                 Qt::QueuedConnection);
                         });
        run(0, "location.href = " + QJsonDocument(QJsonArray{target}).toJson() + "[0];");
        if (renewal) {
            ASSERT_TRUE(waitForTitle(0, QUrl(target).query().section('=', 1)));
            EXPECT_EQ(sessionOfTicket(portal, app().requestsTo(pathOf(target)).last()), "u1/app-0");
        } else {
            // A page that the same document goes to afterwards: the held navigation, had it
            // gone, would have gone before it.
            const QString after = app().url("/p/" + QString::number(++pageCounter) + "?title=after",
                                            "http", "127.0.0.1");
            run(0, "location.href = " + QJsonDocument(QJsonArray{after}).toJson() + "[0];");
            ASSERT_TRUE(waitForTitle(0, "after"));
            EXPECT_TRUE(app().requestsTo(pathOf(target)).isEmpty());
        }
        screen.reset();
        WebScreenTest::SetUp();
    }
}

// What a hostile page does around its held navigations, with addresses A and B of applications
// 0 and 1 and S, a start address: nothing that it dispatches, cancels or sends decides where
// the credentials decided for another navigation go. Each row ends on the page of the last
// request it expects, once the page's document, which made them all, is gone.
TEST_F(WebHold, AHostilePageCannotSteerCredentials) {
    struct Row {
        const char* name;
        QString script;
        // What reaches the application, as "A" "B" "S" with the session that each ticket was
        // registered for ("-" for none), in order.
        QStringList arrived;
    } rows[] = {
        {"cancels the link made again and sends a form to another application instead",
         "var f = document.createElement('form'); f.method = 'post'; f.action = B;"
         " f.innerHTML = '<input name=evil value=1>'; document.body.appendChild(f);"
         " var seen = 0; navigation.addEventListener('navigate', function(e) {"
         " if (e.destination.url === A && ++seen === 1) { e.preventDefault(); f.submit(); } });"
         " var a = document.createElement('a'); a.href = A; document.body.appendChild(a);"
         " a.click();",
         {"B u1/app-1 evil=1"}},
        {"dispatches a submit event of its own before sending another form",
         "var f = document.createElement('form'); f.method = 'post'; f.action = S;"
         " f.innerHTML = '<input name=mine value=1>'; document.body.appendChild(f);"
         " var g = document.createElement('form'); g.method = 'post'; g.action = B;"
         " g.innerHTML = '<input name=q value=2>'; document.body.appendChild(g);"
         " f.dispatchEvent(new SubmitEvent('submit', {bubbles: true, cancelable: true}));"
         " g.submit();",
         {"B u1/app-1 q=2"}},
        {"closes a dialog by its form, then sends a form and follows a link",
         "var d = document.createElement('dialog'); d.innerHTML ="
         " '<form method=dialog><button name=x value=1>close</button></form>';"
         " document.body.appendChild(d); d.showModal(); d.querySelector('form').requestSubmit();"
         " var g = document.createElement('form'); g.method = 'post'; g.action = A;"
         " g.innerHTML = '<input name=q value=3>'; document.body.appendChild(g);"
         " setTimeout(function() { g.submit(); }, 0);",
         {"A u1/app-0 q=3"}},
    };
    nettest::Peer portal = recordingPortal("0.2");
    start(portal, 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString n = QString::number(++pageCounter);
        const auto target = [&](const QString& key, const QString& path, const QString& on) {
            return app().url(path + n + "?title=" + key + n, "http", on);
        };
        const QMap<QString, QString> targets{{"A", target("A", "/app/a", host(0))},
                                             {"B", target("B", "/app/b", host(1))},
                                             {"S", target("S", "/start/s", "localhost")}};
        ASSERT_TRUE(show(app().url("/p/" + QString::number(++pageCounter), "http", "127.0.0.1")));
        QString vars;
        for (auto it = targets.begin(); it != targets.end(); ++it)
            vars += "var " + it.key() + " = " + QJsonDocument(QJsonArray{it.value()}).toJson() +
                    "[0]; ";
        run(0, vars + row.script);
        ASSERT_TRUE(waitForTitle(0, row.arrived.last().section(' ', 0, 0) + n));
        QStringList arrived;
        for (auto it = targets.begin(); it != targets.end(); ++it)
            for (const Request& r : app().requestsTo(pathOf(it.value()))) {
                const QString session = sessionOfTicket(portal, r);
                arrived.append(it.key() + " " + (session.isEmpty() ? "-" : session) + " " +
                               (r.method == "POST" ? r.body : QString("GET")));
            }
        EXPECT_EQ(arrived.join(", ").toStdString(), row.arrived.join(", ").toStdString());
    }
}

// A single-page application's own history: pushState and replaceState to addresses of a ticket
// host go as the engine makes them, within the document. Nothing is held, loaded or registered,
// and a navigation of the user's that waits for its ticket meanwhile still arrives.
TEST_F(WebResend, ANavigationWithinTheDocumentIsNoLoad) {
    nettest::Peer portal = recordingPortal("0.5");
    start(portal, 1);
    ASSERT_TRUE(show(app().url("/app/spa", "http", host(0))));
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    const std::size_t registrations = registered(portal).size();
    const QString n = QString::number(++pageCounter);
    const QString pushed = "/app/pushed" + n;
    const QString replaced = "/app/replaced" + n;
    run(0, "window.spaMark = 42; history.pushState({}, '', '" + pushed +
               "'); history.replaceState({}, '', '" + replaced + "');");
    ASSERT_TRUE(waitUntil([&] { return control(0)->url().path() == replaced; }));
    // Had either been loaded, the document would have gone by now.
    waitUntil([] { return false; }, 1000);
    QVariant mark;
    control(0)->page()->runJavaScript("window.spaMark",
                                      [&mark](const QVariant& value) { mark = value; });
    ASSERT_TRUE(waitUntil([&] { return mark.isValid(); }));
    EXPECT_EQ(mark.toInt(), 42) << "the document was loaded again";
    // The user's own entry, held for its ticket, while the page goes on changing its address.
    const QString entry = page("entry", "http", host(0), "/app/");
    run(0, "var k = 0; window.spaTimer = setInterval(function() {"
           " history.pushState({}, '', '/app/spa' + k++); }, 30);");
    screen->navigateTo(entry);
    EXPECT_TRUE(waitForTitle(0, QUrl(entry).query().section('=', 1)))
        << "the user's entry was lost";
    EXPECT_TRUE(app().requestsTo(pushed).isEmpty());
    EXPECT_TRUE(app().requestsTo(replaced).isEmpty());
    ASSERT_TRUE(portalCaughtUp(portal, 1));
    EXPECT_EQ(registered(portal).size(), registrations + 1) << "registered for the history";
    EXPECT_EQ(sessionOfTicket(portal, app().requestsTo(pathOf(entry)).value(0)),
              "u1/" + session(0));
}

// Two navigations in one task, both held for their tickets: the later one is where the tab ends,
// as in the engine alone, whichever ticket the portal has first; the earlier one is never made.
TEST_F(WebResend, TheLaterOfTwoNavigationsInOneTaskWins) {
    nettest::Peer portal = recordingPortal("0");
    start(portal, 2);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Its first in turns, so that either ticket may be there first.
        const int earlier = run % 2;
        const QString first = page("first", "http", host(earlier), "/app/");
        const QString second = page("second", "http", host(1 - earlier), "/app/");
        ASSERT_TRUE(show(app().url("/start/" + QString::number(++pageCounter))));
        this->run(0, "location.href = " + QJsonDocument(QJsonArray{first}).toJson() +
                         "[0]; location.href = " + QJsonDocument(QJsonArray{second}).toJson() +
                         "[0];");
        EXPECT_TRUE(waitForTitle(0, QUrl(second).query().section('=', 1)));
        // Had the earlier one been made again, it would have come by now and replaced it.
        waitUntil([] { return false; }, 1000);
        EXPECT_EQ(control(0)->url().path(), pathOf(second));
        EXPECT_EQ(app().requestsTo(pathOf(second)).size(), 1);
        EXPECT_TRUE(app().requestsTo(pathOf(first)).isEmpty());
    }
}

// The session fields that the screen adds to a form it posts itself, taken out again.
QString withoutSessionFields(const Request& r) {
    if (r.headers.value("content-type").startsWith("multipart/")) {
        QString parts;
        for (const WebApp::Part& part : r.parts)
            if (!part.name.startsWith("px"))
                parts += part.name + "|" + part.filename + "|" + part.value + "\n";
        return r.method + " multipart\n" + parts;
    }
    QString body = r.body;
    body.remove(QRegularExpression("&?px(sessionid|userid)=[^&]*"));
    return r.method + " " + r.headers.value("content-type") + "\n" + body;
}

// How a page submits a form and then changes it at once.
struct FormSubmission {
    const char* name;
    QString script;
    // Whether the page's own submit event goes with it, so that the screen may post it.
    bool submitEvent = true;
};

const FormSubmission formSubmissions[] = {
    {"fieldDisabledRightAfter", "f.requestSubmit(f.b); f.q.disabled = true;"},
    {"fieldEditedRightAfter", "f.requestSubmit(f.b); f.q.value = 'edited';"},
    {"formResetRightAfter", "f.requestSubmit(f.b); f.reset();"},
    {"submitHandlersEvent",
     "window.n = 0; f.addEventListener('submit', function(e) { f.h.value = [e.isTrusted,"
     " e.submitter ? e.submitter.name : '-', ++window.n].join(' '); });"
     " f.b.click(); f.t.value = 'late';"},
    {"formSubmitEditedRightAfter", "f.submit(); f.q.value = 'edited';", false},
};

void PrintTo(const FormSubmission& submission, std::ostream* out) {
    *out << submission.name;
}

// One way of submitting a form per case: each row goes to other sites and back in two views, and
// each such step starts a render process, which on a loaded machine now and then never comes. A
// case of its own keeps the steps that a stalled engine makes it repeat few.
class WebResendForm : public WebResend, public ::testing::WithParamInterface<FormSubmission> {};

// Forms of a trusted page, each submitted and then changed at once by the page, into an address
// of no application, into a base address on a ticket host (held for its ticket) and into a start
// address (posted by the screen with the session fields when it is a post): each request is the
// one the engine alone sends for the same page, with the entry list of the moment of submission,
// and the page's submit handler sees the submission's own event. Every other form goes at once.
TEST_P(WebResendForm, GoesAsTheEngineAloneSendsIt) {
    const FormSubmission& row = GetParam();
    const QString form =
        "var f = document.createElement('form'); f.method = METHOD; f.action = URL;"
        " f.enctype = ENCTYPE;"
        " f.innerHTML = '<input name=q value=d><input name=_charset_><textarea name=t></textarea>"
        "<input name=h><button name=b value=go>go</button>';"
        " document.body.appendChild(f); f.q.value = 'v\\u00e4'; f._charset_.value = 'typed';"
        " f.t.value = 'a\\nb';";
    const struct Encoding {
        const char* method;
        const char* enctype;
    } encodings[] = {{"post", "application/x-www-form-urlencoded"},
                     {"post", "multipart/form-data"},
                     {"get", "application/x-www-form-urlencoded"}};
    enum Target { none, ticketHost, startAddress };
    nettest::Peer portal = recordingPortal("0");
    start(portal, 1);
    EngineAlone alone;
    // Rows that the engine alone gave nothing to compare with.
    int leftOut = 0;
    for (const Encoding& encoding : encodings) {
        for (const Target target : {none, ticketHost, startAddress}) {
            const char* to[] = {"no application", "a ticket host", "a start address"};
            SCOPED_TRACE(std::string(encoding.method) + " " + encoding.enctype + ", to " +
                         to[target]);
            bool aloneShown = true;
            Request seen[2];
            // The page each came from, which its Referer may name.
            QString source[2];
            for (const bool engine : {true, false}) {
                const QString url = target == none ? page("t", "http", "127.0.0.1")
                                    : target == ticketHost
                                        ? page("t", "http", host(0), "/app/")
                                        : page("t", "http", "localhost", "/start/");
                const QString script =
                    "(function() { var URL = " + QJsonDocument(QJsonArray{url}).toJson() +
                    "[0]; var METHOD = '" + encoding.method + "'; var ENCTYPE = '" +
                    encoding.enctype + "'; " + form + row.script + " })()";
                const QString from = app().url("/start/" + QString::number(++pageCounter));
                if (engine) {
                    source[0] = from + "?title=alone";
                    // The engine alone let its page stand even when made again: no fault of
                    // the client's, and nothing to compare the screen's request with.
                    if (!(aloneShown = alone.show(source[0]))) {
                        std::cout << "[ NOTE     ] row left out: the engine alone did not "
                                     "show its page\n";
                        ++leftOut;
                        break;
                    }
                    alone.run(script);
                } else {
                    ASSERT_TRUE(show(from));
                    source[1] = control(0)->url().toString();
                    run(0, script);
                }
                ASSERT_TRUE(waitForRequest(pathOf(url)));
                seen[engine ? 0 : 1] = app().requestsTo(pathOf(url)).first();
                // The document that it brings has come, so that the next row's page is new.
                if (engine)
                    EXPECT_TRUE(waitUntil([&] { return alone.title() != "alone"; }, 20000));
                else
                    EXPECT_TRUE(waitUntil([&] { return control(0)->url().path() == pathOf(url); }));
                EXPECT_EQ(app().requestsTo(pathOf(url)).size(), 1) << "sent more than once";
            }
            if (!aloneShown)
                continue;
            const bool screenPosts =
                target == startAddress && row.submitEvent && QString(encoding.method) == "post";
            if (screenPosts) {
                EXPECT_EQ(withoutSessionFields(seen[1]).toStdString(),
                          withoutSessionFields(seen[0]).toStdString());
                EXPECT_NE(seen[1].body.indexOf("pxsessionid"), -1);
            } else {
                EXPECT_EQ(seenBy(seen[1]).replace(source[1], "the page").toStdString(),
                          seenBy(seen[0]).replace(source[0], "the page").toStdString());
            }
        }
    }
    // A row is left out only once the engine stalled in this case, which then runs once more
    // (guitestmain.cpp): every row is compared in one of the two runs, or the case fails.
    EXPECT_EQ(leftOut, 0) << "rows left out";
}

INSTANTIATE_TEST_SUITE_P(PageNavigations, WebResendNavigation, ::testing::ValuesIn(pageNavigations),
                         [](const ::testing::TestParamInfo<PageNavigation>& info) {
                             return std::string(info.param.id);
                         });

INSTANTIATE_TEST_SUITE_P(Submissions, WebResendForm, ::testing::ValuesIn(formSubmissions),
                         [](const ::testing::TestParamInfo<FormSubmission>& info) {
                             return std::string(info.param.name);
                         });

// A page's "formdata" listeners, on a form of a trusted page that goes at once, waits for the
// screen to post it, or is held for a ticket: they see as many events as in the engine alone (for
// a post, the submission's entry list and the one the engine builds for its navigate event's
// formData, whether or not the page listens for navigate events; one for a get form), never one
// of the screen's own, neither on the form nor on the window, where the form the screen makes
// again would show. The answer is "204 No Content", so that the page stays to be asked.
TEST_F(WebResend, APagesFormdataListenersSeeWhatTheEngineAloneGives) {
    nettest::Peer portal = recordingPortal("0");
    start(portal, 1);
    EngineAlone alone;
    const struct Kind {
        const char* name;
        QString script;
    } kinds[] = {
        {"a submit button", "f.s.click();"},
        {"a submit button, the page listening for navigate events",
         "navigation.addEventListener('navigate', function(e) { window.fd = !!e.formData; });"
         " f.s.click();"},
        {"form.submit()", "f.submit();"},
        {"a get form", "f.method = 'get'; f.s.click();"},
    };
    enum Target { none, ticketHost, startAddress };
    for (const Kind& kind : kinds) {
        for (const Target target : {none, ticketHost, startAddress}) {
            const char* to[] = {"no application", "a ticket host", "a start address"};
            SCOPED_TRACE(std::string(kind.name) + ", to " + to[target]);
            // The form's events and the window's.
            QString counts[2];
            for (const bool engine : {true, false}) {
                const QString n = QString::number(++pageCounter);
                const QString action =
                    target == none         ? app().url("/p/" + n + "/redirect", "http", "127.0.0.1")
                    : target == ticketHost ? app().url("/app/" + n + "/redirect", "http", host(0))
                                           : app().url("/start/" + n + "/redirect");
                // The status goes in the query of a post's address and in a get form's fields.
                const QString form = app().url("/start/m" + n + "/form?field=status%3D204&action=" +
                                               QUrl::toPercentEncoding(action + "?status=204"));
                const QString script =
                    "(function() { window.all = 0; window.addEventListener('formdata',"
                    " function() { ++window.all; }); var f = document.getElementById('f'); " +
                    kind.script + " })()";
                if (engine) {
                    ASSERT_TRUE(alone.show(form));
                    alone.run(script);
                } else {
                    ASSERT_TRUE(show(form));
                    run(0, script);
                }
                ASSERT_TRUE(waitForRequest(QUrl(action).path()));
                // Asked twice, so that whatever the screen's answer brought has reached the page.
                QVariant snapshots;
                const QString asked =
                    "snapshots + ' on the form, ' + window.all + ' on the window'";
                for (int ask = 0; ask < 2; ++ask)
                    snapshots =
                        engine ? alone.evaluate(asked) : evaluateIn(control(0)->page(), asked);
                counts[engine ? 0 : 1] = snapshots.isValid() ? snapshots.toString() : "none";
                EXPECT_EQ(app().requestsTo(QUrl(action).path()).size(), 1);
            }
            EXPECT_FALSE(counts[0].startsWith("0 ")) << counts[0].toStdString();
            EXPECT_EQ(counts[1].toStdString(), counts[0].toStdString());
            std::cout << "[ SEEN     ] " << kind.name << ", to " << to[target] << ": "
                      << counts[0].toStdString() << " formdata events\n";
        }
    }
}

} // namespace
