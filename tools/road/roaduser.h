#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

class QObject;
class QWidget;

// The scripted user of a headless road: from a thread of its own it inserts and pulls the
// simulated card (the bridge program, as a person would run it), waits for the client's pages,
// presses the keys of the shuffled pad, the OK and toolbar buttons, and answers message boxes.
// Every look at the window and every press runs on the GUI thread; after each step it saves a
// screenshot of the page that step shows, once the window has painted it, and prints one line
// naming the PNG file (or saying that the step left no window).
class RoadUser {
public:
    struct Options {
        // full, pulled, removed, wrongpin, pulledlogon, refused, unreachable, soak, firstpage,
        // longday
        QString road;
        QString cardFile; // the bridge's card
        QString pin;
        QString wrongPin;
        QString bridge;         // the vpcd-bridge program
        QString shots;          // folder of the screenshots
        QString startPath;      // path of the start page, which the first tab must show
        int cycles = 100;       // soak: insert-abort-remove cycles
        int navigations = 2000; // longday: navigations in the one logon
        int stepTimeoutMs = 30000;
        // From WEBDESK_ROAD_* variables of the environment.
        static Options fromEnvironment();
    };

    explicit RoadUser(Options options);
    ~RoadUser();
    RoadUser(const RoadUser&) = delete;
    RoadUser& operator=(const RoadUser&) = delete;

    // On the GUI thread, once the application object exists.
    void start();
    // After the client's event loop has ended: joins the user's thread; 0 when every step of the
    // road was reached.
    int finish();

private:
    // What the user sees of the client at one moment.
    struct View {
        // The main window is on the screen (the client shows it once its first page's request
        // has gone).
        bool window = false;
        int state = -1;
        QString page;
        bool logoutEnabled = false;
        QString boxCaption; // a modal message box, if one is open
        QString boxText;
        QString tabUrl; // the current tab's address and title, and its label
        QString tabTitle;
        QString tabLabel;
        bool tabLoading = false;
        int tabs = 0;
        QString describe() const;
    };

    void run();
    bool runRoad();
    bool startToCardPage();
    bool soak();
    bool longDay();

    // Runs f on the GUI thread and returns its result; nullopt once the event loop has ended.
    template <class F> auto onGui(F f) -> std::optional<decltype(f())>;
    View look();
    // Polls the view until accept holds, answering message boxes on the way (their texts are
    // kept in boxes); false after the step time-out or when the client ended first.
    bool waitFor(const char* what, const std::function<bool(const View&)>& accept,
                 int timeoutMs = 0);
    bool waitForEnd(const char* what);
    // Saves the screenshot of the current step once the window shows the page named (its
    // object name) and has painted it since; its file, or an empty text after a failure.
    QString shoot(const char* page);
    // Until the page is the window's current, visible page and a paint of it has followed, or
    // a few seconds have passed; whether it was.
    bool waitForPaint(const char* page);
    // When the window shows a web page: waits until it has loaded, the page has drawn a frame
    // and two grabs of the window in a row are the same (or a few seconds have passed).
    void waitForPaintedPage();
    // One line for the step, naming the screenshot of the page it shows; a step without a
    // picture of its own (page null: the window is gone, or noShot says why) says so. False
    // when the screenshot could not be taken.
    bool step(const QString& text, const char* page,
              const char* noShot = "the step left no window");
    void fail(const QString& text);
    bool typePin(const char* page, const QString& pin, const char* okButton);
    bool clickIn(const char* page, const char* button);
    bool clickToolbar(const char* button);
    // Clicks the window's toolbar button: false when it is missing or disabled, none when the
    // window's thread did not answer.
    std::optional<bool> pressToolbar(const char* button);
    bool followStartPageLink();
    // The long day's moves, each queued on the GUI thread as a person's input would come: an
    // address typed into the address bar and Enter, and a toolbar button once it is enabled.
    bool enterAddress(const QString& url);
    // A link to url put into the current tab's page and clicked with the mouse; newTab opens
    // it in a new tab.
    bool clickLink(const QString& url, bool newTab);
    bool pressWhenEnabled(const char* button);
    // Until the current tab shows the page titled title, and when loaded is set, has no load
    // under way.
    bool waitForTitle(const QString& title, const char* what, bool loaded);
    // The same for a load the tab makes itself (address, new tab, home), which it makes again
    // once when the engine leaves it uncommitted, and says so after the second time: then the
    // road loads own (its address) once more itself, and says that it did. When that is not
    // shown either and a plain view does not load it, the engine is stalled (loadStalledLine).
    bool waitForOwnLoad(const QString& title, const char* what, const QString& own);
    // Whether a plain web view, with nothing of the client's, loads url within timeoutMs.
    bool engineAloneLoads(const QString& url, int timeoutMs);
    void quitClient();
    bool insertCard();
    void pullCard();
    void printResources(int cycle);
    void printMemory(int navigations, std::chrono::steady_clock::time_point since);

    Options options;
    std::thread worker;
    std::mutex lock; // guards ended and posting to the GUI thread
    bool ended = false;
    QObject* context = nullptr;
    int stepNumber = 0;
    pid_t bridgePid = -1;
    std::chrono::steady_clock::time_point insertedAt;
    std::chrono::steady_clock::time_point pinPageAt;
    // The user's OK on a PIN page: the logon's time goes on from here, the keys typed before it
    // are the user's time, as the time spent reading the page is.
    std::chrono::steady_clock::time_point okPressedAt;
    QStringList boxes;
    std::atomic<bool> succeeded{false};
};
