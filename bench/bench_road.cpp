// The client end to end, measured in one run beside a private pcscd (tools/road):
// - the start to the first page shown: the client (launcher, startFAI, the window) against a bare
//   QWebEngineView loading the same page, each a fresh process timed from its own start
//   (target <= 1.15), with where the time goes: the steps of each start (the client's from its
//   start trace, src/base/tstarttrace.h, which the road's "firstpage" asks for), each against
//   the bare view's same step;
// - the logon road, card inserted to the portal page shown with the PIN typed by the scripted
//   user (its time on the PIN page, from the page shown to its OK, left out), against the sum
//   of its unavoidable parts measured here: the card's commands (as the
//   bridge counted them) times a measured command round trip, a second TLS exchange, the
//   test portal's own work for the logon's requests (from its log of that road run), the
//   first TLS exchange of a fresh process (the TLS library's start and the one-time set-up:
//   context, certificate and key, trust list), since the logon's connection to the portal is
//   the client's first, the registration of the start page's ticket
//   at the portal (a TLS connection and one write, no answer), and the page load of a new web
//   view of the client's tab size beside a running one, as the logon opens the portal in a new
//   tab (target <= 1.3); and once more with pcscd's detection of
//   the card counted as a part: the time from the bridge's start until a bare PC/SC client
//   watching the reader in that road run saw the card present (pcscd polls the virtual reader).
// The commands per logon of every card family beside the fewest allowed: bench_cardstack.
#include "nettestsupport.h"
#include "pcscsandbox.h"
#include "processclock.h"
#include "simcardtext.h"
#include "tconnection.h"
#include "tdevicemanager.h"
#include "tstarttrace.h"
#include "vpcdbridge.h"

#include <QApplication>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <winscard.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One step of a start: its milliseconds since the process started and the CPU milliseconds
// that the thread which marked it (the window's) had used by then.
struct Step {
    std::string name;
    double ms = 0;
    double cpu = 0;
};
// A start's steps in the order they came.
using Steps = std::vector<Step>;

// The best (least disturbed) figure of each measurement, in milliseconds.
struct Figures {
    // Every start of each side, in turns.
    std::vector<Steps> clientStarts;
    std::vector<Steps> bareStarts;
    // The bare view again at the size of the client's view of its first page (the client's
    // window is maximised on the road's screen of 1920 x 1200), which it paints.
    std::vector<Steps> sizedBareStarts;
    int firstPageWidth = 0;
    int firstPageHeight = 0;
    // Of the road run with the shortest logon, each figure from that run.
    double logon = std::numeric_limits<double>::max();
    long commands = 0;
    double portalWork = -1;
    double cardDetection = -1;
    std::string trace; // the road's own account of that run's stretches
    double roundTrip = std::numeric_limits<double>::max();
    double portalExchange = std::numeric_limits<double>::max();
    double pageLoad = std::numeric_limits<double>::max();
    double newTabPageLoad = std::numeric_limits<double>::max();
    double tlsSetUp = std::numeric_limits<double>::max();
    double firstTlsExchange = std::numeric_limits<double>::max();
    double ticketRegistration = std::numeric_limits<double>::max();
    // The size of the client's view of the portal page in the road run; the reference views
    // take it.
    int viewWidth = 821;
    int viewHeight = 614;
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

// The "timing: start step NAME MS CPU" lines of a start in the order of their times, and its
// first page shown (firstPage ms) as a step. A step at an address on loopback (the page's: the
// road's web application or the bench's) is named "... start page", one elsewhere keeps its
// address.
Steps stepsOf(const std::string& output, double firstPage) {
    Steps steps;
    std::istringstream lines(output);
    const std::string tag = "timing: start step ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(tag);
        const std::size_t cpuAt = line.rfind(' ');
        const std::size_t msAt = cpuAt == std::string::npos ? cpuAt : line.rfind(' ', cpuAt - 1);
        if (at == std::string::npos || msAt == std::string::npos || msAt < at + tag.size())
            continue;
        std::string name = line.substr(at + tag.size(), msAt - at - tag.size());
        const std::size_t loopback = name.find(" http://127.0.0.1:");
        if (loopback != std::string::npos)
            name = name.substr(0, loopback) + " start page";
        steps.push_back(
            {name, std::atof(line.c_str() + msAt + 1), std::atof(line.c_str() + cpuAt + 1)});
    }
    // Seen by the road's user or the bare view's own handler, on the window's thread: its CPU
    // is that of the step before.
    steps.push_back({"first page shown", firstPage, -1});
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.ms < b.ms; });
    return steps;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median over the starts of a step's time (cpu: its thread's CPU time); -1 when a start
// lacks it.
double medianOf(const std::vector<Steps>& starts, const std::string& name, bool cpu = false) {
    std::vector<double> values;
    for (const Steps& steps : starts) {
        const auto at =
            std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.name == name; });
        if (at == steps.end())
            return -1;
        values.push_back(cpu ? at->cpu : at->ms);
    }
    return median(values);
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

// The client's first page (its road "firstpage") and a bare web view's of 821 x 614, each a fresh
// process, in turns with the bare view first every other round, so that a change of the
// machine's load falls on both; then the bare view of the client's view's size. The iteration's
// time is the client's; the counters are the sides' medians.
void BM_FirstPageInTurns(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        for (int side = 0; side < 3; ++side) {
            const bool client = side < 2 && (side == 0) == (round % 2 == 0);
            const bool sized = side == 2;
            if (sized && figures.firstPageWidth <= 0)
                continue;
            std::vector<std::string> bare{"/proc/self/exe", "--bare-view", environment().page()};
            if (sized) {
                bare.push_back(std::to_string(figures.firstPageWidth));
                bare.push_back(std::to_string(figures.firstPageHeight));
            }
            const std::string output = client ? road("firstpage") : run(bare, 120000);
            const double ms = numberAfter(output, "timing: first page shown ");
            if (ms < 0) {
                state.SkipWithError(client ? "the client's road did not report its first page"
                                           : "the bare view did not report its first page");
                return;
            }
            (client  ? figures.clientStarts
             : sized ? figures.sizedBareStarts
                     : figures.bareStarts)
                .push_back(stepsOf(output, ms));
            const std::size_t at = output.find("timing: first page view ");
            if (client && at != std::string::npos)
                std::sscanf(output.c_str() + at, "timing: first page view %dx%d",
                            &figures.firstPageWidth, &figures.firstPageHeight);
            if (client)
                state.SetIterationTime(ms / 1000);
        }
        ++round;
    }
    const double client = medianOf(figures.clientStarts, "first page shown");
    const double bare = medianOf(figures.bareStarts, "first page shown");
    state.counters["client_ms"] = client;
    state.counters["bare_view_ms"] = bare;
    state.counters["ratio"] = bare > 0 ? client / bare : 0;
    const double sized = medianOf(figures.sizedBareStarts, "first page shown");
    state.counters["sized_bare_view_ms"] = sized;
}

// A bare PC/SC client waiting on one reader for a card: notes when pcscd first reports one
// present, on the monotonic clock.
class CardWatch {
public:
    explicit CardWatch(const char* reader) : readerName(reader) {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) !=
            SCARD_S_SUCCESS)
            return;
        established = true;
        watcher = std::thread([this] { watch(); });
    }
    ~CardWatch() {
        stop = true;
        if (watcher.joinable())
            watcher.join();
        if (established)
            SCardReleaseContext(context);
    }
    CardWatch(const CardWatch&) = delete;
    CardWatch& operator=(const CardWatch&) = delete;
    // Microseconds on the monotonic clock; -1 while no card was seen.
    long long presentAtUs() const { return presentAt; }

private:
    void watch() {
        SCARD_READERSTATE reader{};
        reader.szReader = readerName.c_str();
        reader.dwCurrentState = SCARD_STATE_UNAWARE;
        while (!stop) {
            const LONG rv = SCardGetStatusChange(context, 100, &reader, 1);
            if (rv == SCARD_S_SUCCESS) {
                if (reader.dwEventState & SCARD_STATE_PRESENT) {
                    presentAt = std::chrono::duration_cast<std::chrono::microseconds>(
                                    Clock::now().time_since_epoch())
                                    .count();
                    return;
                }
                reader.dwCurrentState = reader.dwEventState;
            } else if (rv != static_cast<LONG>(SCARD_E_TIMEOUT)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    std::string readerName;
    SCARDCONTEXT context = 0;
    bool established = false;
    std::atomic<bool> stop{false};
    std::atomic<long long> presentAt{-1};
    std::thread watcher;
};

void BM_LogonRoad(benchmark::State& state) {
    double work = 0;
    double detection = 0;
    for (auto _ : state) {
        // The road's own reader, watched beside the client.
        auto watch = std::make_unique<CardWatch>("Virtual PCD 00 00");
        const std::string output = road("pulled");
        const long long seenAt = watch->presentAtUs();
        watch.reset();
        const double ms = numberAfter(output, "timing: logon ");
        const double portalWork = numberAfter(output, "timing: portal work ");
        const double insertedAt = numberAfter(output, "timing: card inserted at ");
        if (ms < 0 || portalWork < 0 || insertedAt < 0) {
            state.SkipWithError("the logon road did not report its times");
            return;
        }
        if (seenAt < 0 || seenAt < insertedAt) {
            state.SkipWithError("the watching PC/SC client did not see the card come");
            return;
        }
        const double cardDetection = (static_cast<double>(seenAt) - insertedAt) / 1000;
        work += portalWork;
        detection += cardDetection;
        if (ms < figures.logon) {
            figures.logon = ms;
            figures.commands = static_cast<long>(numberAfter(output, "vpcd-bridge: "));
            figures.portalWork = portalWork;
            figures.cardDetection = cardDetection;
            const std::size_t from = output.find("timing: logon ");
            figures.trace = output.substr(from, output.find('\n', from) - from);
            const std::size_t at = output.find("timing: portal page view ");
            int width = 0;
            int height = 0;
            if (at != std::string::npos &&
                std::sscanf(output.c_str() + at, "timing: portal page view %dx%d", &width,
                            &height) == 2 &&
                width > 0 && height > 0) {
                figures.viewWidth = width;
                figures.viewHeight = height;
            }
        }
        state.counters["commands"] = static_cast<double>(figures.commands);
        state.SetIterationTime(ms / 1000);
    }
    const double runs = static_cast<double>(state.iterations());
    if (runs > 0) {
        state.counters["portal_work_ms"] = work / runs;
        state.counters["card_detection_ms"] = detection / runs;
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

// The process's TLS set-up as the client's first connection makes it: a context, the client's
// certificate and key (under its pass phrase), the system's hashed trust folder and the local
// trust file.
void BM_TlsSetUp(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        SSL_CTX* context = SSL_CTX_new(TLS_method());
        if (context)
            SSL_CTX_set_default_passwd_cb(context, pemPasswordCallback);
        const bool ok = context && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                        SSL_CTX_use_certificate_file(context, "ssl.pem", SSL_FILETYPE_PEM) == 1 &&
                        SSL_CTX_use_PrivateKey_file(context, "ssl.pem", SSL_FILETYPE_PEM) == 1 &&
                        SSL_CTX_check_private_key(context) == 1 &&
                        SSL_CTX_set_default_verify_dir(context) == 1 &&
                        SSL_CTX_load_verify_locations(context, "cacert.pem", nullptr) == 1;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        SSL_CTX_free(context);
        if (!ok) {
            state.SkipWithError("the TLS set-up failed");
            break;
        }
        figures.tlsSetUp = std::min(figures.tlsSetUp, ms);
        state.SetIterationTime(ms / 1000);
    }
}

// The first TLS connection of a fresh process, with one request and its answer: the logon's
// connection to the portal is the client's first, so it brings the TLS library's own start in
// the process besides the set-up above (measured warm, in a process that has run TLS before).
void BM_FirstTlsExchange(benchmark::State& state) {
    const std::string port = std::to_string(environment().echoPort);
    for (auto _ : state) {
        const double ms = numberAfter(run({"/proc/self/exe", "--first-tls", port}, 30000),
                                      "timing: first TLS exchange ");
        if (ms < 0) {
            state.SkipWithError("the fresh process's TLS exchange failed");
            return;
        }
        figures.firstTlsExchange = std::min(figures.firstTlsExchange, ms);
        state.SetIterationTime(ms / 1000);
    }
}

// A TLS connection that carries one message of the size of a ticket registration and reads no
// answer, as the web screen registers the start page's ticket at the portal.
void BM_TicketRegistration(benchmark::State& state) {
    const int port = environment().echoPort;
    const std::string body =
        "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response>"
        "<response><userid>0815</userid><sessionid>S-4711</sessionid><ticket>" +
        std::string(48, 'A') + "</ticket></response>";
    const std::string message = "POST registerticket HTTP/1.0\r\nContent-type: text/xml\r\n"
                                "Content-length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            TConnection connection;
            if (connection.connect("127.0.0.1", port, 1, 1) != 1 ||
                connection.write(message, 5000) != 1) {
                state.SkipWithError("the TLS connection failed");
                break;
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        figures.ticketRegistration = std::min(figures.ticketRegistration, ms);
        state.SetIterationTime(ms / 1000);
    }
}

// The start page loaded in a web view that is already running.
void BM_PageLoad(benchmark::State& state) {
    QWebEngineView view;
    view.resize(figures.viewWidth, figures.viewHeight);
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

// The start page loaded in a web view made for it, beside a view that is already running: the
// logon opens the portal in a new tab (the web screen's reset removes every tab and opens the
// start page in a new control), whose page the engine must set up first.
void BM_NewTabPageLoad(benchmark::State& state) {
    QWebEngineView running;
    running.resize(figures.viewWidth, figures.viewHeight);
    running.show();
    int n = 0;
    for (auto _ : state) {
        bool done = false;
        const auto start = Clock::now();
        auto view = std::make_unique<QWebEngineView>();
        QObject::connect(view.get(), &QWebEngineView::loadFinished, [&done](bool) { done = true; });
        view->resize(figures.viewWidth, figures.viewHeight);
        view->show();
        view->load(
            QUrl(QString::fromStdString(environment().page() + "&tab=" + std::to_string(++n))));
        while (!done && Clock::now() - start < std::chrono::seconds(30))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        figures.newTabPageLoad = std::min(figures.newTabPageLoad, ms);
        state.SetIterationTime(ms / 1000);
    }
}

BENCHMARK(BM_FirstPageInTurns)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogonRoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PortalExchange)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsSetUp)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTlsExchange)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TicketRegistration)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageLoad)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewTabPageLoad)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// One step of the bare view's start, as the client's trace names it.
void bareStep(const std::string& step) {
    std::printf("timing: start step %s %.3f %.3f\n", step.c_str(),
                TStartTrace::msSinceProcessStart(), TStartTrace::threadCpuMs());
}

// The child of BM_BareViewFirstPage: a bare web view in a fresh process, timed like the client.
int bareView(int argc, char** argv) {
    bareStep("library loaded");
    const int width = argc >= 5 ? std::atoi(argv[3]) : 821;
    const int height = argc >= 5 ? std::atoi(argv[4]) : 614;
    QApplication app(argc, argv);
    bareStep("application made");
    // As the client does, the engine first: the view would start it when shown.
    QWebEngineProfile::defaultProfile();
    bareStep("web engine and its profile");
    QWebEngineView view;
    view.resize(width, height);
    bareStep("window made");
    QObject::connect(view.page(), &QWebEnginePage::loadingChanged,
                     [](const QWebEngineLoadingInfo& info) {
                         const std::string at = info.url().host().toStdString() == "127.0.0.1"
                                                    ? std::string(" start page")
                                                    : " " + info.url().toString().toStdString();
                         if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                             bareStep("navigation started" + at);
                         else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                             bareStep("page loaded" + at);
                     });
    QObject::connect(&view, &QWebEngineView::loadFinished, [](bool) {
        std::printf("timing: first page shown %ld ms after the start\n", msSinceProcessStart());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    view.show();
    bareStep("window shown");
    bareStep("start page asked");
    view.load(QUrl(QString::fromLocal8Bit(argv[2])));
    return QApplication::exec();
}

// The child of BM_FirstTlsExchange: nothing in it has used TLS before.
int firstTlsExchange(const char* port) {
    const auto start = Clock::now();
    TConnection connection;
    std::string answer;
    if (connection.connect("127.0.0.1", std::atoi(port), 1, 1) != 1 ||
        connection.write("GET /getsessionid1 HTTP/1.0\r\n\r\n", 5000) != 1 ||
        connection.read(answer, 5000) != 1)
        return 1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("timing: first TLS exchange %.3f ms\n", ms);
    std::fflush(stdout);
    return 0;
}

// Where the time of the two starts went: the medians over the starts of each side of the steps
// that both have, in the client's order, in ms since the process started, with the window
// thread's CPU time by then; the client's lead over the bare view at each step, and how much of
// it came since the step before. Then every step of the client's start.
void printStartSteps(const std::vector<Steps>& client, const std::vector<Steps>& bare) {
    static const std::pair<const char*, const char*> rows[] = {
        {"library loaded", "library load (process start to startFAI; bare: to main)"},
        {"application made", "the application object"},
        {"web engine and its profile", "the web engine and its profile (client: after the"
                                       " progress box, threads and toolbar)"},
        {"start page asked", "the start page asked (client: its screen, first tab and script;"
                             " bare: after the view and show)"},
        {"window shown", "the window shown (client: maximised)"},
        {"navigation started start page", "the engine begins the navigation"},
        {"page loaded start page", "the page's request, document and load"},
        {"first page shown", "the first page shown (client: its title seen)"},
    };
    std::vector<std::pair<const char*, const char*>> order(std::begin(rows), std::end(rows));
    if (!client.empty())
        std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
            return medianOf(client, a.first) < medianOf(client, b.first);
        });
    std::printf("Where the time went (medians of %zu and %zu starts; ms since the process "
                "started, and in brackets the window thread's CPU ms by then):\n",
                client.size(), bare.size());
    std::printf("  %-90s %16s %16s %8s %8s\n", "step", "client", "bare view", "lead", "grows");
    double leadBefore = 0;
    for (const auto& [step, what] : order) {
        const double c = medianOf(client, step);
        const double b = medianOf(bare, step);
        if (c < 0 || b < 0) {
            std::printf("  %-90s %16s %16s\n", what, c < 0 ? "-" : "", b < 0 ? "-" : "");
            continue;
        }
        // The first page shown has no CPU figure of its own.
        const auto cpu = [&](const std::vector<Steps>& starts) {
            const double ms = medianOf(starts, step, true);
            char text[16] = "      ";
            if (ms >= 0)
                std::snprintf(text, sizeof text, "(%6.1f)", ms);
            return std::string(text);
        };
        std::printf("  %-90s %6.1f %8s %6.1f %8s %+8.1f %+8.1f\n", what, c, cpu(client).c_str(), b,
                    cpu(bare).c_str(), c - b, c - b - leadBefore);
        leadBefore = c - b;
    }
    if (client.empty())
        return;
    std::printf("The client's steps (medians; the stretch from the step before, and in brackets "
                "the window thread's CPU in it):\n");
    double before = 0;
    double cpuBefore = 0;
    for (const Step& step : client.front()) {
        const double ms = medianOf(client, step.name);
        const double cpu = medianOf(client, step.name, true);
        if (ms < 0)
            continue;
        if (cpu >= 0 && step.name.rfind("request", 0) != 0) {
            std::printf("  %-50s %7.1f %+7.1f (%6.1f)\n", step.name.c_str(), ms, ms - before,
                        cpu - cpuBefore);
            cpuBefore = cpu;
        } else {
            std::printf("  %-50s %7.1f %+7.1f\n", step.name.c_str(), ms, ms - before);
        }
        before = ms;
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if ((argc == 3 || argc == 5) && std::strcmp(argv[1], "--bare-view") == 0)
        return bareView(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--first-tls") == 0)
        return firstTlsExchange(argv[2]);
    enterPcscSandbox(argc, argv, true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Figures& f = figures;
    const double none = std::numeric_limits<double>::max();
    if (!f.clientStarts.empty() && !f.bareStarts.empty()) {
        const auto best = [](const std::vector<Steps>& starts) {
            double ms = std::numeric_limits<double>::max();
            for (const Steps& steps : starts)
                ms = std::min(ms, medianOf({steps}, "first page shown"));
            return ms;
        };
        const double client = medianOf(f.clientStarts, "first page shown");
        const double bare = medianOf(f.bareStarts, "first page shown");
        std::printf("\nFirst page shown after the start, %zu starts each in turns: client median "
                    "%.0f ms, bare web view %.0f ms, ratio %.2f (target <= 1.15); best %.0f "
                    "against %.0f ms\n",
                    f.clientStarts.size(), client, bare, client / bare, best(f.clientStarts),
                    best(f.bareStarts));
        printStartSteps(f.clientStarts, f.bareStarts);
        const double sized = medianOf(f.sizedBareStarts, "first page shown");
        if (sized > 0)
            std::printf("The bare web view at the size of the client's view (%dx%d, as the "
                        "client's window is maximised): median %.0f ms, the client's ratio "
                        "against it %.2f; its window shown at %.0f ms, the navigation begun at "
                        "%.0f ms\n",
                        f.firstPageWidth, f.firstPageHeight, sized, client / sized,
                        medianOf(f.sizedBareStarts, "window shown"),
                        medianOf(f.sizedBareStarts, "navigation started start page"));
    }
    // The logon holds one TLS connection with two exchanges (getsessionid1 in its two steps),
    // counted here as two connections of one exchange each: the parts err on the large side.
    // The logon's connection is the process's first, so its part is the first exchange of a
    // fresh process, which brings the TLS library's start and set-up (the set-up in a warm
    // process is shown beside). The portal's work is what the test portal itself spent on those
    // two requests in the road run shown; the card detection is pcscd's, measured in that run
    // too. The start page's request registers a ticket at the portal first. The portal page
    // comes in a new tab of the client's size, so its part is a new view's page load (a running
    // view's is shown beside).
    if (f.logon != none && f.roundTrip != none && f.portalExchange != none && f.pageLoad != none &&
        f.newTabPageLoad != none && f.tlsSetUp != none && f.firstTlsExchange != none &&
        f.ticketRegistration != none && f.portalWork >= 0 && f.cardDetection >= 0) {
        const double parts = static_cast<double>(f.commands) * f.roundTrip + f.firstTlsExchange +
                             f.portalExchange + f.portalWork + f.ticketRegistration +
                             f.newTabPageLoad;
        std::printf("Logon road (card inserted to portal page shown): %.0f ms; its parts %.0f ms "
                    "(%ld commands x %.3f ms + a fresh process's first TLS exchange %.1f ms (TLS "
                    "set-up in a warm process %.1f ms) + a second TLS exchange %.1f ms + the "
                    "portal's own work %.0f ms + ticket registration %.1f ms + page load in a new "
                    "tab of %dx%d %.0f ms; in a running view %.0f ms), ratio %.2f (target <= "
                    "1.3)\n",
                    f.logon, parts, f.commands, f.roundTrip, f.firstTlsExchange, f.tlsSetUp,
                    f.portalExchange, f.portalWork, f.ticketRegistration, f.viewWidth, f.viewHeight,
                    f.newTabPageLoad, f.pageLoad, f.logon / parts);
        const double withDetection = parts + f.cardDetection;
        std::printf("The same logon with pcscd's card detection as a part (the bridge's start to "
                    "PC/SC reporting the card, %.0f ms in that run): parts %.0f ms, ratio %.2f "
                    "(target <= 1.3)\n",
                    f.cardDetection, withDetection, f.logon / withDetection);
        std::printf("The road's own account of that run: %s\n", f.trace.c_str());
    }
    return 0;
}
