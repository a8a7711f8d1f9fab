// The screen, whose script holds navigations to ticket hosts, against a plain web view of the same
// profile on the same pages: navigations within a document, two navigations one after the other,
// and frames go as the engine alone makes them, but for what the README lists.
#include "webapplicationsfixture.h"

#include "enginealone.h"
#include "portalmark.h"
#include "recordingportal.h"
#include "tticketpool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QRegularExpression>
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
    };

    // Runs a case in the plain view alone and then in the screen's tab 0: what the case saw (its
    // second argument) in the screen is what it saw in the engine alone.
    void inBothViews(EngineAlone& alone, const std::function<void(View&, QString&)>& act) {
        QString seen[2];
        for (View view : {View{this, &alone}, View{this, nullptr}}) {
            SCOPED_TRACE(view.name());
            act(view, seen[view.alone ? 0 : 1]);
            if (HasFatalFailure())
                return;
        }
        EXPECT_EQ(seen[1].toStdString(), seen[0].toStdString());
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
            view.run("var k = 0; setInterval(function() {"
                     " history.pushState({}, '', '/app/spa' + k++); }, 60);");
            // Some changes of the address first.
            waitUntil([] { return false; }, 200);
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
        QString seen[2];
        QString origins[2];
        for (View view : {View{this, &alone}, View{this, nullptr}}) {
            SCOPED_TRACE(view.name());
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
                (frame.isEmpty() ? QString()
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
            QString told;
            EXPECT_TRUE(waitUntil(
                [&] {
                    told = view.evaluate("told.join(' ')").toString();
                    return !told.isEmpty();
                },
                20000))
                << "the target did not tell its address";
            // A request made twice would have come by now.
            waitUntil([] { return false; }, 500);
            const QList<Request> requests = app().requestsTo(pathOf(target));
            EXPECT_EQ(requests.size(), 1);
            if (requests.isEmpty())
                continue;
            EXPECT_EQ(requests.first().headers.contains("x-veskor-ticket"),
                      view.alone == nullptr && row.ticket);
            seen[view.alone ? 0 : 1] = seenBy(requests.first()) + "address: " + told + "\n";
            if (!frame.isEmpty())
                seen[view.alone ? 0 : 1].replace(frame, "the frame");
            seen[view.alone ? 0 : 1].replace(top, "the top").replace(target, "the target");
            origins[view.alone ? 0 : 1] =
                QUrl(top).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString() + "/";
        }
        QString expected = seen[0];
        if (row.differs == referrerIsTheFrame) {
            expected.replace("referer: the top", "referer: the frame");
        } else if (row.differs == detour) {
            expected.replace(QRegularExpression("sec-fetch-site: [^\n]*"),
                             "sec-fetch-site: cross-site");
            expected.replace("referer: the top", "referer: " + origins[0]);
        }
        EXPECT_EQ(seen[1].toStdString(), expected.toStdString()) << "the engine alone:\n"
                                                                 << seen[0].toStdString();
    }
}

} // namespace
