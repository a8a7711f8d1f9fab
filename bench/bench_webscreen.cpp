// First page shown after the client starts: the web screen from construction through doInit to
// the start page's loadFinished, against a bare QWebEngineView loading the same kind of page in
// the same run. The counter "ratio" is the screen's time over the bare view's (target <= 1.3).
//
// An entry into an application whose address carries a ticket, when none is ready: the
// navigation is held while the ticket is registered at the portal, against an entry that finds
// one ready, in the same run. The counter "extra_ms" is what holding costs beyond the ready
// entry, beside "registration_ms", one registration at the same portal (a TLS connection and
// one write): the held entry should cost about one registration more and nothing else.
//
// A page's own navigation into an application, from its request reaching the application to the
// page shown: held for its ticket and made again by the page, against the same navigation into a
// path of that host that carries nothing, in the same run. The counter "ratio" is the held one's
// time over the other's (target <= 1.2): once its request has left, a held navigation is the
// page's own and nothing more.
#include "fdefaultwebscreen.h"
#include "nettestsupport.h"
#include "tbrowsercontrol.h"
#include "tconnection.h"
#include "tsessioncredentials.h"
#include "waituntil.h"
#include "webtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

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
    nettest::Peer portal(
        {"record", "--cert", env.certs + "/host.pem", "--key", env.certs + "/host.key"});
    QWidget stack;
    stack.resize(821, 614);
    FDefaultWebScreen screen(&stack, "fDefaultWebScreen");
    stack.show();
    const QString start = env.app.url("/start/0?title=start");
    screen.setStartPage(start);
    screen.doInit(2, nullptr);
    waitUntil([&] { return screen.browserControl(0)->title() == "start"; }, 30000);
    // Two applications with sessions of their own: the frames of the start page use the first,
    // so the pool keeps its tickets ahead; nothing uses the second.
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
    screen.setTicketHosts({"app0.localhost", "app1.localhost"});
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
    double ready = 0;
    double held = 0;
    double registration = 0;
    for (auto _ : state) {
        // The frames ask for the first application's tickets, and the pool has them ready.
        entryMs(screen, framing);
        waitUntil([] { return false; }, 300);
        ready += entryMs(screen, appPage(0));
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
    state.counters["ready_ms"] = ready / n;
    state.counters["held_ms"] = held / n;
    state.counters["registration_ms"] = registration / n;
    state.counters["extra_ms"] = (held - ready) / n;
    state.counters["ratio"] = held / ready;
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
    nettest::Peer portal(
        {"record", "--cert", env.certs + "/host.pem", "--key", env.certs + "/host.key"});
    QWidget stack;
    stack.resize(821, 614);
    FDefaultWebScreen screen(&stack, "fDefaultWebScreen");
    stack.show();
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
    const double n = double(state.iterations());
    state.counters["free_ms"] = free / n;
    state.counters["held_ms"] = held / n;
    state.counters["ratio"] = held / free;
}
BENCHMARK(BM_PageShownAfterItsRequest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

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
