// First page shown after the client starts: the web screen from construction through doInit to
// the start page's loadFinished, against a bare QWebEngineView loading the same kind of page in
// the same run. The counter "ratio" is the screen's time over the bare view's (target <= 1.3).
#include "fdefaultwebscreen.h"
#include "tbrowsercontrol.h"
#include "tconnection.h"
#include "waituntil.h"
#include "webtestsupport.h"

#include <QApplication>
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
    Environment() : certs(certificates()), app(certs, log.filePath("requests.log").toStdString()) {}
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
