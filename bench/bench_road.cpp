// The client end to end, measured in one run beside a private pcscd (tools/road):
// - the start to the first page shown: the client (launcher, startFAI, the window) against a bare
//   QWebEngineView loading the same page, each a fresh process timed from its own start
//   (target <= 1.3);
// - the logon road, card inserted to the portal page shown with the PIN typed by the scripted
//   user, against the sum of its unavoidable parts measured here: the card's commands (as the
//   bridge counted them) times a measured command round trip, the portal's TLS exchanges, and
//   the page load of a running web view (target <= 1.3).
// The commands per logon of every card family beside the fewest allowed: bench_cardstack.
#include "nettestsupport.h"
#include "pcscsandbox.h"
#include "processclock.h"
#include "simcardtext.h"
#include "tconnection.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <QApplication>
#include <QWebEngineView>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The best (least disturbed) figure of each measurement, in milliseconds.
struct Figures {
    double clientFirstPage = std::numeric_limits<double>::max();
    double bareFirstPage = std::numeric_limits<double>::max();
    double logon = std::numeric_limits<double>::max();
    long commands = 0;
    double roundTrip = std::numeric_limits<double>::max();
    double portalExchange = std::numeric_limits<double>::max();
    double pageLoad = std::numeric_limits<double>::max();
};
Figures figures;

std::string certificates() {
    char phrase[64] = {};
    const int length = pemPasswordCallback(phrase, sizeof phrase, 0, nullptr);
    std::string dir =
        nettest::certificateDir(std::string(phrase, static_cast<std::size_t>(length)));
    std::memset(phrase, 0, sizeof phrase);
    return dir;
}

// The web application and the TLS echo peer of the whole run, and a working folder with the
// client's trust list.
struct Environment {
    Environment()
        : certs(certificates()), webapp({NETTEST_PYTHON, BENCH_TESTSERVERS "/webapp.py"}),
          echo({NETTEST_PYTHON, BENCH_TESTSERVERS "/httpecho.py", "--cert", certs + "/host.pem",
                "--key", certs + "/host.key"}) {
        nettest::copyFile(certs + "/ca.pem", "cacert.pem");
        nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
        webappPort = portOf(webapp);
        echoPort = portOf(echo);
    }
    static int portOf(nettest::ChildProcess& child) {
        if (!child.waitForOutput("\n", 15000))
            return 0;
        const std::size_t at = child.output().find("PORT ");
        return at == std::string::npos ? 0 : std::atoi(child.output().c_str() + at + 5);
    }
    std::string page() const {
        return "http://127.0.0.1:" + std::to_string(webappPort) + "/start?title=Startseite";
    }
    nettest::TempWorkDir work;
    std::string certs;
    nettest::ChildProcess webapp;
    nettest::ChildProcess echo;
    int webappPort = 0;
    int echoPort = 0;
};

Environment& environment() {
    static Environment env;
    return env;
}

// The number after prefix in text; -1 when it is not there.
double numberAfter(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + prefix.size());
}

std::string run(const std::vector<std::string>& argv, int timeoutMs) {
    nettest::ChildProcess child(argv);
    child.waitForOutput("\x04 never printed", timeoutMs);
    return child.waitForExit(5000) == 0 ? child.output() : std::string();
}

std::string road(const char* name) {
    return run(
        {BENCH_ROAD, "--headless", "--road", name, "--shots", environment().work.path() + "/shots"},
        180000);
}

void BM_ClientFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        const double ms = numberAfter(road("firstpage"), "timing: first page shown ");
        if (ms < 0) {
            state.SkipWithError("the client's road did not report its first page");
            return;
        }
        figures.clientFirstPage = std::min(figures.clientFirstPage, ms);
        state.SetIterationTime(ms / 1000);
    }
}

void BM_BareViewFirstPage(benchmark::State& state) {
    for (auto _ : state) {
        const double ms =
            numberAfter(run({"/proc/self/exe", "--bare-view", environment().page()}, 120000),
                        "timing: first page shown ");
        if (ms < 0) {
            state.SkipWithError("the bare view did not report its first page");
            return;
        }
        figures.bareFirstPage = std::min(figures.bareFirstPage, ms);
        state.SetIterationTime(ms / 1000);
    }
}

void BM_LogonRoad(benchmark::State& state) {
    for (auto _ : state) {
        const std::string output = road("pulled");
        const double ms = numberAfter(output, "timing: logon ");
        if (ms < 0) {
            state.SkipWithError("the logon road did not report its time");
            return;
        }
        figures.logon = std::min(figures.logon, ms);
        figures.commands = static_cast<long>(numberAfter(output, "vpcd-bridge: "));
        state.counters["commands"] = static_cast<double>(figures.commands);
        state.SetIterationTime(ms / 1000);
    }
}

// One command and its answer through the reader layer, to the bridged M4.3 card in the second
// reader.
void BM_CommandRoundTrip(benchmark::State& state) {
    auto card = SimCardText::buildFromFile(BENCH_CARDS "/m4_3.card");
    VpcdBridge bridge(*card, static_cast<unsigned short>(std::atoi(std::getenv("VPCD_PORT")) + 1));
    bridge.insert();
    ADevice* device = nullptr;
    bool connected = false;
    // Until pcscd has seen the card (it polls the reader), with a fresh reader list each time.
    std::unique_ptr<TDeviceManager> manager;
    for (int i = 0; !connected && bridge.isInserted() && i < 100; ++i) {
        manager = std::make_unique<TDeviceManager>();
        connected = manager->openDevice(&device, std::string("Virtual PCD 00 01")) == 1 &&
                    device->connect() == 1;
        if (!connected) {
            TDeviceManager::closeDevice(&device);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!connected) {
        state.SkipWithError(bridge.isInserted() ? "the reader layer did not reach the card"
                                                : "the bridge did not reach the second reader");
        return;
    }
    std::string answer;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!device->transmit(answer, "00A4000C023F00") || answer.empty()) {
            state.SkipWithError("the command failed");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        figures.roundTrip = std::min(figures.roundTrip, ms);
        state.SetIterationTime(ms / 1000);
    }
    device->disconnect();
    TDeviceManager::closeDevice(&device);
}

// A TLS connection to a loopback peer with one request and its answer: the unit of the portal's
// part of the logon.
void BM_PortalExchange(benchmark::State& state) {
    const int port = environment().echoPort;
    for (auto _ : state) {
        const auto start = Clock::now();
        TConnection connection;
        std::string answer;
        if (connection.connect("127.0.0.1", port, 1, 1) != 1 ||
            connection.write("GET /getsessionid1 HTTP/1.0\r\n\r\n", 5000) != 1 ||
            connection.read(answer, 5000) != 1) {
            state.SkipWithError("the TLS exchange failed");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        figures.portalExchange = std::min(figures.portalExchange, ms);
        state.SetIterationTime(ms / 1000);
    }
}

// The start page loaded in a web view that is already running.
void BM_PageLoad(benchmark::State& state) {
    QWebEngineView view;
    view.resize(821, 614);
    view.show();
    bool done = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&done](bool) { done = true; });
    int n = 0;
    for (auto _ : state) {
        done = false;
        const auto start = Clock::now();
        view.load(QUrl(QString::fromStdString(environment().page() + "&n=" + std::to_string(++n))));
        while (!done && Clock::now() - start < std::chrono::seconds(30))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        figures.pageLoad = std::min(figures.pageLoad, ms);
        state.SetIterationTime(ms / 1000);
    }
}

BENCHMARK(BM_ClientFirstPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareViewFirstPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogonRoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PortalExchange)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageLoad)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The child of BM_BareViewFirstPage: a bare web view in a fresh process, timed like the client.
int bareView(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(821, 614);
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool) {
        std::printf("timing: first page shown %ld ms after the start\n", msSinceProcessStart());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    view.show();
    view.load(QUrl(QString::fromLocal8Bit(argv[2])));
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (argc == 3 && std::strcmp(argv[1], "--bare-view") == 0)
        return bareView(argc, argv);
    enterPcscSandbox(argc, argv, true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Figures& f = figures;
    const double none = std::numeric_limits<double>::max();
    if (f.clientFirstPage != none && f.bareFirstPage != none)
        std::printf("\nFirst page shown after the start: client %.0f ms, bare web view %.0f ms, "
                    "ratio %.2f (target <= 1.3)\n",
                    f.clientFirstPage, f.bareFirstPage, f.clientFirstPage / f.bareFirstPage);
    // The logon holds one TLS connection with two exchanges (getsessionid1 in its two steps),
    // counted here as two connections of one exchange each: the parts err on the large side.
    if (f.logon != none && f.roundTrip != none && f.portalExchange != none && f.pageLoad != none) {
        const double parts =
            static_cast<double>(f.commands) * f.roundTrip + 2 * f.portalExchange + f.pageLoad;
        std::printf("Logon road (card inserted to portal page shown): %.0f ms; its parts %.0f ms "
                    "(%ld commands x %.3f ms + 2 TLS exchanges x %.1f ms + page load %.0f ms), "
                    "ratio %.2f (target <= 1.3)\n",
                    f.logon, parts, f.commands, f.roundTrip, f.portalExchange, f.pageLoad,
                    f.logon / parts);
    }
    return 0;
}
