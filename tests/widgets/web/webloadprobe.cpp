// Probe: does the engine let a tab's own load of a page on another site stall, without the client?
//
// Each run is the step on which the held-navigation rows once hung: a tab shows a page on one site
// (127.0.0.1), whose own script goes to a page on another site (aN.localhost); once that has
// loaded, the tab loads a page on the first site again, as the address line does. The load is
// watched for 20 s: whether it started, when its document committed (the tab's title changed: a
// committed document gets one at once, its address until it names one), and how often its
// request reached the web application.
//
// The runs go in turns on two sides, each with a tab of its own: a plain web view of the default
// profile (no interceptor, script, web channel or scheme of the client's) and the client's web
// screen (its tab with all of these, no logon). Without --recover the tab's bound for its own loads
// is out of reach, so that both sides show the engine as it is; with it the tab stops a load that
// has not committed in 5 s and makes it again, and each load is watched for 30 s.
//
//   build/default/tests/widgets/webloadprobe [--runs N] [--recover]
// e.g. on two cores beside two busy loops:
//   ../shared/tools/under-load.sh build/default/tests/widgets/webloadprobe --runs 100
#include "fdefaultwebscreen.h"
#include "tbrowsercontrol.h"
#include "ttabnavigations.h"
#include "waituntil.h"
#include "webtestsupport.h"

#include "nettestsupport.h"
#include "tconnection.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

int watchMs = 20000;

struct Outcome {
    bool started = false;
    qint64 committedMs = -1; // -1: not within the watch
    qint64 titleMs = -1;
    int requests = 0;
};

struct Tally {
    int runs = 0;
    int slow = 0;    // committed, but later than 5 s after the load
    int stalled = 0; // not committed within the watch
    int neverStarted = 0;
    int madeAgain = 0; // committed, its request sent more than once
    qint64 worstCommitMs = 0;
};

// Loads url in view (through load, or through the screen when loadIt is given) and watches it.
template <typename Load>
Outcome watchLoad(QWebEngineView* view, const QString& url, const QString& title, Load loadIt,
                  WebApp& app) {
    Outcome out;
    QElapsedTimer clock;
    QWebEnginePage* page = view->page();
    const QString path = QUrl(url).path();
    const auto started = QObject::connect(
        page, &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus &&
                info.url().path() == path)
                out.started = true;
        });
    const auto committed = QObject::connect(page, &QWebEnginePage::titleChanged, [&] {
        if (out.committedMs < 0)
            out.committedMs = clock.elapsed();
    });
    clock.start();
    loadIt(url);
    waitUntil(
        [&] {
            if (out.titleMs < 0 && view->title() == title)
                out.titleMs = clock.elapsed();
            return out.titleMs >= 0 && out.committedMs >= 0 && !page->isLoading();
        },
        watchMs);
    QObject::disconnect(started);
    QObject::disconnect(committed);
    out.requests = int(app.requestsTo(path).size());
    return out;
}

// Sends the tab from its page to a page on another site through the page's own script, and
// waits until that page has loaded.
bool leave(QWebEngineView* view, const QString& target, const QString& title) {
    view->page()->runJavaScript("location.href = '" + target + "';");
    return waitUntil([&] { return view->title() == title && !view->page()->isLoading(); }, 20000);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    int runs = 100;
    bool recover = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--recover"))
            recover = true;
    }
    TTabNavigations::timings().commitBoundMs = recover ? 5000 : 600000;
    watchMs = recover ? 30000 : 20000;
    QApplication application(argc, argv);

    nettest::TempWorkDir dir;
    char phrase[64] = {};
    const int length = pemPasswordCallback(phrase, sizeof phrase, 0, nullptr);
    const std::string certs =
        nettest::certificateDir(std::string(phrase, static_cast<std::size_t>(length)));
    WebApp app(certs, dir.path() + "/requests.log");

    QWebEngineView plain;
    plain.setPage(new QWebEnginePage(QWebEngineProfile::defaultProfile(), &plain));
    plain.resize(900, 700);
    plain.show();

    QWidget stack;
    stack.resize(900, 700);
    webtest::FakeCardCheck card;
    FDefaultWebScreen screen(&stack, "fDefaultWebScreen");
    stack.show();
    screen.show();

    int counter = 0;
    const auto first = [&](const QString& host) {
        ++counter;
        return app.url("/p/" + QString::number(counter) + "?title=s" + QString::number(counter),
                       "http", host);
    };
    plain.load(QUrl(first("127.0.0.1")));
    screen.setStartPage(first("127.0.0.1"));
    screen.doInit(2, &card);
    // Each tab's first page has its title and has loaded.
    if (!waitUntil(
            [&] {
                QWebEngineView* tab = screen.browserControl(0);
                return plain.title() == "s1" && !plain.page()->isLoading() && tab &&
                       tab->title() == "s2" && !tab->page()->isLoading();
            },
            20000)) {
        std::cout << "the first pages did not load\n";
        return 1;
    }

    Tally tally[2];
    const char* const names[2] = {"plain view", "client's screen"};
    for (int run = 0; run < runs; ++run) {
        // The sides take turns at coming first.
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (run + turn) % 2;
            QWebEngineView* view =
                side == 0 ? static_cast<QWebEngineView*>(&plain) : screen.browserControl(0);
            const QString other = "a" + QString::number(run % 20) + ".localhost";
            const QString away = "t" + QString::number(++counter);
            if (!leave(
                    view,
                    app.url("/app/" + QString::number(counter) + "?title=" + away, "http", other),
                    away)) {
                std::cout << names[side] << " run " << run << ": the other site's page did not "
                          << "load; the tab shows " << view->url().toString().toStdString() << " ("
                          << view->title().toStdString() << "), " << app.requests().size()
                          << " requests in all\n";
                return 1;
            }
            const QString title = "s" + QString::number(++counter);
            const QString url =
                app.url("/p/" + QString::number(counter) + "?title=" + title, "http", "127.0.0.1");
            const Outcome o =
                side == 0
                    ? watchLoad(
                          view, url, title, [&](const QString& u) { view->load(QUrl(u)); }, app)
                    : watchLoad(
                          view, url, title, [&](const QString& u) { screen.navigateTo(u); }, app);
            Tally& t = tally[side];
            ++t.runs;
            if (!o.started)
                ++t.neverStarted;
            if (o.committedMs < 0) {
                ++t.stalled;
                std::cout << names[side] << " run " << run << ": " << QUrl(url).path().toStdString()
                          << (o.started ? " started" : " never started") << ", not committed in "
                          << watchMs / 1000 << " s, " << o.requests
                          << " requests reached the application; the tab shows "
                          << view->url().toString().toStdString() << "\n";
                // The next run starts from a page that has loaded.
                view->page()->triggerAction(QWebEnginePage::Stop);
                view->load(QUrl(first("127.0.0.1")));
                waitUntil([&] { return !view->page()->isLoading(); }, 20000);
            } else {
                if (o.committedMs > 5000)
                    ++t.slow;
                if (o.requests > 1)
                    ++t.madeAgain;
                t.worstCommitMs = std::max(t.worstCommitMs, o.committedMs);
            }
        }
    }
    for (int side = 0; side < 2; ++side) {
        const Tally& t = tally[side];
        std::cout << "[ PROBE    ] " << names[side] << ": " << t.runs << " loads, " << t.stalled
                  << " not committed in " << watchMs / 1000 << " s (" << t.neverStarted
                  << " never started), " << t.slow << " committed later than 5 s (" << t.madeAgain
                  << " of them with their request sent again), the slowest committed in "
                  << t.worstCommitMs << " ms\n";
    }
    return 0;
}
