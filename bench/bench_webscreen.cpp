// First page shown after the client starts: the web screen from construction through doInit to
// the start page's loadFinished, against a bare QWebEngineView loading the same kind of page in
// the same run. The counter "ratio" is the screen's time over the bare view's (target <= 1.3).
//
// An entry into an application whose address carries a ticket, when none is ready: the
// navigation is held while the ticket is registered at the portal, against an entry into an
// application on no ticket host, which goes at once, in the same run. The counter "extra_ms" is
// what holding costs beyond the free entry, beside "registration_ms", one registration at the
// same portal (a TLS connection and one write): the held entry should cost about one
// registration more and nothing else.
//
// A page's own navigation into an application, from its request reaching the application to the
// page shown: held for its ticket and made again by the page, against the same navigation into a
// path of that host that carries nothing, in the same run. The counter "ratio" is the held one's
// time over the other's (target <= 1.2): once its request has left, a held navigation is the
// page's own and nothing more.
//
// A page's own navigation into an application as a whole, by location.href and by a click on a
// link: from the page's script starting to the target's title in the tab, held for its ticket
// against the same entry with no ticket hosts (the engine sends it at once), in the same run. The
// counter "ratio" is the held one's time over the other's (target <= 1.2). The portal answers at
// once, so a held entry pays one registration ("registrations" per held entry).
//
// The portal's cost of a page hopping through twenty applications' sessions: the counter
// "per_request" is the registrations at the portal over the requests that reached the
// applications.
//
// The portal's cost of frames through twenty applications' sessions: a trusted page's script adds
// a frame every 100 ms, each of the next session; the counter "per_ticketed" is the registrations
// at the portal over the frames' requests that reached their applications with a ticket
// (target <= 1.1, also beside two busy loops).
//
// A frame's request named by its mark: a frame of a start address, which carries the session and
// is sent on to its own address with its mark before it leaves, against a frame of an address of
// the same host that carries nothing and goes as it is, in the same run, in turns. The counter
// "ratio" is the marked one's time over the other's.
#include "fdefaultwebscreen.h"
#include "nettestsupport.h"
#include "recordingportal.h"
#include "tbrowsercontrol.h"
#include "tconnection.h"
#include "tsessioncredentials.h"
#include "waituntil.h"
#include "webtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string certificates() {
    char phrase[64] = {};
    const int length = pemPasswordCallback(phrase, sizeof phrase, 0, nullptr);
    return nettest::certificateDir(std::string(phrase, static_cast<std::size_t>(length)));
}

struct Environment {
    Environment() : certs(certificates()), app(certs, log.filePath("requests.log").toStdString()) {
        // The ticket registration's TLS client reads these from the working folder.
        QDir::setCurrent(log.path());
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
    }
    QTemporaryDir log;
    std::string certs;
    WebApp app;
};

Environment& environment() {
    static Environment env;
    return env;
}

QString freshPage() {
    static int counter = 0;
    return environment().app.url("/bench/" + QString::number(++counter) + "?title=bench");
}

double bareViewMs() {
    const auto start = Clock::now();
    auto view = std::make_unique<QWebEngineView>();
    view->resize(821, 614);
    view->show();
    bool done = false;
    QObject::connect(view.get(), &QWebEngineView::loadFinished, [&done](bool) { done = true; });
    view->load(QUrl(freshPage()));
    waitUntil([&] { return done; }, 30000);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double webScreenMs() {
    QWidget stack;
    const auto start = Clock::now();
    auto screen = std::make_unique<FDefaultWebScreen>(&stack, "fDefaultWebScreen");
    stack.resize(821, 614);
    stack.show();
    screen->setStartPage(freshPage());
    screen->doInit(2, nullptr);
    bool done = false;
    QObject::connect(screen->browserControl(0), &QWebEngineView::loadFinished,
                     [&done](bool) { done = true; });
    waitUntil([&] { return done; }, 30000);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_FirstPageShown(benchmark::State& state) {
    // The browser process starts with the first view of the run; neither side pays for it.
    bareViewMs();
    double bare = 0;
    double screen = 0;
    for (auto _ : state) {
        const double b = bareViewMs();
        const double s = webScreenMs();
        bare += b;
        screen += s;
        state.SetIterationTime(s / 1000.0);
    }
    state.counters["bare_ms"] = bare / state.iterations();
    state.counters["screen_ms"] = screen / state.iterations();
    state.counters["ratio"] = screen / bare;
}
BENCHMARK(BM_FirstPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Loads url in the screen's tab and waits until it is shown (a navigation held and cancelled
// ends a load of its own, unsuccessful); its time in ms.
// A web screen shown at the window's size, beside a portal on loopback that records the tickets
// registered with it.
struct ScreenBeside {
    explicit ScreenBeside(const Environment& env)
        : portal({"record", "--cert", env.certs + "/host.pem", "--key", env.certs + "/host.key"}),
          screen(&stack, "fDefaultWebScreen") {
        stack.resize(821, 614);
        stack.show();
    }
    nettest::Peer portal;
    QWidget stack;
    FDefaultWebScreen screen;
};

// Times side(true) and side(false) once each, each first every other call, so that neither has
// the machine's quieter moments or always comes first after a new page: false when either was not
// shown.
bool timedInTurns(const std::function<double(bool)>& side, bool& trueFirst, double& ofTrue,
                  double& ofFalse) {
    trueFirst = !trueFirst;
    const double first = side(trueFirst);
    const double second = side(!trueFirst);
    ofTrue = trueFirst ? first : second;
    ofFalse = trueFirst ? second : first;
    return ofTrue > 0 && ofFalse > 0;
}

// The two sides' mean times over the iterations, named name_ms, and the first against the
// reference.
void countAgainst(benchmark::State& state, const std::string& name, double total,
                  const std::string& referenceName, double reference) {
    const double n = double(state.iterations());
    state.counters[referenceName + "_ms"] = reference / n;
    state.counters[name + "_ms"] = total / n;
    state.counters["ratio"] = total / reference;
}

void countHeldAgainstFree(benchmark::State& state, double held, double free) {
    countAgainst(state, "held", held, "free", free);
}

double entryMs(FDefaultWebScreen& screen, const QString& url) {
    TBrowserControl* control = screen.browserControl(0);
    const QString path = QUrl(url).path();
    bool done = false;
    const auto connection =
        QObject::connect(control, &QWebEngineView::loadFinished, [&done, control, path](bool ok) {
            done = done || (ok && control->url().path() == path);
        });
    const auto start = Clock::now();
    screen.navigateTo(url);
    waitUntil([&] { return done; }, 30000);
    QObject::disconnect(connection);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_EntryHeldForItsTicket(benchmark::State& state) {
    Environment& env = environment();
    ScreenBeside beside(env);
    nettest::Peer& portal = beside.portal;
    FDefaultWebScreen& screen = beside.screen;
    const QString start = env.app.url("/start/0?title=start");
    screen.setStartPage(start);
    screen.doInit(2, nullptr);
    waitUntil([&] { return screen.browserControl(0)->title() == "start"; }, 30000);
    // Two applications with sessions of their own: the first on no ticket host, so that its
    // entries go at once, with nothing to wait for; the second's entries wait for their own.
    QDomDocument doc;
    doc.setContent(QStringLiteral("<applications><profile><start><urls>%1</urls></start></profile>"
                                  "<profile><basis><urls>%2</urls></basis><sessionid><urls>app-0</"
                                  "urls></sessionid></profile>"
                                  "<profile><basis><urls>%3</urls></basis><sessionid><urls>app-1</"
                                  "urls></sessionid></profile>"
                                  "</applications>")
                       .arg(env.app.url("/start/"), env.app.url("/app/", "http", "app0.localhost"),
                            env.app.url("/app/", "http", "app1.localhost")));
    screen.setTrustedApplications(doc.documentElement());
    screen.setTicketHosts({"app1.localhost"});
    screen.setUserData("u1", "s1", 1);
    screen.setServerInfo("127.0.0.1", portal.port(), 1);
    const std::string message =
        TSessionCredentials::registerTicketMessage("u1", "app-1", std::string(48, 'A'));
    static int counter = 0;
    const auto appPage = [&](int app) {
        return env.app.url("/app/" + QString::number(++counter) + "?title=app", "http",
                           "app" + QString::number(app) + ".localhost");
    };
    QString framing = env.app.url("/start/f?title=framing");
    for (int i = 0; i < 4; ++i)
        framing += "&frame=" + QUrl::toPercentEncoding(appPage(0));
    double free = 0;
    double held = 0;
    double registration = 0;
    for (auto _ : state) {
        entryMs(screen, framing);
        waitUntil([] { return false; }, 300);
        free += entryMs(screen, appPage(0));
        entryMs(screen, framing);
        waitUntil([] { return false; }, 300);
        const double h = entryMs(screen, appPage(1));
        held += h;
        state.SetIterationTime(h / 1000.0);
        const auto begin = Clock::now();
        {
            TConnection connection;
            if (connection.connect("127.0.0.1", portal.port(), 1, 1) != 1 ||
                connection.write(message, 5000) != 1) {
                state.SkipWithError("the registration failed");
                break;
            }
        }
        registration += std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    }
    const double n = double(state.iterations());
    countHeldAgainstFree(state, held, free);
    state.counters["registration_ms"] = registration / n;
    state.counters["extra_ms"] = (held - free) / n;
}
BENCHMARK(BM_EntryHeldForItsTicket)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Runs location.href = url in the screen's tab, whose page has loaded; the time from the request
// reaching the application to the page shown, in ms, on the clock of the application's log.
double shownAfterRequestMs(FDefaultWebScreen& screen, WebApp& app, const QString& url) {
    TBrowserControl* control = screen.browserControl(0);
    const QString path = QUrl(url).path();
    Clock::time_point shown;
    bool done = false;
    const auto connection = QObject::connect(control, &QWebEngineView::loadFinished,
                                             [&done, &shown, control, path](bool ok) {
                                                 if (!done && ok && control->url().path() == path) {
                                                     shown = Clock::now();
                                                     done = true;
                                                 }
                                             });
    control->page()->runJavaScript("location.href = '" + url + "';");
    waitUntil([&] { return done; }, 30000);
    QObject::disconnect(connection);
    const QList<WebApp::Request> requests = app.requestsTo(path);
    if (!done || requests.isEmpty())
        return 0;
    return (std::chrono::duration<double>(shown.time_since_epoch()).count() - requests.last().at) *
           1000.0;
}

void BM_PageShownAfterItsRequest(benchmark::State& state) {
    Environment& env = environment();
    ScreenBeside beside(env);
    nettest::Peer& portal = beside.portal;
    FDefaultWebScreen& screen = beside.screen;
    screen.setStartPage(env.app.url("/start/0?title=start"));
    screen.doInit(2, nullptr);
    waitUntil([&] { return screen.browserControl(0)->title() == "start"; }, 30000);
    QDomDocument doc;
    doc.setContent(
        QStringLiteral("<applications><profile><start><urls>%1</urls></start></profile>"
                       "<profile><basis><urls>%2</urls></basis><sessionid><urls>app-2</"
                       "urls></sessionid></profile></applications>")
            .arg(env.app.url("/start/"), env.app.url("/app/", "http", "app2.localhost")));
    screen.setTrustedApplications(doc.documentElement());
    screen.setTicketHosts({"app2.localhost"});
    screen.setUserData("u1", "s1", 1);
    screen.setServerInfo("127.0.0.1", portal.port(), 1);
    static int counter = 0;
    const auto into = [&](const char* dir) {
        return env.app.url(dir + QString::number(++counter) + "?title=app", "http",
                           "app2.localhost");
    };
    const auto fromPage = [&] {
        entryMs(screen,
                env.app.url("/p/" + QString::number(++counter) + "?title=p", "http", "127.0.0.1"));
    };
    double free = 0;
    double held = 0;
    for (auto _ : state) {
        fromPage();
        const double f = shownAfterRequestMs(screen, env.app, into("/free/"));
        fromPage();
        const double h = shownAfterRequestMs(screen, env.app, into("/app/"));
        if (f <= 0 || h <= 0) {
            state.SkipWithError("a page was not shown");
            break;
        }
        free += f;
        held += h;
        state.SetIterationTime(h / 1000.0);
    }
    countHeldAgainstFree(state, held, free);
}
BENCHMARK(BM_PageShownAfterItsRequest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Now on the real-time clock in ms, as the page's performance.timeOrigin + performance.now().
double unixMsNow() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A JavaScript string literal of text.
QString quoted(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Runs script as the page's own in the screen's tab, whose page has loaded, and the event loop
// until the tab shows title: the time in ms from the script's start, on the page's clock, to the
// title in the tab; 0 when it was not shown. The loop runs as the client's does, without the
// sleeps of waitUntil, which would hold the browser's work on this thread and charge the held
// entry, with its more rounds through it, more than the other.
double shownAfterPageScriptMs(TBrowserControl* control, const QString& script,
                              const QString& title) {
    struct State {
        QEventLoop loop;
        double began = 0;
        double shown = 0;
    };
    const auto state = std::make_shared<State>();
    const auto connection = QObject::connect(control, &QWebEngineView::titleChanged,
                                             [state, title](const QString& now) {
                                                 if (state->shown == 0 && now == title) {
                                                     state->shown = unixMsNow();
                                                     if (state->began > 0)
                                                         state->loop.quit();
                                                 }
                                             });
    QTimer::singleShot(30000, &state->loop, &QEventLoop::quit);
    const double called = unixMsNow();
    control->page()->runJavaScript(
        "(function() { var began = performance.timeOrigin + performance.now(); " + script +
            " return began; })()",
        [state](const QVariant& began) {
            state->began = began.toDouble();
            if (state->shown > 0)
                state->loop.quit();
        });
    state->loop.exec();
    QObject::disconnect(connection);
    // The page's clock is the system's, coarsened to 0.1 ms: its start lies between the call and
    // the title.
    if (state->began < called - 1 || state->shown < state->began)
        return 0;
    return state->shown - state->began;
}

// A screen started on a trusted page, logged on at the portal, with one application per entry
// of hosts (session ids app-0, app-1, ...) whose base is base on that host; every host holds
// navigations for its ticket.
void startForEntries(FDefaultWebScreen& screen, nettest::Peer& portal, const QStringList& hosts,
                     const QString& base) {
    Environment& env = environment();
    screen.setStartPage(env.app.url("/start/0?title=start"));
    screen.doInit(2, nullptr);
    waitUntil([&] { return screen.browserControl(0)->title() == "start"; }, 30000);
    QString profiles = QStringLiteral("<profile><start><urls>%1</urls></start></profile>")
                           .arg(env.app.url("/start/"));
    for (int i = 0; i < hosts.size(); ++i)
        profiles += QStringLiteral("<profile><basis><urls>%1</urls></basis><sessionid><urls>app-%2"
                                   "</urls></sessionid></profile>")
                        .arg(env.app.url(base, "http", hosts[i]), QString::number(i));
    QDomDocument doc;
    doc.setContent("<applications>" + profiles + "</applications>");
    screen.setTrustedApplications(doc.documentElement());
    screen.setTicketHosts(hosts);
    screen.setUserData("u1", "s1", 1);
    screen.setServerInfo("127.0.0.1", portal.port(), 1);
}

void BM_EntryShownAfterThePageScript(benchmark::State& state, bool click) {
    Environment& env = environment();
    ScreenBeside beside(env);
    nettest::Peer& portal = beside.portal;
    FDefaultWebScreen& screen = beside.screen;
    const QStringList hosts{"app3.localhost"};
    startForEntries(screen, portal, hosts, "/app/");
    TBrowserControl* control = screen.browserControl(0);
    static int counter = 0;
    // From an outside page whose link leads to the target, the target shown: its time in ms, or 0.
    const auto entry = [&](bool held) {
        screen.setTicketHosts(held ? hosts : QStringList());
        const QString n = QString::number(++counter);
        const QString title = "app" + n;
        const QString target = env.app.url("/app/" + n + "?title=" + title, "http", hosts[0]);
        entryMs(screen, env.app.url("/p/" + n + "?title=p&next=" + QUrl::toPercentEncoding(target),
                                    "http", "127.0.0.1"));
        return shownAfterPageScriptMs(control,
                                      click ? QString("document.getElementById('link').click();")
                                            : "location.href = " + quoted(target) + ";",
                                      title);
    };
    // The target's process and connections are made once before either side is timed.
    entry(false);
    entry(true);
    if (!portalCaughtUp(portal, 1)) {
        state.SkipWithError("the portal did not catch up");
        return;
    }
    const std::size_t before = portaltest::registered(portal).size();
    double free = 0;
    double held = 0;
    bool heldFirst = false;
    for (auto _ : state) {
        double h = 0;
        double f = 0;
        if (!timedInTurns(entry, heldFirst, h, f)) {
            state.SkipWithError("a target was not shown");
            break;
        }
        free += f;
        held += h;
        state.SetIterationTime(h / 1000.0);
        // The portal's notes read as they come, so that its output never fills and stalls it.
        portaltest::registered(portal);
    }
    if (!portalCaughtUp(portal, 1)) {
        state.SkipWithError("the portal did not catch up");
        return;
    }
    const double n = double(state.iterations());
    countHeldAgainstFree(state, held, free);
    state.counters["registrations"] = double(portaltest::registered(portal).size() - before) / n;
}
BENCHMARK_CAPTURE(BM_EntryShownAfterThePageScript, href, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_EntryShownAfterThePageScript, click, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A trusted page's script adds a frame of an application: from the script's start to the frame's
// load, its title then in the tab. Held: the frame's first request waits in the client's scheme for
// a ticket of its own (a new logon, nothing ready); free: the same frame with no ticket hosts,
// which the engine sends at once. Held against free is what waiting for a ticket of its own costs.
void BM_FrameShownAfterThePageScript(benchmark::State& state) {
    Environment& env = environment();
    ScreenBeside beside(env);
    nettest::Peer& portal = beside.portal;
    FDefaultWebScreen& screen = beside.screen;
    const QStringList hosts{"app4.localhost"};
    startForEntries(screen, portal, hosts, "/app/");
    TBrowserControl* control = screen.browserControl(0);
    static int counter = 0;
    const auto frame = [&](bool held) {
        screen.setTicketHosts(held ? hosts : QStringList());
        const QString n = QString::number(++counter);
        const QString title = "framed" + n;
        const QString target = env.app.url("/app/" + n + "?title=f", "http", hosts[0]);
        return shownAfterPageScriptMs(control,
                                      "var f = document.createElement('iframe');"
                                      " f.onload = function() { document.title = " +
                                          quoted(title) + "; }; f.src = " + quoted(target) +
                                          "; document.body.appendChild(f);",
                                      title);
    };
    const auto newPage = [&] {
        entryMs(screen, env.app.url("/start/p" + QString::number(++counter) + "?title=p"));
    };
    newPage();
    frame(false);
    frame(true);
    double free = 0;
    double held = 0;
    int logon = 1;
    bool heldFirst = false;
    for (auto _ : state) {
        // Another logon: no ticket is ready for it.
        screen.setUserData("u1", "s" + QString::number(++logon), 1);
        newPage();
        double h = 0;
        double f = 0;
        const bool shown = timedInTurns(frame, heldFirst, h, f);
        if (!portalCaughtUp(portal, 1)) {
            state.SkipWithError("the portal did not catch up");
            break;
        }
        if (!shown) {
            state.SkipWithError("a frame was not shown");
            break;
        }
        free += f;
        held += h;
        state.SetIterationTime(h / 1000.0);
        portaltest::registered(portal);
    }
    countHeldAgainstFree(state, held, free);
}
BENCHMARK(BM_FrameShownAfterThePageScript)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Twenty application hosts: prefix0.localhost to prefix19.localhost.
QStringList twentyHosts(const QString& prefix) {
    QStringList hosts;
    for (int i = 0; i < 20; ++i)
        hosts.append(prefix + QString::number(i) + ".localhost");
    return hosts;
}

// The requests that reached the applications under path so far; with ticketed, of those the
// ones that carried a ticket.
qsizetype requestsUnder(const QString& path, bool ticketed = false) {
    qsizetype count = 0;
    for (const WebApp::Request& r : environment().app.requests())
        count += r.path.startsWith(path) && (!ticketed || r.headers.contains("x-veskor-ticket"));
    return count;
}

// Runs step as the page's script every 100 ms, count times, with url the next of urls (each with
// "&n=" and the step's number).
void everyTenthOfASecond(FDefaultWebScreen& screen, const QStringList& urls, const QString& step,
                         int count) {
    screen.browserControl(0)->page()->runJavaScript(
        "(function() { var urls = " +
        QJsonDocument(QJsonArray::fromStringList(urls)).toJson(QJsonDocument::Compact) +
        "; var n = 0; var stepping = setInterval(function() {"
        " var url = urls[n % urls.length] + '&n=' + n; " +
        step + " if (++n == " + QString::number(count) +
        ") clearInterval(stepping); }, 100); })()");
}

void BM_PortalCostOfPageHopping(benchmark::State& state) {
    // The page's hops, one every 100 ms: the engine refuses a frame's navigations beyond 200 in
    // 10 s, the page's own and those made again for their tickets alike.
    const int hops = 60;
    Environment& env = environment();
    ScreenBeside beside(env);
    nettest::Peer& portal = beside.portal;
    FDefaultWebScreen& screen = beside.screen;
    const QStringList hosts = twentyHosts("hop");
    startForEntries(screen, portal, hosts, "/hop/");
    const auto toApplications = [] { return requestsUnder("/hop/"); };
    static int counter = 0;
    double registrations = 0;
    double requests = 0;
    for (auto _ : state) {
        const QString n = QString::number(++counter);
        QStringList targets;
        // Answered late, so that no hop but the last commits and the page keeps hopping.
        for (const QString& host : hosts)
            targets.append(env.app.url("/hop/" + n + "?title=hop" + n + "&wait=0.3", "http", host));
        entryMs(screen, env.app.url("/h/" + n + "?title=hopping", "http", "127.0.0.1"));
        if (!portalCaughtUp(portal, 1)) {
            state.SkipWithError("the portal did not catch up");
            break;
        }
        const std::size_t before = portaltest::registered(portal).size();
        const qsizetype requestsBefore = toApplications();
        const auto begin = Clock::now();
        everyTenthOfASecond(screen, targets, "location.href = url;", hops);
        const bool shown =
            waitUntil([&] { return screen.browserControl(0)->title() == "hop" + n; }, 60000);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        // What is still under way reaches the application and the portal.
        for (qsizetype count = -1; toApplications() != count;) {
            count = toApplications();
            waitUntil([] { return false; }, 700);
        }
        if (!shown || !portalCaughtUp(portal, 1, 30000)) {
            state.SkipWithError("the page's last hop was not shown");
            break;
        }
        registrations += double(portaltest::registered(portal).size() - before);
        requests += double(toApplications() - requestsBefore);
    }
    state.counters["registrations"] = registrations / state.iterations();
    state.counters["requests"] = requests / state.iterations();
    state.counters["per_request"] = registrations / requests;
}
BENCHMARK(BM_PortalCostOfPageHopping)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_PortalCostOfFrames(benchmark::State& state) {
    const int frames = 60;
    Environment& env = environment();
    ScreenBeside beside(env);
    nettest::Peer& portal = beside.portal;
    FDefaultWebScreen& screen = beside.screen;
    const QStringList hosts = twentyHosts("fr");
    startForEntries(screen, portal, hosts, "/fr/");
    // The frames' requests that reached their applications, and of those with a ticket.
    const auto toApplications = [](bool ticketed) { return requestsUnder("/fr/", ticketed); };
    static int counter = 0;
    double registrations = 0;
    double ticketed = 0;
    double requests = 0;
    for (auto _ : state) {
        const QString n = QString::number(++counter);
        // A new logon: no ticket ready.
        screen.setUserData("u1", "s" + n, 1);
        QStringList targets;
        for (const QString& host : hosts)
            targets.append(env.app.url("/fr/" + n + "?title=f", "http", host));
        entryMs(screen, env.app.url("/start/f" + n + "?title=framing"));
        if (!portalCaughtUp(portal, 1)) {
            state.SkipWithError("the portal did not catch up");
            break;
        }
        const std::size_t before = portaltest::registered(portal).size();
        const qsizetype requestsBefore = toApplications(false);
        const qsizetype ticketedBefore = toApplications(true);
        const auto begin = Clock::now();
        everyTenthOfASecond(screen, targets,
                            "var f = document.createElement('iframe'); f.src = url;"
                            " document.body.appendChild(f);",
                            frames);
        // Until every frame's request has arrived, or nothing more comes.
        for (qsizetype count = -1; toApplications(false) != count;) {
            count = toApplications(false);
            waitUntil([] { return false; }, 2500);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!portalCaughtUp(portal, 1, 30000)) {
            state.SkipWithError("the portal did not catch up");
            break;
        }
        registrations += double(portaltest::registered(portal).size() - before);
        requests += double(toApplications(false) - requestsBefore);
        ticketed += double(toApplications(true) - ticketedBefore);
    }
    state.counters["registrations"] = registrations / state.iterations();
    state.counters["requests"] = requests / state.iterations();
    state.counters["ticketed"] = ticketed / state.iterations();
    state.counters["per_ticketed"] = registrations / ticketed;
}
BENCHMARK(BM_PortalCostOfFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FrameMarkedAgainstUnmarked(benchmark::State& state) {
    Environment& env = environment();
    ScreenBeside beside(env);
    FDefaultWebScreen& screen = beside.screen;
    startForEntries(screen, beside.portal, {"app5.localhost"}, "/app/");
    TBrowserControl* control = screen.browserControl(0);
    static int counter = 0;
    const auto frame = [&](bool marked) {
        const QString n = QString::number(++counter);
        const QString title = "framed" + n;
        // A start address of a host that takes no ticket: it carries the session headers and
        // waits for nothing.
        const QString target = env.app.url((marked ? "/start/m" : "/free/m") + n + "?title=f");
        return shownAfterPageScriptMs(control,
                                      "var f = document.createElement('iframe');"
                                      " f.onload = function() { document.title = " +
                                          quoted(title) + "; }; f.src = " + quoted(target) +
                                          "; document.body.appendChild(f);",
                                      title);
    };
    entryMs(screen, env.app.url("/start/mark?title=p"));
    frame(false);
    frame(true);
    double unmarked = 0;
    double marked = 0;
    bool markedFirst = false;
    for (auto _ : state) {
        entryMs(screen, env.app.url("/start/p" + QString::number(++counter) + "?title=p"));
        double m = 0;
        double u = 0;
        if (!timedInTurns(frame, markedFirst, m, u)) {
            state.SkipWithError("a frame was not shown");
            break;
        }
        marked += m;
        unmarked += u;
        state.SetIterationTime(m / 1000.0);
    }
    countAgainst(state, "marked", marked, "unmarked", unmarked);
}
BENCHMARK(BM_FrameMarkedAgainstUnmarked)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
