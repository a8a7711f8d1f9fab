#include "roaduser.h"

#include "fwebdesk.h"
#include "processclock.h"
#include "roadengine.h"
#include "webdeskevents.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The pages of the window's stack that the road's screenshots show.
constexpr const char* webScreen = "fDefaultWebScreen";
constexpr const char* pinPage = "fPINRequest";
constexpr const char* signingPage = "fSignIt";

// How long a step's screenshot waits for its page to be shown and painted.
constexpr int shotWaitMs = 10000;

// Notes the first paint of the widget it watches, then goes.
class PaintWatch : public QObject {
public:
    PaintWatch(QObject* page, std::shared_ptr<std::atomic<bool>> painted)
        : QObject(page), painted(std::move(painted)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !*painted) {
            *painted = true;
            deleteLater();
        }
        return false;
    }

private:
    std::shared_ptr<std::atomic<bool>> painted;
};

// Prints each end of a page's render process that the engine reports, the page's address with
// it. Watches the pages as their views make them: a page's process cannot have started, nor
// failed to, before the event loop has run again.
class RenderWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded && qobject_cast<QWebEngineView*>(watched)) {
            // The child is still being made: what it is shows once it is.
            const QPointer<QObject> child = static_cast<QChildEvent*>(event)->child();
            QMetaObject::invokeMethod(
                this,
                [child] {
                    if (auto* page = qobject_cast<QWebEnginePage*>(child.data()))
                        watch(page);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    static void watch(QWebEnginePage* page) {
        QObject::connect(
            page, &QWebEnginePage::renderProcessTerminated, page,
            [page](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                const bool known = status == QWebEnginePage::NormalTerminationStatus ||
                                   status == QWebEnginePage::AbnormalTerminationStatus ||
                                   status == QWebEnginePage::CrashedTerminationStatus ||
                                   status == QWebEnginePage::KilledTerminationStatus;
                std::printf("%s (status %d, code %d) for %s\n",
                            known ? "road: engine: a render process ended" : noRenderProcessLine,
                            static_cast<int>(status), code,
                            qPrintable(page->requestedUrl().toString()));
                std::fflush(stdout);
            });
    }
};

namespace S = WebDeskState;

QString environment(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return QString::fromLocal8Bit(value && *value ? value : fallback);
}

// The client's main window: the top-level widget of the window class.
FWebDesk* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("FWebDesk"))
            // The module is built from the headers of the library it drives, so the window's
            // virtual accessors are reached through its own table.
            return static_cast<FWebDesk*>(static_cast<QMainWindow*>(widget));
    return nullptr;
}

QWidget* currentPage(FWebDesk* window) {
    auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("WidgetStack"));
    return stack ? stack->currentWidget() : nullptr;
}

QWebEngineView* currentTab(FWebDesk* window) {
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("TabWidget_Browser"));
    if (!tabs || !tabs->currentWidget())
        return nullptr;
    if (auto* view = qobject_cast<QWebEngineView*>(tabs->currentWidget()))
        return view;
    return tabs->currentWidget()->findChild<QWebEngineView*>();
}

int countEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir)
        return -1;
    int n = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// A number field of a /proc file's "Name:   N kB" lines; -1 when there is none.
long procField(const std::string& file, const char* name) {
    std::ifstream in(file);
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

std::string procText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RenderMemory {
    int processes = 0;
    long residentKiB = 0;
    // Each process's share of the pages it shares with the others: the sum counts the pages
    // that the zygote lent them once.
    long proportionalKiB = 0;
};

// The engine's render processes of this client: forked from its zygote, they are the client's
// grandchildren and keep the zygote's command line, so every child of a zygote below the client
// (or a process that names the renderer type, where the engine starts them without one).
RenderMemory renderMemory() {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            const std::string stat = procText("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            // Field 4, after the state, is the parent.
            char state = 0;
            int parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
                children.emplace(parent, pid);
        }
        closedir(proc);
    }
    RenderMemory memory;
    std::vector<pid_t> below{getpid()};
    std::set<pid_t> seen{getpid()};
    while (!below.empty()) {
        const pid_t parent = below.back();
        below.pop_back();
        for (auto [at, end] = children.equal_range(parent); at != end; ++at) {
            const pid_t pid = at->second;
            if (!seen.insert(pid).second)
                continue;
            below.push_back(pid);
            const std::string dir = "/proc/" + std::to_string(pid);
            const bool ofZygote =
                procText("/proc/" + std::to_string(parent) + "/cmdline").find("--type=zygote") !=
                std::string::npos;
            if (!ofZygote &&
                procText(dir + "/cmdline").find("--type=renderer") == std::string::npos)
                continue;
            ++memory.processes;
            memory.residentKiB += std::max(0L, procField(dir + "/status", "VmRSS"));
            memory.proportionalKiB += std::max(0L, procField(dir + "/smaps_rollup", "Pss"));
        }
    }
    return memory;
}

int tabCount() {
    FWebDesk* window = mainWindow();
    auto* tabs =
        window ? window->findChild<QTabWidget*>(QStringLiteral("TabWidget_Browser")) : nullptr;
    return tabs ? tabs->count() : 0;
}

} // namespace

RoadUser::Options RoadUser::Options::fromEnvironment() {
    Options o;
    o.road = environment("WEBDESK_ROAD", "full");
    o.cardFile = environment("WEBDESK_ROAD_CARD");
    o.pin = environment("WEBDESK_ROAD_PIN");
    o.wrongPin = environment("WEBDESK_ROAD_WRONG_PIN");
    o.bridge = environment("WEBDESK_ROAD_BRIDGE", "vpcd-bridge");
    o.shots = environment("WEBDESK_ROAD_SHOTS", ".");
    o.startPath = environment("WEBDESK_ROAD_START_PATH", "/");
    o.cycles = environment("WEBDESK_ROAD_CYCLES", "100").toInt();
    o.navigations = environment("WEBDESK_ROAD_NAVIGATIONS", "2000").toInt();
    o.stepTimeoutMs = environment("WEBDESK_ROAD_STEP_MS", "30000").toInt();
    return o;
}

RoadUser::RoadUser(Options o) : options(std::move(o)) {}

RoadUser::~RoadUser() {
    if (worker.joinable())
        worker.join();
}

void RoadUser::start() {
    context = QCoreApplication::instance();
    context->installEventFilter(new RenderWatch(context));
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
    });
    QDir().mkpath(options.shots);
    worker = std::thread([this] { run(); });
}

int RoadUser::finish() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
    }
    if (worker.joinable())
        worker.join();
    pullCard();
    return succeeded ? 0 : 1;
}

template <class F> auto RoadUser::onGui(F f) -> std::optional<decltype(f())> {
    using Result = decltype(f());
    // The call may still sit in the queue when the user gives up on it (the loop ended): it
    // then finds itself cancelled and leaves the user's frame alone.
    struct Call {
        std::mutex running;
        bool cancelled = false;
        std::promise<Result> result;
    };
    auto call = std::make_shared<Call>();
    std::future<Result> future = call->result.get_future();
    {
        std::lock_guard<std::mutex> guard(lock);
        if (ended)
            return std::nullopt;
        QMetaObject::invokeMethod(
            context,
            [call, &f] {
                std::lock_guard<std::mutex> running(call->running);
                if (!call->cancelled)
                    call->result.set_value(f());
            },
            Qt::QueuedConnection);
    }
    for (;;) {
        if (future.wait_for(20ms) == std::future_status::ready)
            return future.get();
        std::lock_guard<std::mutex> guard(lock);
        if (ended) {
            std::lock_guard<std::mutex> running(call->running);
            if (future.wait_for(0ms) == std::future_status::ready)
                return future.get();
            call->cancelled = true;
            return std::nullopt;
        }
    }
}

QString RoadUser::View::describe() const {
    if (state < 0)
        return QStringLiteral("no window");
    QString text = QStringLiteral("state %1, page %2").arg(state).arg(page);
    if (!window)
        text += QStringLiteral(", window not shown");
    if (logoutEnabled)
        text += QStringLiteral(", logout enabled");
    if (!tabUrl.isEmpty())
        text += QStringLiteral(", tab %1 \"%2\"").arg(tabUrl, tabTitle);
    if (!tabLabel.isEmpty() && tabLabel != tabTitle)
        text += QStringLiteral(" labelled \"%1\"").arg(tabLabel);
    if (!boxText.isEmpty())
        text += QStringLiteral(", box \"%1\": \"%2\"").arg(boxCaption, boxText);
    return text;
}

RoadUser::View RoadUser::look() {
    return onGui([] {
               View view;
               FWebDesk* window = mainWindow();
               if (!window)
                   return view;
               view.window = window->isVisible();
               view.state = window->getState();
               if (QWidget* page = currentPage(window))
                   view.page = page->objectName();
               if (auto* logout = window->findChild<QToolButton*>(QStringLiteral("tbLogout")))
                   view.logoutEnabled = logout->isEnabled();
               if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                   view.boxCaption = box->windowTitle();
                   view.boxText = box->text();
               }
               if (QWebEngineView* tab = currentTab(window)) {
                   view.tabUrl = tab->url().toString();
                   view.tabTitle = tab->title();
                   view.tabLoading = tab->page()->isLoading();
               }
               if (auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("TabWidget_Browser")))
                   view.tabLabel = tabs->tabText(tabs->currentIndex());
               view.tabs = tabCount();
               return view;
           })
        .value_or(View{});
}

bool RoadUser::waitFor(const char* what, const std::function<bool(const View&)>& accept,
                       int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMs ? timeoutMs : options.stepTimeoutMs);
    View view;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (ended)
                break;
        }
        view = look();
        if (accept(view))
            return true;
        if (!view.boxText.isEmpty()) {
            // A person reads the box and presses its default button.
            boxes << view.boxText;
            std::printf("road: box \"%s\": %s\n", qPrintable(view.boxCaption),
                        qPrintable(QString(view.boxText).replace('\n', ' ')));
            std::fflush(stdout);
            onGui([] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    QAbstractButton* button = box->defaultButton();
                    if (!button && !box->buttons().isEmpty())
                        button = box->buttons().first();
                    if (button)
                        button->click();
                }
                return true;
            });
        }
        // Often enough that the moment a step is seen is the moment it came, within a few
        // milliseconds: the logon's timing is read from these moments.
        std::this_thread::sleep_for(2ms);
    }
    fail(QStringLiteral("%1: not reached (%2)").arg(QString::fromLatin1(what), view.describe()));
    return false;
}

bool RoadUser::waitForEnd(const char* what) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.stepTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (ended)
                return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    fail(QStringLiteral("%1: the client did not end (%2)")
             .arg(QString::fromLatin1(what), look().describe()));
    return false;
}

void RoadUser::waitForPaintedPage() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto before = [&deadline] { return std::chrono::steady_clock::now() < deadline; };
    // Loaded: the web screen is the page shown, and its current tab loads nothing.
    bool loaded = false;
    while (before()) {
        const std::optional<int> status = onGui([] {
            FWebDesk* window = mainWindow();
            QWidget* page = window ? currentPage(window) : nullptr;
            QWebEngineView* tab = window ? currentTab(window) : nullptr;
            if (!page || page->objectName() != QLatin1String("fDefaultWebScreen") || !tab)
                return 0;
            return tab->page()->isLoading() ? 1 : 2;
        });
        if (!status || *status == 0)
            return;
        if ((loaded = *status == 2))
            break;
        std::this_thread::sleep_for(20ms);
    }
    if (!loaded)
        return;
    // Painted: two animation frames of the page have passed since the load (a world of the
    // road's own, so the page's scripts see nothing of it).
    constexpr quint32 roadWorld = QWebEngineScript::UserWorld + 7;
    auto frames = std::make_shared<std::atomic<bool>>(false);
    onGui([] {
        if (FWebDesk* window = mainWindow())
            if (QWebEngineView* tab = currentTab(window))
                tab->page()->runJavaScript(
                    QStringLiteral("window.roadFrames = 0; requestAnimationFrame(() => "
                                   "requestAnimationFrame(() => { window.roadFrames = 2; }));"),
                    roadWorld);
        return true;
    });
    while (before() && !*frames) {
        onGui([frames] {
            if (FWebDesk* window = mainWindow())
                if (QWebEngineView* tab = currentTab(window))
                    tab->page()->runJavaScript(QStringLiteral("window.roadFrames === 2"), roadWorld,
                                               [frames](const QVariant& done) {
                                                   if (done.toBool())
                                                       *frames = true;
                                               });
            return true;
        });
        std::this_thread::sleep_for(50ms);
    }
    // Shown: the window's picture no longer changes.
    QImage last;
    while (before()) {
        const QImage now = onGui([] {
                               FWebDesk* window = mainWindow();
                               return window ? window->grab().toImage() : QImage();
                           }).value_or(QImage());
        if (now.isNull() || now == last)
            return;
        last = now;
        std::this_thread::sleep_for(50ms);
    }
}

bool RoadUser::waitForPaint(const char* pageName) {
    const QString name = QString::fromLatin1(pageName);
    if (!waitFor(
            pageName, [&name](const View& v) { return v.window && v.page == name; }, shotWaitMs))
        return false;
    // The page's own paint event, asked for once it is the page shown: a grab alone would
    // render the widgets as they are, whether the window ever showed them or not.
    auto painted = std::make_shared<std::atomic<bool>>(false);
    const bool watching = onGui([&name, painted] {
                              FWebDesk* window = mainWindow();
                              QWidget* page = window ? currentPage(window) : nullptr;
                              if (!page || page->objectName() != name || !page->isVisible())
                                  return false;
                              page->installEventFilter(new PaintWatch(page, painted));
                              page->update();
                              return true;
                          }).value_or(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(shotWaitMs);
    while (watching && !*painted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (!*painted)
        fail(QStringLiteral("the page %1 was not painted (%2)").arg(name, look().describe()));
    return *painted;
}

QString RoadUser::shoot(const char* pageName) {
    if (!waitForPaint(pageName))
        return QString();
    waitForPaintedPage();
    const QString name = QString::fromLatin1(pageName);
    const QString file =
        QDir(options.shots)
            .filePath(QStringLiteral("step%1.png").arg(stepNumber, 2, 10, QChar('0')));
    // Grabbed only while the page is still the one shown.
    const bool saved = onGui([&file, &name] {
                           FWebDesk* window = mainWindow();
                           QWidget* page = window ? currentPage(window) : nullptr;
                           return page && page->objectName() == name && window->grab().save(file);
                       }).value_or(false);
    if (!saved)
        fail(QStringLiteral("no screenshot of the page %1 (%2)").arg(name, look().describe()));
    return saved ? file : QString();
}

bool RoadUser::step(const QString& text, const char* pageName, const char* noShot) {
    ++stepNumber;
    const QString file = pageName ? shoot(pageName) : QString();
    if (pageName && file.isEmpty())
        return false;
    const View view = look();
    std::printf("step %d: %s [%s]: %s\n", stepNumber, qPrintable(text), qPrintable(view.describe()),
                pageName ? qPrintable(file)
                         : qPrintable(QStringLiteral("(no screenshot: %1)").arg(noShot)));
    std::fflush(stdout);
    return true;
}

void RoadUser::fail(const QString& text) {
    std::printf("road: FAILED at step %d: %s\n", stepNumber + 1, qPrintable(text));
    std::fflush(stdout);
}

bool RoadUser::typePin(const char* pageName, const QString& pin, const char* okButton) {
    for (const QChar digit : pin) {
        const bool pressed =
            onGui([&] {
                FWebDesk* window = mainWindow();
                QWidget* page =
                    window ? window->findChild<QWidget*>(QString::fromLatin1(pageName)) : nullptr;
                if (!page)
                    return false;
                for (QPushButton* key : page->findChildren<QPushButton*>())
                    if (key->objectName().startsWith(QStringLiteral("Button_P")) &&
                        key->text() == QString(digit)) {
                        key->click();
                        return true;
                    }
                return false;
            }).value_or(false);
        if (!pressed) {
            fail(QStringLiteral("no pad key on page %1").arg(QString::fromLatin1(pageName)));
            return false;
        }
    }
    if (!okButton)
        return true;
    okPressedAt = std::chrono::steady_clock::now();
    return clickIn(pageName, okButton);
}

bool RoadUser::clickIn(const char* pageName, const char* buttonName) {
    const bool clicked =
        onGui([&] {
            FWebDesk* window = mainWindow();
            QWidget* page =
                window ? window->findChild<QWidget*>(QString::fromLatin1(pageName)) : nullptr;
            auto* button =
                page ? page->findChild<QAbstractButton*>(QString::fromLatin1(buttonName)) : nullptr;
            if (!button)
                return false;
            // Queued: the flow behind the button may block the GUI thread.
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        }).value_or(false);
    if (!clicked)
        fail(QStringLiteral("no button %1 on page %2")
                 .arg(QString::fromLatin1(buttonName), QString::fromLatin1(pageName)));
    return clicked;
}

std::optional<bool> RoadUser::pressToolbar(const char* buttonName) {
    // On the window's thread; false when the button is missing or disabled.
    return onGui([buttonName] {
        FWebDesk* window = mainWindow();
        auto* button =
            window ? window->findChild<QToolButton*>(QString::fromLatin1(buttonName)) : nullptr;
        if (!button || !button->isEnabled())
            return false;
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        return true;
    });
}

bool RoadUser::clickToolbar(const char* buttonName) {
    const bool clicked = pressToolbar(buttonName).value_or(false);
    if (!clicked)
        fail(QStringLiteral("toolbar button %1 missing or disabled").arg(buttonName));
    return clicked;
}

bool RoadUser::followStartPageLink() {
    // The page's own link, clicked in the page as a person's click would be.
    return onGui([] {
               FWebDesk* window = mainWindow();
               QWebEngineView* tab = window ? currentTab(window) : nullptr;
               if (!tab)
                   return false;
               tab->page()->runJavaScript(
                   QStringLiteral("document.getElementById('link').click()"));
               return true;
           })
        .value_or(false);
}

void RoadUser::quitClient() {
    // What stopFAI does: the client's event loop ends.
    onGui([] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
        return true;
    });
}

bool RoadUser::insertCard() {
    if (bridgePid > 0)
        return true;
    const std::string program = options.bridge.toStdString();
    const std::string card = options.cardFile.toStdString();
    std::vector<char*> argv{const_cast<char*>(program.c_str()),
                            const_cast<char*>("--card"),
                            const_cast<char*>(card.c_str()),
                            const_cast<char*>("--reader"),
                            const_cast<char*>("0"),
                            nullptr};
    insertedAt = std::chrono::steady_clock::now();
    if (posix_spawn(&bridgePid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        bridgePid = -1;
        fail(QStringLiteral("the card bridge %1 did not start").arg(options.bridge));
        return false;
    }
    return true;
}

void RoadUser::pullCard() {
    if (bridgePid <= 0)
        return;
    kill(bridgePid, SIGTERM);
    int status = 0;
    waitpid(bridgePid, &status, 0);
    bridgePid = -1;
}

void RoadUser::printResources(int cycle) {
    const int threads = countEntries("/proc/self/task");
    const int fds = countEntries("/proc/self/fd");
    std::printf("soak: cycle %d: %d open file descriptors, %d threads, %ld KiB resident\n", cycle,
                fds, threads, residentKiB());
    std::fflush(stdout);
}

void RoadUser::run() {
    const bool ok = runRoad();
    succeeded = ok;
    if (!ok) {
        // A road that stopped half-way still ends the client, so that the run never hangs.
        pullCard();
        quitClient();
    }
}

bool RoadUser::startToCardPage() {
    if (!waitFor("the client asks for a card", [](const View& v) {
            return v.window && v.state == S::waitingForCard && v.boxText.isEmpty();
        }))
        return false;
    if (!step(QStringLiteral("the client started and asks for a card"), webScreen) ||
        !insertCard() || !waitFor("the PIN page", [](const View& v) {
            return v.state == S::logonPinPage && v.page == QLatin1String("fPINRequest");
        }))
        return false;
    pinPageAt = std::chrono::steady_clock::now();
    return step(QStringLiteral("the card was inserted and recognised; the PIN page is shown"),
                pinPage);
}

bool RoadUser::runRoad() {
    const QString& road = options.road;
    if (road == QLatin1String("soak"))
        return soak();
    if (road == QLatin1String("longday"))
        return longDay();
    if (road == QLatin1String("firstpage")) {
        // The start page loaded in the first tab, timed from the process's start.
        const QString startPath = options.startPath;
        if (!waitFor("the first page", [&](const View& v) {
                return v.window && v.tabUrl.contains(startPath) &&
                       v.tabTitle == QLatin1String("Startseite");
            }))
            return false;
        std::printf("timing: first page shown %ld ms after the start\n", msSinceProcessStart());
        // The size of the view that shows it, for a reference view of the same size.
        const QSize viewSize = onGui([] {
                                   FWebDesk* window = mainWindow();
                                   QWebEngineView* tab = window ? currentTab(window) : nullptr;
                                   return tab ? tab->size() : QSize();
                               }).value_or(QSize());
        std::printf("timing: first page view %dx%d\n", viewSize.width(), viewSize.height());
        if (!step(QStringLiteral("the client shows its first page"), webScreen))
            return false;
        quitClient();
        return waitForEnd("stopFAI");
    }
    if (!startToCardPage())
        return false;

    if (road == QLatin1String("removed")) {
        pullCard();
        if (!waitFor("waiting for a card again", [](const View& v) {
                return v.state == S::waitingForCard && v.boxText.isEmpty();
            }))
            return false;
        if (!step(
                QStringLiteral("the card was pulled before the logon: the client waits for a card"),
                webScreen))
            return false;
        quitClient();
        return waitForEnd("stopFAI");
    }

    // Roads whose logon fails: a wrong PIN, the card pulled during the logon, the portal
    // refusing the card or out of reach.
    if (road == QLatin1String("wrongpin") || road == QLatin1String("refused") ||
        road == QLatin1String("unreachable") || road == QLatin1String("pulledlogon")) {
        const bool wrong = road == QLatin1String("wrongpin");
        const bool pulled = road == QLatin1String("pulledlogon");
        // The shot shows the typed PIN before the OK sets the logon off.
        if (!typePin(pinPage, wrong ? options.wrongPin : options.pin, nullptr) ||
            !step(wrong ? QStringLiteral("a wrong PIN was typed on the shuffled pad")
                        : QStringLiteral("the PIN was typed on the shuffled pad"),
                  pinPage))
            return false;
        okPressedAt = std::chrono::steady_clock::now();
        if (!clickIn(pinPage, "pb_ok"))
            return false;
        // Out while the logon talks to the card and the portal.
        if (pulled)
            pullCard();
        const int boxesBefore = static_cast<int>(boxes.size());
        // Where the state tables lead after a failed logon: back to a card or a PIN page, never
        // logged on.
        if (!waitFor("the end of the failed logon", [&](const View& v) {
                return v.boxText.isEmpty() && v.state != S::authenticating &&
                       v.state != S::identifying && v.state != S::loggedOn &&
                       (pulled || static_cast<int>(boxes.size()) > boxesBefore) &&
                       (!pulled || v.state == S::waitingForCard);
            }))
            return false;
        // The portal's refusal of the card and a portal out of reach each show their one
        // message.
        QString expected;
        if (road == QLatin1String("refused"))
            expected =
                QStringLiteral("\nDas Zertifikat ist ungültig\noder dem Server nicht bekannt");
        else if (road == QLatin1String("unreachable"))
            expected = QStringLiteral("Verbindung zum Portalserver fehlgeschlagen");
        if (!expected.isEmpty() && boxes.mid(boxesBefore) != QStringList{expected}) {
            fail(QStringLiteral("the failed logon showed \"%1\", not \"%2\"")
                     .arg(boxes.mid(boxesBefore).join(QStringLiteral("\", \"")), expected));
            return false;
        }
        if (!step(QStringLiteral("%1the logon failed: %2")
                      .arg(pulled ? QStringLiteral("the card was pulled during the logon; ")
                                  : QString(),
                           boxes.size() > boxesBefore ? QString(boxes.back()).replace('\n', ' ')
                                                      : QStringLiteral("no message")),
                  webScreen))
            return false;
        if (!pulled) {
            pullCard();
            if (!waitFor("waiting for a card again",
                         [](const View& v) {
                             return v.state == S::waitingForCard && v.boxText.isEmpty();
                         }) ||
                !step(QStringLiteral("the card was pulled: the client waits for a card"),
                      webScreen))
                return false;
        }
        quitClient();
        return waitForEnd("stopFAI");
    }

    // The logon.
    if (!typePin(pinPage, options.pin, "pb_ok") ||
        !waitFor("the logged-on state", [](const View& v) {
            return v.state == S::loggedOn && v.logoutEnabled && v.boxText.isEmpty();
        }))
        return false;
    const auto loggedOnAt = std::chrono::steady_clock::now();
    const QString loggedOnStep =
        QStringLiteral("the PIN was entered on the shuffled pad; the logon succeeded");

    if (road == QLatin1String("pulled")) {
        const QString startPath = options.startPath;
        if (!waitFor("the start page", [&](const View& v) {
                return v.tabUrl.contains(startPath) && v.tabTitle == QLatin1String("Startseite");
            }))
            return false;
        // The road's own time: the screenshots between its steps and the user's time on the PIN
        // page (reading it, typing the PIN) are left out. A screenshot
        // takes the GUI thread, so the logged-on one waits until the start page is shown.
        const auto shownAt = std::chrono::steady_clock::now();
        if (!step(loggedOnStep, webScreen))
            return false;
        auto ms = [](auto from, auto to) {
            return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
        };
        std::printf(
            "timing: logon %ld ms from the card inserted to the portal page shown (card "
            "to PIN page %ld ms, the PIN page's OK to logged on %ld ms, to the page %ld ms)\n",
            ms(insertedAt, pinPageAt) + ms(okPressedAt, shownAt), ms(insertedAt, pinPageAt),
            ms(okPressedAt, loggedOnAt), ms(loggedOnAt, shownAt));
        // The size of the view that shows the portal page, for a reference load of the same
        // size.
        const QSize viewSize = onGui([] {
                                   FWebDesk* window = mainWindow();
                                   QWebEngineView* tab = window ? currentTab(window) : nullptr;
                                   return tab ? tab->size() : QSize();
                               }).value_or(QSize());
        std::printf("timing: portal page view %dx%d\n", viewSize.width(), viewSize.height());
        // For a watcher of the reader in another process (steady_clock is the system's
        // monotonic clock).
        std::printf("timing: card inserted at %lld us on the monotonic clock\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               insertedAt.time_since_epoch())
                                               .count()));
        pullCard();
        return waitForEnd("the end after the card was pulled") &&
               step(QStringLiteral("the card was pulled while logged on; the client ended"),
                    nullptr);
    }

    if (!step(loggedOnStep, webScreen))
        return false;
    const QString startPath = options.startPath;
    if (!waitFor("the start page", [&](const View& v) {
            return v.tabUrl.contains(startPath) && !v.tabTitle.isEmpty() &&
                   !v.tabUrl.contains(QLatin1String("guirequest=1"));
        }))
        return false;
    // The title can be there before the body that holds the link: a click that finds no link
    // yet is tried again.
    const auto guiPageShown = [](const View& v) {
        return v.tabUrl.contains(QLatin1String("guirequest=1"), Qt::CaseInsensitive) &&
               !v.tabTitle.isEmpty() && !v.tabTitle.startsWith(QLatin1String("http"));
    };
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.stepTimeoutMs);
    bool guiPageReached = false;
    while (!guiPageReached && std::chrono::steady_clock::now() < giveUp) {
        if (!followStartPageLink())
            break;
        const auto clickAgain = std::chrono::steady_clock::now() + 3s;
        while (!(guiPageReached = guiPageShown(look())) &&
               std::chrono::steady_clock::now() < clickAgain)
            std::this_thread::sleep_for(50ms);
    }
    if (!guiPageReached && !waitFor("the page asking for gui service", guiPageShown, 1))
        return false;
    // The page asking for gui service hands over to the signing page at once, before a
    // person could look at it: the step's picture is the signing page.
    if (!waitFor("the signing page",
                 [](const View& v) {
                     return v.state == S::signingPage && v.page == QLatin1String(signingPage);
                 }) ||
        !step(QStringLiteral("the portal's start page opened in a tab and led on to a page asking "
                             "for gui service; the gui server asked for a signature and the "
                             "signing page shows the document"),
              signingPage))
        return false;

    if (!typePin(signingPage, options.pin, "PBSign") ||
        !waitFor("the logged-on state after signing",
                 [](const View& v) { return v.state == S::loggedOn && v.boxText.isEmpty(); }) ||
        !step(QStringLiteral("the PIN was entered and the document signed; the client is back on "
                             "the web screen"),
              webScreen))
        return false;

    return clickToolbar("tbLogout") && waitForEnd("the end after the logout") &&
           step(QStringLiteral("logged off with the toolbar's logout; the client ended"), nullptr);
}

bool RoadUser::soak() {
    if (!waitFor("the client asks for a card", [](const View& v) {
            return v.window && v.state == S::waitingForCard && v.boxText.isEmpty();
        }))
        return false;
    if (!step(QStringLiteral("the client started and asks for a card"), webScreen))
        return false;
    printResources(0);
    for (int cycle = 1; cycle <= options.cycles; ++cycle) {
        if (!insertCard() || !waitFor("the PIN page", [](const View& v) {
                return v.state == S::logonPinPage && v.page == QLatin1String("fPINRequest");
            }))
            return false;
        if (!clickIn("fPINRequest", "pb_abort") ||
            !waitFor("the aborted PIN page", [](const View& v) {
                return v.state != S::logonPinPage && v.state != S::identifying &&
                       v.boxText.isEmpty();
            }))
            return false;
        pullCard();
        if (!waitFor("waiting for a card again", [](const View& v) {
                return v.state == S::waitingForCard && v.boxText.isEmpty();
            }))
            return false;
        if (cycle % 10 == 0)
            printResources(cycle);
    }
    // The client waits for a card again, as in the first step: its picture would be that one.
    step(QStringLiteral("%1 cycles of card in, PIN page, abort, card out").arg(options.cycles),
         nullptr, "the screen of step 1 again");
    quitClient();
    return waitForEnd("stopFAI");
}

bool RoadUser::enterAddress(const QString& url) {
    const bool entered =
        onGui([&url] {
            FWebDesk* window = mainWindow();
            auto* combo =
                window ? window->findChild<QComboBox*>(QStringLiteral("addressCombo")) : nullptr;
            QLineEdit* edit = combo ? combo->lineEdit() : nullptr;
            if (!edit)
                return false;
            // Typed and entered in one turn, so that no location the tab reports meanwhile
            // replaces the text before the Enter.
            QMetaObject::invokeMethod(
                edit,
                [edit, url] {
                    edit->setText(url);
                    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QCoreApplication::sendEvent(edit, &enter);
                },
                Qt::QueuedConnection);
            return true;
        }).value_or(false);
    if (!entered)
        fail(QStringLiteral("no address bar for %1").arg(url));
    return entered;
}

bool RoadUser::clickLink(const QString& url, bool newTab) {
    // The road's own world: the page's scripts see nothing of it.
    constexpr quint32 roadWorld = QWebEngineScript::UserWorld + 7;
    // A link in the page's top left corner, above whatever the page shows there. The engine
    // drops input to a document that has not drawn yet: the link is clicked once two frames
    // have been drawn with it.
    const QString script =
        QStringLiteral("(function() { if (!document.body) return false;"
                       " var a = document.getElementById('roadlink');"
                       " if (!a) { a = document.createElement('a'); a.id = 'roadlink';"
                       " a.textContent = 'weiter'; a.style.cssText = 'position: fixed; left: 0;"
                       " top: 0; width: 160px; height: 40px; display: block; z-index: 2147483647;"
                       " background: #eee'; document.body.appendChild(a);"
                       " requestAnimationFrame(function() { requestAnimationFrame(function() {"
                       " a.dataset.drawn = '1'; }); }); }"
                       " a.href = %1; a.target = %2; return a.dataset.drawn === '1'; })()")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{url}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1),
                 newTab ? QStringLiteral("'_blank'") : QStringLiteral("''"));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.stepTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // 0 while the page's answer is out, 1 clicked, 2 the link is not there or not drawn.
        auto clicked = std::make_shared<std::atomic<int>>(0);
        const bool asked =
            onGui([&script, clicked] {
                FWebDesk* window = mainWindow();
                QWebEngineView* tab = window ? currentTab(window) : nullptr;
                if (!tab)
                    return false;
                QPointer<QWebEngineView> view(tab);
                tab->page()->runJavaScript(
                    script, roadWorld, [view, clicked](const QVariant& placed) {
                        QWidget* target = view ? view->focusProxy() : nullptr;
                        if (!placed.toBool() || !target) {
                            *clicked = 2;
                            return;
                        }
                        // Input of a person's hand: a page it has touched keeps its place in the
                        // history, which Back goes to.
                        const QPointF at(20, 20);
                        const QPointF global = target->mapToGlobal(at);
                        QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton,
                                          Qt::LeftButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(target, &press);
                        QMouseEvent release(QEvent::MouseButtonRelease, at, at, global,
                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                        QCoreApplication::sendEvent(target, &release);
                        *clicked = 1;
                    });
                return true;
            }).value_or(false);
        if (!asked)
            break;
        const auto answerBy = std::min(deadline, std::chrono::steady_clock::now() + 5s);
        while (*clicked == 0 && std::chrono::steady_clock::now() < answerBy)
            std::this_thread::sleep_for(2ms);
        if (*clicked == 1)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    fail(QStringLiteral("no link to %1 could be clicked (%2)").arg(url, look().describe()));
    return false;
}

bool RoadUser::pressWhenEnabled(const char* buttonName) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.stepTimeoutMs);
    for (;;) {
        const std::optional<bool> pressed = pressToolbar(buttonName);
        if (pressed.value_or(false))
            return true;
        if (!pressed || std::chrono::steady_clock::now() > deadline) {
            fail(QStringLiteral("toolbar button %1 missing or disabled (%2)")
                     .arg(buttonName, look().describe()));
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

bool RoadUser::waitForTitle(const QString& title, const char* what, bool loaded) {
    return waitFor(what, [&](const View& v) {
        return v.boxText.isEmpty() && v.tabTitle == title && (!loaded || !v.tabLoading);
    });
}

bool RoadUser::waitForOwnLoad(const QString& title, const char* what, const QString& own) {
    // The tab's bound for a load that does not commit (15 s, README), twice, beside the step's.
    constexpr int tabsBoundMs = 15000;
    const int bound = options.stepTimeoutMs + 2 * tabsBoundMs;
    const QString noAnswer = QStringLiteral("Keine Antwort von ");
    auto shows = [&](const View& v) {
        return v.boxText.isEmpty() && v.tabTitle == title && !v.tabLoading;
    };
    bool stalled = false;
    if (!waitFor(
            what,
            [&](const View& v) {
                stalled = v.boxText.isEmpty() && v.tabLabel.startsWith(noAnswer);
                return stalled || shows(v);
            },
            bound))
        return false;
    if (!stalled)
        return true;
    // The tab says so only when the engine committed neither its load nor the one it made again.
    // A load from the address bar once more tells the engine's stall from the client's fault.
    std::printf("road: %s: the tab made its load again and then said \"%s\"; the road loads %s "
                "once more\n",
                what, qPrintable(look().tabLabel), qPrintable(own));
    std::fflush(stdout);
    if (enterAddress(own) && waitFor(what, shows, bound))
        return true;
    // Whether the engine itself is stalled: a plain view, with nothing of the client's.
    if (!engineAloneLoads(own, bound)) {
        std::printf("%s: %s\n", loadStalledLine, qPrintable(own));
        std::fflush(stdout);
    }
    return false;
}

bool RoadUser::engineAloneLoads(const QString& url, int timeoutMs) {
    // 0 while it loads, 1 loaded, 2 failed.
    const auto result = std::make_shared<std::atomic<int>>(0);
    const auto view = std::make_shared<QPointer<QWebEngineView>>();
    const bool began = onGui([&url, result, view] {
                           auto* plain = new QWebEngineView;
                           *view = plain;
                           QObject::connect(plain, &QWebEngineView::loadFinished, plain,
                                            [result](bool ok) { *result = ok ? 1 : 2; });
                           plain->resize(400, 300);
                           plain->show();
                           plain->load(QUrl(url));
                           return true;
                       }).value_or(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (began && *result == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    onGui([view] {
        delete view->data();
        return true;
    });
    return *result == 1;
}

void RoadUser::printMemory(int navigations, std::chrono::steady_clock::time_point since) {
    const RenderMemory render = renderMemory();
    const int tabs = onGui([] { return tabCount(); }).value_or(0);
    std::printf("longday: %d navigations, %.1f s: client %ld KiB resident; %d render processes "
                "%ld KiB resident, %ld KiB proportional; %d tabs\n",
                navigations,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count(),
                residentKiB(), render.processes, render.residentKiB, render.proportionalKiB, tabs);
    std::fflush(stdout);
}

// One logon, then navigations at the pace the client takes them, each begun as soon as the page
// before it is shown, in a round of the ways a member goes: the address bar, the page's links
// (held in its document for their tickets), Back, pages whose frames carry tickets followed at
// once by another navigation, new tabs (closed again at the limit), posts, loads replaced by the
// next and loads stopped, and the home page. Each navigation's page is checked by its title.
bool RoadUser::longDay() {
    if (!startToCardPage())
        return false;
    if (!typePin(pinPage, options.pin, "pb_ok") ||
        !waitFor("the logged-on state", [](const View& v) {
            return v.state == S::loggedOn && v.logoutEnabled && v.boxText.isEmpty();
        }))
        return false;
    const QString startPath = options.startPath;
    if (!waitFor("the start page",
                 [&](const View& v) {
                     return v.tabUrl.contains(startPath) &&
                            v.tabTitle == QLatin1String("Startseite") && !v.tabLoading;
                 }) ||
        !step(QStringLiteral("the PIN was entered on the shuffled pad; the logon succeeded and "
                             "the start page is shown"),
              webScreen))
        return false;
    // The web application is the start page's server, a ticket host.
    const QUrl start(look().tabUrl);
    const QString origin =
        start.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    auto page = [&origin](const QString& path) { return origin + path; };
    // A link of the page, clicked with the mouse: the document holds it for its ticket.
    auto follow = [&](const QString& url) { return clickLink(url, false); };
    constexpr int maxTabs = 8;
    constexpr int tabsKept = 2;
    const char* kinds[] = {"address bar",
                           "link",
                           "back",
                           "page with frames",
                           "address bar after frames",
                           "page with frames",
                           "link after frames",
                           "new tab",
                           "post",
                           "replaced load",
                           "stopped load",
                           "home"};
    constexpr int kindCount = static_cast<int>(std::size(kinds));
    int made[kindCount] = {};
    int tabsOpened = 0;
    int tabsClosed = 0;
    QString beforeLink; // the page that Back goes to
    QString shown = QStringLiteral("Startseite");
    const auto began = std::chrono::steady_clock::now();
    printMemory(0, began);
    for (int n = 1; n <= options.navigations; ++n) {
        const int kind = (n - 1) % kindCount;
        const QString title = QStringLiteral("day %1").arg(n);
        const QString number = QString::number(n);
        QString expected = title;
        // The address of a load the tab makes itself, which it watches until it commits.
        QString own;
        bool ok = true;
        switch (kind) {
        case 0:
            own = page(QStringLiteral("/start/day/address?title=%1").arg(title));
            ok = enterAddress(own);
            beforeLink = title;
            break;
        case 1:
            ok = follow(page(QStringLiteral("/start/day/link?title=%1").arg(title)));
            break;
        case 2:
            ok = pressWhenEnabled("tbBack");
            expected = beforeLink;
            break;
        case 3:
        case 5:
            ok = follow(
                page(QStringLiteral(
                         "/start/day/frames?title=%1&frame=/start/day/frame/%2a&frame=/start/day/"
                         "frame/%2b")
                         .arg(title, number)));
            break;
        case 4:
            own = page(QStringLiteral("/start/day/address?title=%1").arg(title));
            ok = enterAddress(own);
            break;
        case 6:
            ok = follow(page(QStringLiteral("/start/day/link?title=%1").arg(title)));
            break;
        case 7: {
            // At the limit the newest tabs are closed, the first one stays.
            int tabs = look().tabs;
            for (bool closing = tabs >= maxTabs; ok && closing && tabs > tabsKept; --tabs) {
                ok = pressWhenEnabled("tbCloseTab") && waitFor("a tab closed", [&](const View& v) {
                         return v.boxText.isEmpty() && v.tabs == tabs - 1;
                     });
                ++tabsClosed;
            }
            // The new tab's first load is the tab's own.
            own = page(QStringLiteral("/start/day/tab?title=%1").arg(title));
            ok = ok && clickLink(own, true);
            ++tabsOpened;
            break;
        }
        case 8: {
            const QString action = QStringLiteral("/start/day/posted?title=%1").arg(title);
            ok = follow(
                page(QStringLiteral("/start/day/form?title=form%1&submit=1&action=%2")
                         .arg(number, QString::fromLatin1(QUrl::toPercentEncoding(action)))));
            break;
        }
        case 9:
            own = page(QStringLiteral("/start/day/address?title=%1").arg(title));
            ok = enterAddress(
                     page(QStringLiteral("/start/day/slow?wait=3&title=replaced%1").arg(number))) &&
                 enterAddress(own);
            break;
        case 10:
            // Stopped as a person stops it: once the tab shows that it loads.
            ok = enterAddress(
                     page(QStringLiteral("/start/day/slow?wait=3&title=stopped%1").arg(number))) &&
                 waitFor("the slow page loading",
                         [](const View& v) { return v.boxText.isEmpty() && v.tabLoading; }) &&
                 pressWhenEnabled("tbStop");
            expected = shown;
            break;
        case 11:
            own = start.toString();
            ok = pressWhenEnabled("tbHome");
            expected = QStringLiteral("Startseite");
            break;
        }
        const QString what = QStringLiteral("navigation %1 (%2): the page \"%3\"")
                                 .arg(n)
                                 .arg(QString::fromLatin1(kinds[kind]), expected);
        // A page with frames is left as soon as it is shown, while its frames may still load.
        const bool loaded = kind != 3 && kind != 5;
        if (!ok || !(own.isEmpty() ? waitForTitle(expected, qPrintable(what), loaded)
                                   : waitForOwnLoad(expected, qPrintable(what), own))) {
            std::printf("longday: stopped at navigation %d of %d\n", n, options.navigations);
            printMemory(n - 1, began);
            return false;
        }
        shown = expected;
        ++made[kind];
        if (n % 200 == 0 || n == options.navigations)
            printMemory(n, began);
    }
    QStringList counts;
    for (int k = 0; k < kindCount; ++k)
        counts << QStringLiteral("%1 %2").arg(made[k]).arg(QString::fromLatin1(kinds[k]));
    std::printf("longday: %d navigations shown: %s; %d tabs opened, %d closed\n",
                options.navigations, qPrintable(counts.join(QStringLiteral(", "))), tabsOpened,
                tabsClosed);
    std::fflush(stdout);
    // What the window holds after the day: a closed tab's view goes with its page.
    const int views = onGui([] {
                          int n = 0;
                          for (QWidget* widget : QApplication::allWidgets())
                              n += qobject_cast<QWebEngineView*>(widget) ? 1 : 0;
                          return n;
                      }).value_or(-1);
    std::printf("longday: before the logout: %d tabs, %d web views\n", look().tabs, views);
    if (!step(QStringLiteral("%1 navigations in one logon; the last page is shown")
                  .arg(options.navigations),
              webScreen))
        return false;
    return clickToolbar("tbLogout") && waitForEnd("the end after the logout") &&
           step(QStringLiteral("logged off with the toolbar's logout; the client ended"), nullptr);
}
