// The screen, whose script holds navigations to ticket hosts, against a plain web view of the same
// profile on the same pages: navigations within a document, two navigations one after the other,
// and frames go as the engine alone makes them, but for what the README lists.
#include "webapplicationsfixture.h"

#include "enginealone.h"
#include "portalmark.h"
#include "recordingportal.h"
#include "registrationgate.h"
#include "tticketpool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

using namespace webtest;
using portaltest::registered;

WebEnvironment* WebEnvironment::instance =
    static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

namespace {

QString quoted(const QString& text) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
        .chopped(1)
        .mid(1);
}

// What a request shows of where it came from, its ticket left out.
QString seenBy(const Request& r) {
    QString text = r.method + "\n";
    for (const char* name : {"sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest", "sec-fetch-user",
                             "origin", "referer", "cookie"})
        text += QString(name) + ": " + r.headers.value(name, "-") + "\n";
    return text;
}

// The applications of webapplicationsfixture.h; each case runs in the screen's tab 0 and in a
// plain view, where nothing is held.
class WebEngineAlone : public WebApplicationsTest {
protected:
    // Registrations the portal has noted, once it has caught up.
    std::size_t registrations(nettest::Peer& portal) {
        EXPECT_TRUE(portalCaughtUp(portal, 1));
        return registered(portal).size();
    }

    // Cookies of each SameSite kind that the application of onHost set for itself.
    static void setCookies(const QString& onHost, const QString& origin) {
        QWebEngineCookieStore* store = QWebEngineProfile::defaultProfile()->cookieStore();
        for (const auto& [name, policy] : {std::pair{"St", QNetworkCookie::SameSite::Strict},
                                           std::pair{"Lx", QNetworkCookie::SameSite::Lax}}) {
            QNetworkCookie cookie(name, "1");
            cookie.setDomain(onHost);
            cookie.setPath("/");
            cookie.setSameSitePolicy(policy);
            store->setCookie(cookie, QUrl(origin));
        }
    }

    // One of the two views a case runs in: the screen's tab 0, or the plain view.
    struct View {
        WebEngineAlone* test;
        EngineAlone* alone;
        const char* name() const { return alone ? "the engine alone" : "the screen"; }
        // Shows url, as the user's own load, and waits until its document has loaded.
        bool show(const QString& url) {
            const QString title = QUrlQuery(QUrl(url)).queryItemValue("title");
            if (alone)
                return alone->show(url) && waitUntil([&] { return alone->title() == title; });
            test->screen->navigateTo(url);
            return test->waitForTitle(0, title) &&
                   waitUntil([&] { return evaluate("document.readyState") == "complete"; });
        }
        // Runs script as the page's own, in a task of its own.
        void run(const QString& script) {
            const QString task = "setTimeout(function() { " + script + " }, 0);";
            if (alone)
                alone->run(task);
            else
                test->control(0)->page()->runJavaScript(task);
        }
        QVariant evaluate(const QString& script) {
            return alone ? alone->evaluate(script) : evaluateIn(test->control(0)->page(), script);
        }
        QUrl url() const { return alone ? alone->url() : test->control(0)->url(); }
        QString title() const { return alone ? alone->title() : test->control(0)->title(); }
        // The addresses that a target page of the application (tell=1) told, once it told one;
        // empty when none did within the bound.
        QString told() {
            QString addresses;
            waitUntil(
                [&] {
                    addresses = evaluate("told.join(' ')").toString();
                    return !addresses.isEmpty();
                },
                20000);
            return addresses;
        }
    };

    // Runs a case in the plain view alone and then in the screen's tab 0: what the case saw (its
    // second argument) in the screen is what it saw in the engine alone, or what expectedOf makes
    // of that where the README lists a difference. Returns what the engine alone saw.
    QString inBothViews(EngineAlone& alone, const std::function<void(View&, QString&)>& act,
                        const std::function<QString(const QString&)>& expectedOf = {}) {
        QString seen[2];
        for (View view : {View{this, &alone}, View{this, nullptr}}) {
            SCOPED_TRACE(view.name());
            act(view, seen[view.alone ? 0 : 1]);
            if (HasFatalFailure())
                return seen[0];
        }
        const QString expected = expectedOf ? expectedOf(seen[0]) : seen[0];
        EXPECT_EQ(seen[1].toStdString(), expected.toStdString()) << "the engine alone:\n"
                                                                 << seen[0].toStdString();
        return seen[0];
    }
};

// Navigations within a document to an address on a ticket host: never a load, no request, no
// registration; the document stays, and the address and the history are as in the engine alone.
TEST_F(WebEngineAlone, ANavigationWithinTheDocumentIsNoLoad) {
    const struct Row {
        const char* name;
        QString script; // TO is the new address's path
    } rows[] = {
        {"history.pushState()", "history.pushState({}, '', TO);"},
        {"history.replaceState()", "history.replaceState({}, '', TO);"},
        {"a fragment change", "location.hash = 'part';"},
        {"a link to a fragment",
         "var a = document.createElement('a'); a.href = '#linked'; document.body.appendChild(a);"
         " a.click();"},
    };
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inBothViews(alone, [&](View& view, QString& seen) {
            const QString n = QString::number(++pageCounter);
            const QString spa = app().url("/app/spa" + n + "?title=spa" + n, "http", host(0));
            const QString to = "/app/moved" + n;
            ASSERT_TRUE(view.show(spa));
            const std::size_t before = registrations(portal);
            const int entries = view.evaluate("history.length").toInt();
            view.run("window.spaMark = 42; var TO = " + quoted(to) + "; " + row.script);
            ASSERT_TRUE(waitUntil([&] { return view.url() != QUrl(spa); }));
            // Had it been loaded, the document would have gone by now.
            waitUntil([] { return false; }, 1000);
            EXPECT_EQ(view.evaluate("window.spaMark").toInt(), 42) << "the document was loaded";
            EXPECT_TRUE(app().requestsTo(to).isEmpty());
            EXPECT_EQ(app().requestsTo(QUrl(spa).path()).size(), 1);
            EXPECT_EQ(registrations(portal), before) << "registered for the address";
            seen = view.evaluate("location.href")
                       .toString()
                       .replace("spa" + n, "spaN")
                       .replace("moved" + n, "movedN") +
                   " entries +" +
                   QString::number(view.evaluate("history.length").toInt() - entries);
        });
        if (HasFatalFailure())
            return;
    }
}

// A page that changes its address every 60 ms while the user's own load of an application is
// held for its ticket: the load arrives, once, and commits, as in the engine alone.
TEST_F(WebEngineAlone, TheUsersLoadGoesWhileThePageChangesItsAddress) {
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (View view : {View{this, &alone}, View{this, nullptr}}) {
            SCOPED_TRACE(view.name());
            const QString n = QString::number(++pageCounter);
            ASSERT_TRUE(view.show(app().url("/app/spa" + n + "?title=spa" + n, "http", host(0))));
            view.run("window.k = 0; setInterval(function() {"
                     " history.pushState({}, '', '/app/spa' + window.k++); }, 60);");
            // Some changes of the address first.
            EXPECT_TRUE(waitUntil([&] { return view.evaluate("window.k >= 3").toBool(); }));
            const QString entry = page("entry" + n, "http", host(0), "/app/");
            EXPECT_TRUE(view.show(entry)) << "the user's load was lost";
            // The engine alone makes a load that it let stand again (enginealone.h).
            const qsizetype requests = app().requestsTo(pathOf(entry)).size();
            EXPECT_GE(requests, 1);
            EXPECT_LE(requests, view.alone ? view.alone->loads() : 1);
        }
    }
}

// The user's own load of an application, which the screen holds for its ticket, from a trusted
// page, an application's page that is not trusted and an outside page: the page before is left
// once (its beforeunload listener runs once) and the load reports one start and one end, as in
// the engine alone.
TEST_F(WebEngineAlone, TheUsersLoadLeavesThePageBeforeOnce) {
    const struct Row {
        const char* name;
        QString host;
        QString dir;
    } rows[] = {
        {"a trusted page", host(0), "/app/"},
        {"an application's page", host(0), "/free/"},
        {"an outside page", "outside.localhost", "/p/"},
    };
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inBothViews(alone, [&](View& view, QString& seen) {
            const QString n = QString::number(++pageCounter);
            ASSERT_TRUE(
                view.show(app().url(row.dir + "from" + n + "?title=from" + n, "http", row.host)));
            const QString left = "/p/left" + n;
            view.evaluate("addEventListener('beforeunload', function() {"
                          " navigator.sendBeacon(" +
                          quoted(app().url(left, "http", row.host)) + "); }); 1");
            QWebEnginePage* shown = view.alone ? alone.page() : control(0)->page();
            int started = 0;
            int finished = 0;
            const auto starts =
                QObject::connect(shown, &QWebEnginePage::loadStarted, [&] { ++started; });
            const auto ends =
                QObject::connect(shown, &QWebEnginePage::loadFinished, [&] { ++finished; });
            const QString entry = page("entry" + n, "http", host(0), "/app/");
            EXPECT_TRUE(view.show(entry));
            // The beacon of a second leaving would be on its way by now.
            const QString after = "/p/after" + n;
            view.evaluate("navigator.sendBeacon(" + quoted(app().url(after)) + "); 1");
            EXPECT_TRUE(waitForRequest(after));
            QObject::disconnect(starts);
            QObject::disconnect(ends);
            seen = QString("left %1, loads started %2, finished %3")
                       .arg(app().requestsTo(left).size())
                       .arg(started)
                       .arg(finished);
            if (!view.alone) {
                // The case is what it claims: the screen's load carried its ticket.
                EXPECT_TRUE(
                    app().requestsTo(pathOf(entry)).value(0).headers.contains("x-veskor-ticket"));
            }
        });
        if (HasFatalFailure())
            return;
    }
}

// A navigation made again once its ticket came is still under way (its server answers late) when
// the page asks for another one that waits for its ticket: the later one ends the earlier, as in
// the engine alone, and the tab ends on it.
TEST_F(WebEngineAlone, ALaterNavigationEndsAnEarlierOneStillUnderWay) {
    nettest::Peer portal = recordingPortal();
    start(portal, 4);
    EngineAlone alone;
    int sessions = 0;
    for (View view : {View{this, &alone}, View{this, nullptr}}) {
        SCOPED_TRACE(view.name());
        const QString n = QString::number(++pageCounter);
        const QString first = page("first" + n, "http", host(sessions++), "/app/") + "&wait=5";
        const QString second = page("second" + n, "http", host(sessions++), "/app/");
        ASSERT_TRUE(view.show(app().url("/start/" + n + "?title=from" + n)));
        view.run("location.href = " + quoted(first) + ";");
        ASSERT_TRUE(waitForRequest(pathOf(first)));
        view.run("location.href = " + quoted(second) + ";");
        EXPECT_TRUE(waitUntil([&] { return view.title() == "second" + n; }, 20000));
        // Had the earlier one gone on, its page would have come by now.
        waitUntil([] { return false; }, 6000);
        EXPECT_EQ(view.url().path(), pathOf(second));
        EXPECT_EQ(app().requestsTo(pathOf(second)).size(), 1);
    }
}

// Two navigations to held targets, in one task and in two close together: the tab ends on the
// later one as the engine alone does, and the earlier one is never made after the later one was
// asked for.
TEST_F(WebEngineAlone, TheLaterOfTwoNavigationsWins) {
    const struct Row {
        const char* name;
        QString script; // T1 and T2 the targets
    } rows[] = {
        {"in one task", "location.href = T1; location.href = T2;"},
        {"in two tasks", "location.href = T1; setTimeout(function() { location.href = T2; }, 0);"},
    };
    constexpr int runs = 4;
    // Two sessions of their own for each run, so that no ticket is ready: both are held.
    nettest::Peer portal = recordingPortal();
    start(portal, 2 * runs * int(std::size(rows)));
    EngineAlone alone;
    int sessions = 0;
    for (const Row& row : rows) {
        for (int run = 0; run < runs; ++run, sessions += 2) {
            SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(run));
            for (View view : {View{this, &alone}, View{this, nullptr}}) {
                SCOPED_TRACE(view.name());
                // Its first in turns, so that either ticket may be there first.
                const int earlier = sessions + run % 2;
                const int later = sessions + 1 - run % 2;
                const QString n = QString::number(++pageCounter);
                const QString first = page("first" + n, "http", host(earlier), "/app/");
                const QString second = page("second" + n, "http", host(later), "/app/");
                ASSERT_TRUE(view.show(app().url("/start/" + n + "?title=from" + n)));
                view.run("var T1 = " + quoted(first) + ", T2 = " + quoted(second) + "; " +
                         row.script);
                EXPECT_TRUE(waitUntil([&] { return view.title() == "second" + n; }, 20000));
                // Had the earlier one been made again, it would have come by now.
                waitUntil([] { return false; }, 1000);
                EXPECT_EQ(view.url().path(), pathOf(second));
                EXPECT_EQ(view.title(), "second" + n);
                const QList<Request> log = app().requests();
                qsizetype lastFirst = -1;
                qsizetype firstSecond = -1;
                int seconds = 0;
                for (qsizetype i = 0; i < log.size(); ++i) {
                    const QString path = QUrl(log[i].path).path();
                    if (path == pathOf(first))
                        lastFirst = i;
                    if (path == pathOf(second) && seconds++ == 0)
                        firstSecond = i;
                }
                EXPECT_EQ(seconds, 1);
                // The engine alone may have begun the earlier one, whose connection then comes to
                // the server after the later one's: it is only the screen that could make it
                // again.
                if (!view.alone) {
                    EXPECT_LT(lastFirst, firstSecond) << "the earlier one was made after the later";
                    EXPECT_TRUE(log.value(firstSecond).headers.contains("x-veskor-ticket"));
                }
            }
        }
    }
}

// A frame of a trusted page that goes to an application's base address: by its own link or
// script, from a document on the top's origin, on the top's host over https, on the target's
// origin and on another site; one that its parent of the same origin sends there (frame.src,
// frames[0].location); and one that a page adds there. The request (its fetch metadata, Referer
// and cookies) and the frame's address are the engine alone's but for what the README lists: a
// parent's navigation of its frame is made again by the frame's document, whose address is its
// Referer; what waits in the engine comes back cross-site, its Referer cut to its origin.
TEST_F(WebEngineAlone, AFramesNavigationGoesAsTheEngineAloneMakesIt) {
    enum Differs { nothing, referrerIsTheFrame, detour };
    struct Row {
        std::string name;
        // Where the page holding the frame comes from, and where the frame's document (empty for
        // none: the page adds the frame).
        QString top;
        QString frame;
        // What the frame's document or the page does; TO is the target.
        QString frameQuery;
        QString pageScript;
        Differs differs;
        // Whether the screen gives the request a ticket.
        bool ticket = true;
    };
    // The target is on a0.localhost, which the engine takes for a site of its own, apart from
    // localhost. A document of no trusted address (another scheme, another host) gives its
    // navigations nothing.
    const struct {
        const char* name;
        QString address;
        bool trusted;
    } frames[] = {
        {"the frame on the top's origin", "localhost/p/", true},
        {"the frame on the top's host over https", "https:localhost/p/", false},
        {"the frame on the target's origin", "a0.localhost/free/", true},
        {"the frame on another site", "127.0.0.1/p/", false},
    };
    std::vector<Row> rows;
    for (const auto& [way, query] :
         {std::pair{"a link", "click=1&next="}, std::pair{"location", "go="}})
        for (const auto& frame : frames)
            rows.push_back({std::string(way) + ", " + frame.name, "localhost/start/", frame.address,
                            query, "", nothing, frame.trusted});
    const QString addFrame =
        "var f = document.createElement('iframe'); f.src = TO; document.body.appendChild(f);";
    rows.push_back({"frame.src by the parent of its origin", "a0.localhost/app/",
                    "a0.localhost/app/", "", "document.querySelector('iframe').src = TO;",
                    referrerIsTheFrame});
    rows.push_back({"frames[0].location by the parent of its origin", "a0.localhost/app/",
                    "a0.localhost/app/", "", "frames[0].location = TO;", referrerIsTheFrame});
    rows.push_back(
        {"a new frame, on the top's origin", "a0.localhost/app/", "", "", addFrame, detour});
    rows.push_back({"a new frame, on another site than the top", "localhost/start/", "", "",
                    addFrame, detour});
    rows.push_back(
        {"a new frame of an untrusted page", "127.0.0.1/p/", "", "", addFrame, nothing, false});
    nettest::Peer portal = recordingPortal();
    start(portal, 2);
    setCookies(host(0), app().url("/", "http", host(0)));
    EngineAlone alone;
    const auto address = [&](const QString& hostAndPath, const QString& n) {
        const bool secure = hostAndPath.startsWith("https:");
        const QString rest = secure ? hostAndPath.mid(6) : hostAndPath;
        return app().url("/" + rest.section('/', 1) + n, secure ? "https" : "http",
                         rest.section('/', 0, 0));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString origin;
        inBothViews(
            alone,
            [&](View& view, QString& seen) {
                const QString n = QString::number(++pageCounter);
                const QString target =
                    app().url("/app/t" + n + "?title=t" + n + "&tell=1", "http", host(0));
                QString frame;
                if (!row.frame.isEmpty())
                    frame = address(row.frame, "f" + n) + "?title=f" + n + "&" + row.frameQuery +
                            (row.frameQuery.isEmpty()
                                 ? QString()
                                 : QString::fromLatin1(QUrl::toPercentEncoding(target)));
                const QString top =
                    address(row.top, "top" + n) + "?title=top" + n + "&tell=1" +
                    (frame.isEmpty()
                         ? QString()
                         : "&frame=" + QString::fromLatin1(QUrl::toPercentEncoding(frame)));
                ASSERT_TRUE(view.show(top));
                if (!row.pageScript.isEmpty()) {
                    // The frame's own first load has come and gone.
                    if (!frame.isEmpty()) {
                        ASSERT_TRUE(waitForRequest(QUrl(frame).path()));
                    }
                    waitUntil([] { return false; }, 300);
                    view.run("var TO = " + quoted(target) + "; " + row.pageScript);
                }
                const QString told = view.told();
                EXPECT_FALSE(told.isEmpty()) << "the target did not tell its address";
                // A request made twice would have come by now.
                waitUntil([] { return false; }, 500);
                const QList<Request> requests = app().requestsTo(pathOf(target));
                EXPECT_EQ(requests.size(), 1);
                if (requests.isEmpty())
                    return;
                EXPECT_EQ(requests.first().headers.contains("x-veskor-ticket"),
                          view.alone == nullptr && row.ticket);
                seen = seenBy(requests.first()) + "address: " + told + "\n";
                if (!frame.isEmpty())
                    seen.replace(frame, "the frame");
                seen.replace(top, "the top").replace(target, "the target");
                if (view.alone)
                    origin =
                        QUrl(top).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString() + "/";
            },
            [&](QString expected) {
                if (row.differs == referrerIsTheFrame) {
                    expected.replace("referer: the top", "referer: the frame");
                } else if (row.differs == detour) {
                    expected.replace(QRegularExpression("sec-fetch-site: [^\n]*"),
                                     "sec-fetch-site: cross-site");
                    expected.replace("referer: the top", "referer: " + origin);
                }
                return expected;
            });
    }
}

// A router of the page's own on its Navigation API, on a ticket host: it takes navigations into the
// document (transitionWhile) or lets them load, and sees each navigation once, not cancelled, with
// its history handling; the document, its address, its state and its history end as in the engine
// alone, and the navigate event carries the info and the destination's state that the page gave.
// What the README lists differs: the navigateerror (AbortError) of the navigation that the screen
// held comes at once and the promises of the page's navigate() or reload() reject then.
TEST_F(WebEngineAlone, ANavigationApiRouterOnATicketHostGoesAsInTheEngineAlone) {
    const struct Row {
        const char* name;
        QString script; // VIEW is a path the router takes in, LOAD an address it lets load
        bool loads;
        // Whether the page's call holds a promise that settles with the navigation.
        bool promise;
    } rows[] = {
        {"navigate() with state and info, taken in",
         "navigation.navigate(VIEW, {state: {s: 1}, info: {i: 2}}).finished.then("
         "function() { note('finished'); }, function(e) { note('rejected ' + e.name); });",
         false, true},
        {"navigate() replacing, with state, taken in",
         "navigation.navigate(VIEW, {history: 'replace', state: {s: 3}, info: 'x'});", false,
         false},
        {"reload() with state and info, taken in",
         "window.takeReload = true; navigation.reload({state: {r: 4}, info: {i: 5}});", false,
         false},
        {"a link, taken in",
         "var a = document.createElement('a'); a.href = VIEW; document.body.appendChild(a);"
         " a.click();",
         false, false},
        {"navigate() with state and info, loaded",
         "navigation.navigate(LOAD, {state: {s: 6}, info: {i: 7}});", true, false},
        {"reload() with state, loaded", "navigation.reload({state: {r: 8}, info: 9});", true,
         false},
        {"location.replace(), loaded", "location.replace(LOAD);", true, false},
    };
    // What the router sees of each navigation, kept over a load in the tab's session storage.
    const QString router =
        "sessionStorage.seen = ''; sessionStorage.entries = history.length;"
        " window.routerMark = 42;"
        " window.note = function(text) { sessionStorage.seen += text + '; '; };"
        " navigation.addEventListener('navigate', function(e) {"
        "   note(e.navigationType + ' ' + new URL(e.destination.url).pathname.replace(/\\d+/g, 'N')"
        "        + ' info ' + JSON.stringify(e.info)"
        "        + ' state ' + JSON.stringify(e.destination.getState())"
        "        + ' form ' + (e.formData !== null) + ' prevented ' + e.defaultPrevented"
        "        + ' same ' + e.destination.sameDocument);"
        "   if (e.canTransition && (/\\/view$/.test(new URL(e.destination.url).pathname) ||"
        "       (window.takeReload && e.navigationType === 'reload'))) {"
        "     try { e.transitionWhile(Promise.resolve()); note('taken in'); }"
        "     catch (x) { note('transitionWhile threw ' + x.name); }"
        "   }"
        " });"
        " navigation.addEventListener('navigateerror', function(e) {"
        "   note('navigateerror ' + e.error.name); });"
        " navigation.addEventListener('navigatesuccess', function() { note('navigatesuccess'); });"
        " 1";
    const QString observed =
        "sessionStorage.seen + ' at ' + location.pathname.replace(/\\d+/g, 'N')"
        " + ' state ' + JSON.stringify(navigation.currentEntry.getState())"
        " + ' entries +' + (history.length - sessionStorage.entries)"
        " + (window.routerMark === 42 ? ' kept' : ' loaded')";
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString seenAlone = inBothViews(
            alone,
            [&](View& view, QString& seen) {
                const QString n = QString::number(++pageCounter);
                const QString from =
                    app().url("/app/router" + n + "?title=router" + n, "http", host(0));
                const QString load =
                    app().url("/app/page" + n + "?title=page" + n, "http", host(0));
                ASSERT_TRUE(view.show(from));
                view.evaluate(router);
                view.run("var VIEW = '/app/router" + n + "/view', LOAD = " + quoted(load) + "; " +
                         row.script);
                if (row.loads) {
                    // The document that the navigation brings has loaded.
                    EXPECT_TRUE(waitUntil(
                        [&] {
                            return view
                                .evaluate("window.routerMark === undefined &&"
                                          " document.readyState === 'complete'")
                                .toBool();
                        },
                        20000));
                } else {
                    EXPECT_TRUE(waitUntil(
                        [&] {
                            return view.evaluate("sessionStorage.seen")
                                .toString()
                                .contains("navigatesuccess");
                        },
                        20000));
                    // A promise of the page's settles with the navigation.
                    if (row.promise) {
                        EXPECT_TRUE(waitUntil([&] {
                            const QString notes = view.evaluate("sessionStorage.seen").toString();
                            return notes.contains("finished") || notes.contains("rejected");
                        }));
                    }
                    EXPECT_TRUE(app().requestsTo("/app/router" + n + "/view").isEmpty());
                }
                seen = view.evaluate(observed).toString();
            },
            [&](const QString& alone) {
                QString expected = "navigateerror AbortError; " +
                                   QString(row.promise ? "rejected AbortError; " : "") + alone;
                return expected.replace("finished; ", "");
            });
        std::cout << "[ SEEN     ] " << row.name << ": " << seenAlone.toStdString() << "\n";
    }
}

// A navigation of the navigation interface with info and state, held for its ticket and made
// again, that the page cuts short while it is under way (by a later navigation, a stop): the page
// lives on and sees each navigation once, with what it gave it, and ends as in the engine alone.
TEST_F(WebEngineAlone, ANavigationMadeAgainThatThePageCutsShortEndsAsInTheEngineAlone) {
    const struct Row {
        const char* name;
        QString script; // SLOW is the slow target, LATER a page to go to
        QString cut;
    } rows[] = {
        {"navigate(), then a later navigation",
         "navigation.navigate(SLOW, {state: 1, info: 'cut'});", "location.href = LATER;"},
        {"navigate() replacing, then a stop",
         "navigation.navigate(SLOW, {history: 'replace', state: 2, info: 'cut'});",
         "window.stop();"},
        {"reload(), then a later navigation", "navigation.reload({state: 3, info: 'cut'});",
         "navigation.navigate(LATER);"},
        {"reload(), then a stop", "navigation.reload({state: 4, info: 'cut'});", "window.stop();"},
    };
    constexpr int runs = 2;
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(run));
            inBothViews(alone, [&](View& view, QString& seen) {
                const QString n = QString::number(++pageCounter);
                // A reload of the page is as slow as the target.
                const bool reload = row.script.contains("reload");
                const QString from = app().url(
                    "/app/cut" + n + "?title=cut" + n + (reload ? "&wait=1" : ""), "http", host(0));
                const QString slow =
                    app().url("/app/slow" + n + "?title=slow" + n + "&wait=1", "http", host(0));
                const QString later =
                    app().url("/app/later" + n + "?title=later" + n, "http", host(0));
                ASSERT_TRUE(view.show(from));
                view.evaluate("sessionStorage.seen = ''; window.cutMark = 42;"
                              " navigation.addEventListener('navigate', function(e) {"
                              "   sessionStorage.seen += e.navigationType + ' '"
                              "     + new URL(e.destination.url).pathname.replace(/\\d+/g, 'N')"
                              "     + ' ' + JSON.stringify(e.info) + ' '"
                              "     + JSON.stringify(e.destination.getState()) + '; ';"
                              "   if (e.info === 'cut') setTimeout(function() { " +
                              row.cut +
                              " }, 0);"
                              " }); 1");
                view.run("window.SLOW = " + quoted(slow) + "; window.LATER = " + quoted(later) +
                         "; " + row.script);
                const bool stops = row.cut.contains("stop");
                EXPECT_TRUE(waitUntil(
                    [&] {
                        const QString notes = view.evaluate("sessionStorage.seen").toString();
                        return stops ? notes.contains("cut") : view.title() == "later" + n;
                    },
                    20000));
                EXPECT_TRUE(
                    waitUntil([&] { return view.evaluate("document.readyState") == "complete"; }));
                // What the slow one brings, had it not been cut short, would have come by now.
                waitUntil([] { return false; }, 1500);
                seen = view.evaluate("sessionStorage.seen + ' at ' +"
                                     " location.pathname.replace(/\\d+/g, 'N') +"
                                     " (window.cutMark === 42 ? ' kept' : ' loaded')")
                           .toString();
            });
            if (HasFatalFailure())
                return;
        }
    }
}

// A referrer policy that the page takes, by a <meta name=referrer> that it adds, while its
// navigation to a ticket host is held: the engine alone began the navigation with the policy
// before, while the screen makes it again with the policy the document has then, also when the
// <meta> was taken out again (the README lists it). Without a <meta> the Referer is the engine
// alone's.
TEST_F(WebEngineAlone, AReferrerPolicyThePageTakesWhileItsNavigationIsHeld) {
    const struct Row {
        const char* name;
        QString script; // after the navigation to TO has begun
        bool differs;
    } rows[] = {
        {"no <meta>", "", false},
        {"a <meta> added", "document.head.appendChild(m);", true},
        {"a <meta> added and taken out", "document.head.appendChild(m); m.remove();", true},
    };
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inBothViews(
            alone,
            [&](View& view, QString& seen) {
                const QString n = QString::number(++pageCounter);
                const QString from = app().url("/app/rp" + n + "?title=rp" + n, "http", host(0));
                const QString target = app().url("/app/t" + n + "?title=t" + n, "http", host(0));
                ASSERT_TRUE(view.show(from));
                view.run("var m = document.createElement('meta'); m.name = 'referrer';"
                         " m.content = 'no-referrer'; location.href = " +
                         quoted(target) + "; " + row.script);
                EXPECT_TRUE(waitUntil([&] { return view.title() == "t" + n; }, 20000));
                const QList<Request> sent = app().requestsTo(pathOf(target));
                ASSERT_EQ(sent.size(), 1);
                seen = seenBy(sent.first()).replace(from, "the page");
            },
            [&](QString expected) {
                return row.differs ? expected.replace("referer: the page", "referer: -") : expected;
            });
        if (HasFatalFailure())
            return;
    }
}

// A form of a start page that posts to a start address: the screen posts it itself, with the
// session fields, as a load of its own that no document starts (the README lists it): no Origin
// but null, no Referer, a request of no site, the user's. The rest of the request is the engine
// alone's.
TEST_F(WebEngineAlone, TheScreensOwnPostToAStartAddressComesFromNoDocument) {
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    QString origin;
    inBothViews(
        alone,
        [&](View& view, QString& seen) {
            const QString n = QString::number(++pageCounter);
            const QString from = app().url("/start/from" + n + "?title=from" + n);
            const QString target = app().url("/start/p" + n + "?title=p" + n);
            ASSERT_TRUE(view.show(from));
            view.run("var f = document.createElement('form'); f.method = 'post'; f.action = " +
                     quoted(target) +
                     "; f.innerHTML = '<input name=q value=1><button>go</button>';"
                     " document.body.appendChild(f); f.querySelector('button').click();");
            EXPECT_TRUE(waitUntil([&] { return view.title() == "p" + n; }, 20000));
            const QList<Request> sent = app().requestsTo(pathOf(target));
            ASSERT_EQ(sent.size(), 1);
            // The case is what it claims: the screen's post carries the session fields.
            EXPECT_EQ(sent.first().body.contains("pxsessionid="), view.alone == nullptr);
            seen = seenBy(sent.first()).replace(from, "the page");
            origin = QUrl(from).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
        },
        [&](QString expected) {
            expected.replace(QRegularExpression("sec-fetch-site: [^\n]*"), "sec-fetch-site: none");
            expected.replace(QRegularExpression("sec-fetch-user: [^\\n]*"), "sec-fetch-user: ?1");
            expected.replace("origin: " + origin, "origin: null");
            return expected.replace("referer: the page", "referer: -");
        });
}

// The user's own click on a link to a ticket host, whose navigation the screen holds until the
// portal has its ticket: the engine alone's navigate event is the user's, and its request says so
// (Sec-Fetch-User). The event made again is no longer the user's, and its request is only while
// the click's activation lasts (a few seconds): the README lists both.
TEST_F(WebEngineAlone, TheUsersClickMadeAgainAfterAWait) {
    const struct Row {
        const char* name;
        // How long the portal's answer waits: beyond the click's activation, or not at all.
        int waitMs;
    } rows[] = {
        {"the ticket at once", 0},
        {"the ticket after the click's activation has ended", 7000},
    };
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString seenAlone = inBothViews(
            alone,
            [&](View& view, QString& seen) {
                const QString n = QString::number(++pageCounter);
                const QString target = app().url("/app/t" + n + "?title=t" + n, "http", host(0));
                ASSERT_TRUE(view.show(app().url("/app/uc" + n + "?title=uc" + n, "http", host(0))));
                // From here on no ticket is ready: the click's navigation waits for its own.
                RegistrationGate gate(portal.port());
                if (!view.alone)
                    screen->setServerInfo("127.0.0.1", gate.port(), 1);
                view.evaluate("sessionStorage.user = ''; window.clicks = 0;"
                              " addEventListener('mousedown', function() { ++window.clicks; });"
                              " navigation.addEventListener('navigate', function(e) {"
                              "   sessionStorage.user += e.userInitiated + ' '; });"
                              " document.body.innerHTML = '<a href=' + " +
                              quoted(target) +
                              " + ' style=\"position:fixed;left:0;top:0;width:400px;"
                              "height:300px;display:block\">go</a>'; 1");
                QWidget* input = view.alone ? alone.input() : control(0)->focusProxy();
                // The engine drops a click that comes before the page is first drawn.
                EXPECT_TRUE(waitUntil([&] {
                    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(100, 100));
                    return waitUntil([&] { return view.evaluate("window.clicks").toInt() > 0; },
                                     1000);
                }));
                if (!view.alone) {
                    ASSERT_TRUE(gate.arrived(0)) << "the click's navigation was not held";
                    // The wait is the case: the portal answers after the click's activation.
                    waitUntil([] { return false; }, row.waitMs);
                    gate.let(0);
                }
                EXPECT_TRUE(waitUntil([&] { return view.title() == "t" + n; }, 20000));
                const QList<Request> sent = app().requestsTo(pathOf(target));
                ASSERT_EQ(sent.size(), 1);
                seen = "sec-fetch-user " + sent.first().headers.value("sec-fetch-user", "-") +
                       ", userInitiated " +
                       view.evaluate("sessionStorage.user").toString().trimmed();
                if (!view.alone)
                    screen->setServerInfo("127.0.0.1", portal.port(), 1);
            },
            [&](QString expected) {
                expected.replace("userInitiated true", "userInitiated false");
                if (row.waitMs > 0)
                    expected.replace("sec-fetch-user ?1", "sec-fetch-user -");
                return expected;
            });
        std::cout << "[ SEEN     ] " << row.name << ": " << seenAlone.toStdString() << "\n";
        if (HasFatalFailure())
            return;
    }
}

// A get that the screen holds and makes again adds nothing to the document that a page's
// MutationObserver sees, as in the engine alone: a link, location and a form of the get method to
// a ticket host. A post is made again by a form of the screen's, and a link with its own referrer
// policy by a link, which the observer sees added and taken out (the README lists them).
TEST_F(WebEngineAlone, AGetMadeAgainAddsNothingThePageObserves) {
    const struct Row {
        const char* name;
        QString script; // TO is the target
        // What the screen adds for the moment it makes the navigation again.
        QString added = "";
    } rows[] = {
        {"a link", "var a = document.createElement('a'); a.href = TO;"
                   " document.body.appendChild(a); a.click();"},
        {"a link with rel", "var a = document.createElement('a'); a.href = TO; a.rel = 'opener';"
                            " document.body.appendChild(a); a.click();"},
        {"location", "location.href = TO;"},
        {"a get form", "var f = document.createElement('form'); f.action = TO.split('?')[0];"
                       " var t = document.createElement('input'); t.name = 'title';"
                       " t.value = new URL(TO).searchParams.get('title'); f.appendChild(t);"
                       " document.body.appendChild(f); f.requestSubmit();"},
        {"a post form",
         "var f = document.createElement('form'); f.method = 'post'; f.action = TO;"
         " f.innerHTML = '<input name=q value=1>'; document.body.appendChild(f);"
         " f.requestSubmit();",
         "FORM "},
        {"a link with its own referrer policy",
         "var a = document.createElement('a'); a.href = TO; a.referrerPolicy = 'origin';"
         " document.body.appendChild(a); a.click();",
         "A "},
    };
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inBothViews(
            alone,
            [&](View& view, QString& seen) {
                const QString n = QString::number(++pageCounter);
                ASSERT_TRUE(view.show(app().url("/app/mo" + n + "?title=mo" + n, "http", host(0))));
                // What the page's own elements add is left out: the observer starts after them.
                view.evaluate(
                    "sessionStorage.added = ''; new MutationObserver(function(changes) {"
                    " changes.forEach(function(c) { c.addedNodes.forEach(function(node) {"
                    "   if (node.nodeName !== 'A' && node.nodeName !== 'FORM' ||"
                    "       !node.isConnected) sessionStorage.added += node.nodeName + ' '; }); });"
                    "}).observe(document, {subtree: true, childList: true}); 1");
                const QString target = app().url("/app/t" + n + "?title=t" + n, "http", host(0));
                view.run("var TO = " + quoted(target) + "; " + row.script);
                EXPECT_TRUE(waitUntil([&] { return view.title() == "t" + n; }, 20000));
                EXPECT_TRUE(
                    waitUntil([&] { return view.evaluate("document.readyState") == "complete"; }));
                EXPECT_EQ(app().requestsTo("/app/t" + n).size(), 1);
                seen = "added: " + view.evaluate("sessionStorage.added").toString();
            },
            [&](const QString& alone) { return alone + row.added; });
    }
}

// A frame of one application in a page of another that navigates itself while it loads (in its
// load handler, by its link and by location; by location while its document is parsed, also after
// adding a history entry of its own): the engine makes that navigation replace the frame's entry,
// and the screen's frame, whose document holds it for its ticket and makes it again once loaded,
// adds as many entries to the tab's history as the engine alone.
TEST_F(WebEngineAlone, AFrameThatNavigatesWhileLoadingKeepsTheHistory) {
    const struct Row {
        const char* name;
        QString query; // the frame's, before the target
        QString frameHost;
    } rows[] = {
        {"a link, the frame of another application", "click=1&next=", host(1)},
        {"location, the frame of another application", "go=", host(1)},
        {"a link, the frame of the top's application", "click=1&next=", host(0)},
        {"location, the frame of the top's application", "go=", host(0)},
        {"location while it is parsed, the frame of another application", "parsing=", host(1)},
        {"location while it is parsed, the frame of the top's application", "parsing=", host(0)},
        {"a history entry added while it is parsed, then location, the frame of another "
         "application",
         "push=%2Fapp%2Fpushed&parsing=", host(1)},
        {"a history entry added while it is parsed, then location once loaded, the frame of "
         "another application",
         "push=%2Fapp%2Fpushed&go=", host(1)},
    };
    nettest::Peer portal = recordingPortal();
    start(portal, 2);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString seenAlone = inBothViews(alone, [&](View& view, QString& seen) {
            const QString n = QString::number(++pageCounter);
            const QString target =
                app().url("/app/t" + n + "?title=t" + n + "&tell=1", "http", row.frameHost);
            const QString frame = app().url("/app/f" + n + "?title=f" + n + "&" + row.query +
                                                QUrl::toPercentEncoding(target),
                                            "http", row.frameHost);
            const QString top = app().url("/app/top" + n + "?title=top" + n +
                                              "&tell=1&frame=" + QUrl::toPercentEncoding(frame),
                                          "http", host(0));
            QWebEngineHistory* history =
                view.alone ? alone.history() : control(0)->page()->history();
            const int before = history->count();
            ASSERT_TRUE(view.show(top));
            const QString told = view.told();
            EXPECT_FALSE(told.isEmpty()) << "the target did not tell its address";
            // An entry added late would be there by now.
            waitUntil([] { return false; }, 500);
            EXPECT_EQ(app().requestsTo("/app/t" + n).size(), 1);
            seen = "entries +" + QString::number(history->count() - before) + ", frame at " +
                   QString(told.contains("/app/t" + n) ? "the target" : told);
        });
        std::cout << "[ SEEN     ] " << row.name << ": " << seenAlone.toStdString() << "\n";
    }
}

// The formData of the navigate event that a page's listener sees for a form sent to a ticket host,
// whose navigation the screen holds and makes again: as in the engine alone where the form's own
// method is the one it is sent with. Where a submitter changes the method, the README lists the
// difference: the event made again has form data exactly when it is sent as a post, the engine's
// exactly when the form's own method is post.
TEST_F(WebEngineAlone, AFormsNavigateEventHasTheEngineAlonesFormData) {
    const struct Row {
        const char* name;
        QString method;    // the form's own
        QString submitter; // the submitter's formmethod, empty for none
    } rows[] = {
        {"a post", "post", ""},
        {"a get", "get", ""},
        {"a post form whose submitter gets", "post", "get"},
        {"a get form whose submitter posts", "get", "post"},
    };
    nettest::Peer portal = recordingPortal();
    start(portal, 1);
    EngineAlone alone;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString seenAlone = inBothViews(
            alone,
            [&](View& view, QString& seen) {
                const QString n = QString::number(++pageCounter);
                ASSERT_TRUE(view.show(app().url("/app/fd" + n + "?title=fd" + n, "http", host(0))));
                const QString action = app().url("/app/t" + n + "?title=t" + n, "http", host(0));
                view.evaluate(
                    "sessionStorage.fd = ''; navigation.addEventListener('navigate',"
                    " function(e) { sessionStorage.fd += (e.formData !== null) + ' '; }); 1");
                view.run("var f = document.createElement('form'); f.method = " +
                         quoted(row.method) + "; f.action = " + quoted(action) +
                         "; f.innerHTML = '<input name=title value=t" + n +
                         "><input name=q value=1><button name=b value=go>';" +
                         (row.submitter.isEmpty()
                              ? QString()
                              : " f.b.setAttribute('formmethod', " + quoted(row.submitter) + ");") +
                         " document.body.appendChild(f); f.b.click();");
                EXPECT_TRUE(waitUntil([&] { return view.title() == "t" + n; }, 20000));
                const QList<Request> sent = app().requestsTo("/app/t" + n);
                EXPECT_EQ(sent.size(), 1);
                seen = "sent " + sent.value(0).method + ", navigate formData " +
                       view.evaluate("sessionStorage.fd").toString().trimmed();
            },
            [&](QString expected) {
                if (!row.submitter.isEmpty())
                    expected.replace(QRegularExpression("formData \\w+$"),
                                     QString("formData ") +
                                         (row.submitter == "post" ? "true" : "false"));
                return expected;
            });
        std::cout << "[ SEEN     ] " << row.name << ": " << seenAlone.toStdString() << "\n";
    }
}

} // namespace
