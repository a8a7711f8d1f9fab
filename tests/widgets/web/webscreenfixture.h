// Fixture of the web-screen tests: one web application and one working folder for the whole
// program (the browser process is shared too), a fresh screen on a stand-in page stack per test.
#pragma once

#include "enginealone.h"
#include "eventrecorder.h"
#include "fdefaultwebscreen.h"
#include "pageevents.h"
#include "recordingnotifier.h"
#include "tbrowsercontrol.h"
#include "ttabnavigations.h"
#include "tticketpool.h"
#include "waituntil.h"
#include "webtestsupport.h"

#include "tconnection.h"

#include <QFile>
#include <QTabWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>

namespace webtest {

class WebEnvironment : public ::testing::Environment {
public:
    // Made before main(), so before the browser reads its flags: the test server's certificate
    // comes from the test CA, which the browser does not know.
    WebEnvironment() { qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--ignore-certificate-errors"); }
    void SetUp() override {
        dir = std::make_unique<nettest::TempWorkDir>();
        char phrase[64] = {};
        const int length = pemPasswordCallback(phrase, sizeof phrase, 0, nullptr);
        certs = nettest::certificateDir(std::string(phrase, static_cast<std::size_t>(length)));
        // The ticket registration's TLS client reads these from the working folder.
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
        app = std::make_unique<WebApp>(certs, dir->path() + "/requests.log");
    }
    void TearDown() override {
        app.reset();
        dir.reset();
    }

    static WebEnvironment* instance;
    std::unique_ptr<nettest::TempWorkDir> dir;
    std::string certs;
    std::unique_ptr<WebApp> app;
};

// One TCP connection of this process's network, as the kernel lists it: its ports, its state
// (1 established, 4 and 5 closing, 6 time-wait, 8 close-wait, 10 listening ...) and the bytes
// queued to send and to read.
struct Connection {
    int local = 0;
    int remote = 0;
    int state = 0;
    qint64 toSend = 0;
    qint64 toRead = 0;
};
inline std::vector<Connection> connections() {
    std::vector<Connection> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QStringList f =
                QString::fromLatin1(file.readLine()).split(' ', Qt::SkipEmptyParts);
            if (f.size() < 5)
                continue;
            const QStringList queues = f[4].split(':');
            found.push_back({f[1].section(':', -1).toInt(nullptr, 16),
                             f[2].section(':', -1).toInt(nullptr, 16), f[3].toInt(nullptr, 16),
                             queues.value(0).toLongLong(nullptr, 16),
                             queues.value(1).toLongLong(nullptr, 16)});
        }
    }
    return found;
}
// The client's waits that rows of held navigations lengthen for a loaded machine, where a
// registration at the test portal may take longer than the client's usual bound, and a load the
// engine let stand is to be made again within a row's waits, while one that commits late (9.1 s
// the slowest the probe saw on a loaded machine, README) is not; put back as they were
// afterwards.
class LoadedMachineWaits {
public:
    LoadedMachineWaits() {
        TTicketPool::timings().deadlineMs = 5000;
        TTabNavigations::timings().commitBoundMs = 10000;
    }
    ~LoadedMachineWaits() {
        TTicketPool::timings().deadlineMs = poolDeadline;
        TTabNavigations::timings().commitBoundMs = commitBound;
    }
    LoadedMachineWaits(const LoadedMachineWaits&) = delete;
    LoadedMachineWaits& operator=(const LoadedMachineWaits&) = delete;

private:
    const int poolDeadline = TTicketPool::timings().deadlineMs;
    const int commitBound = TTabNavigations::timings().commitBoundMs;
};

class WebScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack.resize(900, 700);
        screen = std::make_unique<FDefaultWebScreen>(&stack, "fDefaultWebScreen");
        stack.show();
        // A screen made again within a test comes into a stack already shown: a hidden one's
        // pages run their timers about once a second.
        screen->show();
    }
    void TearDown() override { screen.reset(); }

    WebApp& app() { return *WebEnvironment::instance->app; }

    // A page of the web application with a title of its own; every call gives a new path, so
    // that the server's log tells the requests of one test apart.
    QString page(const QString& title, const QString& scheme = "http",
                 const QString& host = "localhost", const QString& dir = "/p/") {
        return app().url(dir + QString::number(++pageCounter) + "?title=" + title, scheme, host);
    }
    QString pathOf(const QString& url) { return QUrl(url).path(); }

    TBrowserControl* control(int tab) { return screen->browserControl(tab); }
    // A page whose title does not come in time is reported with what the tab shows instead, and
    // what its page went through during the wait. Under load the engine now and then leaves a
    // load uncommitted, which the tab makes again after its bound, and a page that commits may
    // still take half a minute and more to load on two busy cores: unless told otherwise, a page
    // is waited for as long as the bound and such a load. When the tab says during the wait that
    // the engine left the load it made again uncommitted as well, the test loads that address
    // once more itself, says so, and waits as long again: a fault of the client's stays. When
    // that load is not shown either and a plain view does not load the address, the engine is
    // stalled, and the case says so (enginestall.h); so too when a page not shown in the full
    // wait, without the tab saying so, is not shown by a plain view either. A plain view that
    // shows the address only when its load is made again met the stall as well: the tab is waited
    // for as long once more, and a page that does not come then marks the case too. So does a
    // page whose request reached the application, which the tab never committed and a plain view
    // loads at once: the tab got the answer and did nothing with it.
    bool waitForTitle(int tab, const QString& title, int timeoutMs = -1) {
        // A wait as long as a load may take: a page not shown by then is one that did not come.
        const bool full = timeoutMs < 0;
        if (full)
            timeoutMs = TTabNavigations::timings().commitBoundMs + 45000;
        if (enginestall::markedHere() && !(control(tab) && control(tab)->title() == title)) {
            std::cout << "[ NOTE     ] the engine stalled earlier in this case: tab " << tab
                      << " is not waited for\n";
            return false;
        }
        std::optional<PageEvents> events;
        if (TBrowserControl* shown = control(tab))
            events.emplace(static_cast<TBrowserPage*>(shown->page()));
        const auto shows = [&] { return control(tab) && control(tab)->title() == title; };
        const auto stalled = [&] {
            return control(tab) && tabText(tab).startsWith("Keine Antwort von ");
        };
        const bool stalledBefore = stalled();
        if (waitUntil([&] { return shows() || (!stalledBefore && stalled()); }, timeoutMs) &&
            shows())
            return true;
        // The address a plain view is asked for: whether the engine itself is stalled.
        QString asked;
        if (!stalledBefore && stalled()) {
            asked = control(tab)->page()->requestedUrl().toString();
            std::cout << "[ NOTE     ] tab " << tab << " made its load again and then said \""
                      << tabText(tab).toStdString() << "\": the test loads " << asked.toStdString()
                      << " once more\n";
            control(tab)->navigate(asked);
            ++pagesLoadedAgain;
            if (waitUntil(shows, timeoutMs))
                return true;
        } else if (full && control(tab)) {
            // A load the tab never made again (a page's own navigation, or one whose request
            // never left): the same question.
            asked = control(tab)->page()->requestedUrl().toString();
        }
        if (!asked.isEmpty()) {
            // A plain view, with nothing of the client's, that does not load the address either
            // marks the case (EngineAlone::show).
            // Read before the plain view adds a request of its own. A document the tab committed
            // there has a title of its own, not its address (a page that shows another title
            // than the one waited for is no stall).
            const QString path = QUrl(asked).path();
            const bool tabsRequestCame = !app().requestsTo(path).isEmpty();
            const bool committed = control(tab) && control(tab)->url().path() == path &&
                                   !control(tab)->title().contains(path);
            EngineAlone alone;
            const bool aloneShown = alone.show(asked);
            if (aloneShown && alone.loads() == 1 && tabsRequestCame && !committed) {
                // The client's part of a load ends when its request has left: the application
                // answered it, and the document that never committed in this tab, while a new
                // view's did, is the engine's stall of this tab (seen under load: every load of
                // the tab stays uncommitted, the site's render process never started).
                enginestall::mark("tab " + std::to_string(tab) + " never committed " +
                                  asked.toStdString() +
                                  ", whose request the application had answered, where a plain "
                                  "view did");
            } else if (aloneShown && alone.loads() == 2) {
                // It stalled as well and has come back: the tab's load, left under way, may
                // come now. When it does not, the stall the tab met is the engine's too.
                std::cout << "[ NOTE     ] the engine alone stalled during the wait as well: tab "
                          << tab << " is waited for once more\n";
                if (waitUntil(shows, timeoutMs))
                    return true;
                enginestall::mark("tab " + std::to_string(tab) + " did not show " +
                                  asked.toStdString() +
                                  " after the engine alone had stalled during the wait");
            }
        }
        std::cout << "[ NOTE     ] no title \"" << title.toStdString() << "\" in tab " << tab
                  << " after " << timeoutMs << " ms: ";
        if (TBrowserControl* shown = control(tab))
            std::cout << "it shows " << shown->url().toString().toStdString() << " (\""
                      << shown->title().toStdString() << "\")\n";
        else
            std::cout << "no such tab\n";
        if (events)
            std::cout << "  during the wait:\n  " << events->text() << "\n";
        std::cout << "  connections with the application: " << connectionsWith(app().port())
                  << "\n";
        return false;
    }
    // The open connections with port, so that a page that does not come says whether its answer
    // waits unread.
    static std::string connectionsWith(int port) {
        std::string out;
        for (const Connection& c : connections()) {
            // Listening, or closed and waiting out the time-wait.
            if ((c.local != port && c.remote != port) || c.state == 6 || c.state == 10)
                continue;
            out += "\n    " + std::string(c.local == port ? "served" : "to it") + " state " +
                   std::to_string(c.state) + ", to send " + std::to_string(c.toSend) +
                   ", to read " + std::to_string(c.toRead);
        }
        return out.empty() ? "none" : out;
    }
    bool waitForRequest(const QString& path, int timeoutMs = 20000) {
        return waitUntil([&] { return !app().requestsTo(path).isEmpty(); }, timeoutMs);
    }
    QString tabText(int index) { return screen->tabWidget()->tabText(index); }
    // Starts the screen on a start page and waits until it is shown.
    void startOn(const QString& startPage, int maxTabs = 2) {
        screen->setStartPage(startPage);
        screen->doInit(maxTabs, &card);
        ASSERT_TRUE(waitForTitle(0, QUrl(startPage).query().section('=', 1)));
    }

    static inline int pageCounter = 0;
    // The pages that waitForTitle loaded once more itself, after the tab had said it had no answer:
    // such a page's history is not the one its row builds.
    int pagesLoadedAgain = 0;
    RecordingNotifier notifier;
    QWidget stack;
    EventRecorder recorder{&stack};
    FakeCardCheck card;
    std::unique_ptr<FDefaultWebScreen> screen;
};

} // namespace webtest
