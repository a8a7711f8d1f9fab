// The main window under the offscreen platform: the start event, the reader choice, the
// settings it reads, the toolbar modes and the gui requests it refuses.
#include "fbookmarksie.h"
#include "fdefaultwebscreen.h"
#include "fpinrequest.h"
#include "recordingnotifier.h"
#include "recordingwebdesk.h"
#include "tbrowsercontrol.h"
#include "tguirequestevent.h"
#include "twebdeskconfig.h"
#include "webdeskevents.h"

#include <QComboBox>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QQuickWidget>
#include <QResizeEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

// The sizes a widget was given, empty ones left out.
class SizesSeen : public QObject {
public:
    std::vector<QSize> seen;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            if (!size.isEmpty())
                seen.push_back(size);
        }
        return QObject::eventFilter(watched, event);
    }
};

class FWebDeskTest : public testing::Test {
protected:
    RecordingNotifier notifier;
    // The test locale has no file of its own: the English one is loaded.
    InTemporaryFolder folder{QStringLiteral(TRANSLATIONS_DIR)};
};

struct StartCase {
    const char* name;
    std::optional<QByteArray> config; // nullopt: no file
    int code;
    QString text;
    int state; // once the start event has run
};

// The progress bar of the status bar belongs to the first window of a process, so every
// window test has a process of its own: one instance of a parameterised test each.
class StartEvent : public FWebDeskTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartEvent, FollowsTheConfigFile) {
    const StartCase& c = GetParam();
    if (c.config)
        folder.writeConfig(*c.config);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{"Reader A"};
    const auto text = window.waitForEvent(c.code);
    ASSERT_TRUE(text.has_value());
    // The one start event comes first; the web screen's reports of its first tab, posted as the
    // tab was made, may come before it.
    const auto first = std::find_if(window.events.begin(), window.events.end(), [](const auto& e) {
        return e.first != WebDeskEvent::browserLocationChanged &&
               e.first != WebDeskEvent::browserMenuModeChanged;
    });
    ASSERT_NE(first, window.events.end());
    EXPECT_EQ(first->first, c.code);
    EXPECT_EQ(*text, c.text);
    if (c.code == WebDeskEvent::initialised) {
        ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepDone));
    }
    EXPECT_EQ(
        window.stateAfter(c.code == WebDeskEvent::initialised ? WebDeskEvent::stepDone : c.code),
        c.state);
    // The reason stands on the information page, not in a box.
    if (c.code == WebDeskEvent::errorMessage) {
        EXPECT_EQ(window.currentPage()->objectName(), QStringLiteral("fInfo"));
    }
    // The translation was found: no warning (the card-information page may report that it
    // finds no reader; that is its own box).
    for (const auto& m : notifier.messages())
        EXPECT_NE(m.caption, QStringLiteral("Fehler")) << m.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Config, StartEvent,
    testing::Values(StartCase{"missing", std::nullopt, WebDeskEvent::errorMessage,
                              QStringLiteral("The configuration file was not found"),
                              WebDeskState::error},
                    StartCase{"empty", QByteArray(), WebDeskEvent::errorMessage,
                              QStringLiteral("The configuration file has an invalid format"),
                              WebDeskState::error},
                    StartCase{"notXml", QByteArray("<config><card>"), WebDeskEvent::errorMessage,
                              QStringLiteral("The configuration file has an invalid format"),
                              WebDeskState::error},
                    StartCase{"valid", configTemplate, WebDeskEvent::initialised, QString(),
                              WebDeskState::waitingForCard}),
    [](const auto& info) { return std::string(info.param.name); });

struct FirstRequestCase {
    const char* name;
    std::optional<QByteArray> config; // nullopt: no file, and so no first tab
    bool atOnce;
};

// The launcher's window shows in afterFirstPageRequest's call: at once without a first tab,
// otherwise later (once its page was requested, the web screen's tests check that), and always
// before a box of the start (the card page's, which finds no reader here, and the card watch's,
// which finds no reader Reader A), once.
class AfterFirstPageRequest : public FWebDeskTest,
                              public testing::WithParamInterface<FirstRequestCase> {};

TEST_P(AfterFirstPageRequest, CallsOnceBeforeTheStartsBoxes) {
    const FirstRequestCase& c = GetParam();
    if (c.config)
        folder.writeConfig(*c.config);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{"Reader A"};
    int calls = 0;
    qsizetype boxesBefore = -1;
    window.afterFirstPageRequest([&] {
        ++calls;
        boxesBefore = notifier.messages().size();
    });
    EXPECT_EQ(calls, c.atOnce ? 1 : 0);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(boxesBefore, 0);
    // The start's end, and the bound's time: no second call.
    ASSERT_TRUE(waitUntil([&] {
        return window.getState() != WebDeskState::starting &&
               window.getState() != WebDeskState::initialised;
    }));
    EXPECT_FALSE(waitUntil([&] { return calls > 1; }, FWebDesk::firstPageRequestBoundMs + 100));
}

INSTANTIATE_TEST_SUITE_P(Start, AfterFirstPageRequest,
                         testing::Values(FirstRequestCase{"noFirstTab", std::nullopt, true},
                                         FirstRequestCase{"firstTab", configTemplate, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FirstLoadCase {
    const char* name;
    bool answered; // the start page's answer is sent once the start step has run
};

// The start event goes with the first page's request, so the card watch runs while the page's
// answer is still on its way. The pages of the later steps wait for that page: they come once
// its first load has ended, or after the bound when it does not end.
class FirstPageLoad : public FWebDeskTest, public testing::WithParamInterface<FirstLoadCase> {};

// A window whose card watch is asked to start and stays off: no reader is there, and the
// watch's reader error would start the web screen over, which ends the first tab's load too. The
// start step turns the watch on as well.
class CardWatchAskedWindow : public RecordingWebDesk {
public:
    using RecordingWebDesk::RecordingWebDesk;
    int cardWatchStarts = 0;
    void waitForCard() override { ++cardWatchStarts; }
    void maintenanceSetEnabled(int) override {}
};

TEST_P(FirstPageLoad, FollowsTheStartStepAndPrecedesThePages) {
    const FirstLoadCase& c = GetParam();
    folder.writeConfig(configTemplate);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket* held = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection,
                     [&] { held = held ? held : server.nextPendingConnection(); });
    QElapsedTimer sinceMade;
    sinceMade.start();
    CardWatchAskedWindow window(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    window.fakeReaders = std::vector<std::string>{"Reader A"};
    EXPECT_EQ(window.findChild<FPINRequest*>(), nullptr);
    EXPECT_EQ(window.findChild<FBookmarksIE*>(), nullptr);
    std::optional<bool> pagesAtStart;
    window.onEvent = [&](int code) {
        if (code == WebDeskEvent::initialised)
            pagesAtStart = window.findChild<FBookmarksIE*>() != nullptr;
    };

    // The start step and the card watch's start, all while the answer is held.
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepDone));
    EXPECT_EQ(window.stateAfter(WebDeskEvent::stepDone), WebDeskState::waitingForCard);
    EXPECT_EQ(window.cardWatchStarts, 1);
    ASSERT_TRUE(pagesAtStart.has_value());
    EXPECT_FALSE(*pagesAtStart);

    qint64 answeredAt = -1;
    if (c.answered) {
        ASSERT_TRUE(waitUntil([&] { return held && held->bytesAvailable() > 0; }));
        const QByteArray page("<html><head><title>Start</title></head><body>Start</body></html>");
        held->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                    "Content-Length: " +
                    QByteArray::number(page.size()) + "\r\n\r\n" + page);
        held->flush();
        answeredAt = sinceMade.elapsed();
    }
    ASSERT_TRUE(waitUntil([&] { return window.findChild<FBookmarksIE*>() != nullptr; }));
    const qint64 madeAt = sinceMade.elapsed();
    // The bound counts from the window's end, which came after sinceMade began.
    const qint64 earliest = c.answered
                                ? std::min<qint64>(answeredAt, FWebDesk::firstPageLoadBoundMs)
                                : FWebDesk::firstPageLoadBoundMs;
    EXPECT_GE(madeAt, earliest);
    // All the pages are there, in the stack's order.
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("WidgetStack"));
    QStringList pages;
    for (int i = 0; i < stack->count(); ++i)
        pages << stack->widget(i)->objectName();
    EXPECT_EQ(pages, (QStringList{"page", "fDefaultWebScreen", "fPINRequest", "fPINChange", "fInfo",
                                  "fSignIt", "fConfig", "fabout", "fCardInfo"}));
    EXPECT_EQ(window.currentPage()->objectName(), QStringLiteral("fDefaultWebScreen"));
}

INSTANTIATE_TEST_SUITE_P(Start, FirstPageLoad,
                         testing::Values(FirstLoadCase{"answered", true},
                                         FirstLoadCase{"neverAnswered", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FirstStateCase {
    const char* name;
    std::optional<QByteArray> config; // nullopt: no file, so no start step and no first tab
    int state;                        // the state the window is held in
};

// The window in one of its first states, held there: in starting, the start event (or the
// reason it cannot start) is not handled; in initialised, the start step does nothing. It
// counts the browser's steps that were run.
class FirstStateWindow : public RecordingWebDesk {
public:
    explicit FirstStateWindow(int heldIn) : heldIn(heldIn) {}
    int heldIn;
    std::map<std::string, int> browserSteps;
    void navigateBack() override {
        ++browserSteps["back"];
        RecordingWebDesk::navigateBack();
    }
    void navigateForward() override {
        ++browserSteps["forward"];
        RecordingWebDesk::navigateForward();
    }
    void navigateHome() override {
        ++browserSteps["home"];
        RecordingWebDesk::navigateHome();
    }
    void navigateStop() override {
        ++browserSteps["stop"];
        RecordingWebDesk::navigateStop();
    }
    void navigateTo(const std::string& address) override {
        addressesGone.push_back(address);
        RecordingWebDesk::navigateTo(address);
    }
    std::vector<std::string> addressesGone;
    void closeBrowser() override {
        ++browserSteps["closeTab"];
        RecordingWebDesk::closeBrowser();
    }
    // A print dialog would wait for a person.
    void print() override { ++browserSteps["print"]; }
    void doInit() override {
        if (heldIn != WebDeskState::initialised)
            RecordingWebDesk::doInit();
    }

protected:
    void customEvent(QEvent* event) override {
        if (auto* user = dynamic_cast<TPXUserEvent*>(event);
            user && heldIn == WebDeskState::starting &&
            (user->code == WebDeskEvent::initialised || user->code == WebDeskEvent::errorMessage))
            return;
        RecordingWebDesk::customEvent(event);
    }
};

// Every tool-bar button that takes a click in the window's first states (and, without a start,
// in the state it stays in) does what it says; the others are disabled there.
class FirstState : public FWebDeskTest, public testing::WithParamInterface<FirstStateCase> {};

TEST_P(FirstState, EveryEnabledToolbarButtonDoesWhatItSays) {
    const FirstStateCase& c = GetParam();
    if (c.config)
        folder.writeConfig(*c.config);
    // Quit deletes the window later: it lives on the heap.
    QPointer<FirstStateWindow> window = new FirstStateWindow(c.state);
    window->fakeReaders = std::vector<std::string>{"Reader A"};
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->getState() == c.state; }));
    // Nothing more comes by itself: with a first tab, its page loaded and the pages (and the
    // card page's box) followed; without, the information page is up or held back.
    if (c.config) {
        ASSERT_TRUE(window->waitForPages());
    }
    auto* screen = window->findChild<FDefaultWebScreen*>(QStringLiteral("fDefaultWebScreen"));
    const auto pageShown = [&](const char* page) {
        return [&, page] { return window->currentPage()->objectName() == QLatin1String(page); };
    };
    const auto stepRun = [&](const char* step) {
        return [&, step] { return window->browserSteps[step] == 1; };
    };
    const auto favouritesShown = [&] {
        auto* favourites = window->findChild<FBookmarksIE*>(QStringLiteral("fBookmarks"));
        return favourites && favourites->isVisible();
    };
    const struct {
        const char* button;
        std::function<bool()> done;
    } effects[] = {
        {"tbBack", stepRun("back")},
        {"tbForward", stepRun("forward")},
        {"tbHome", stepRun("home")},
        {"tbStop", stepRun("stop")},
        {"tbPrint", stepRun("print")},
        {"tbCloseTab", stepRun("closeTab")},
        {"tbLogon", pageShown("fPINRequest")},
        {"tbConfig", pageShown("fConfig")},
        {"tbPINChange", pageShown("fPINChange")},
        {"tbCardInfo", pageShown("fCardInfo")},
        {"tbAbout",
         [&] {
             return !notifier.messages().isEmpty() &&
                    notifier.messages().last().text.contains(QStringLiteral("Versionsnummer"));
         }},
        // Its menu: the folder's own window, the window's favourites window.
        {"tbFavorites", favouritesShown},
        {"tbQuit", [&] { return window.isNull(); }},
    };
    int clicked = 0;
    for (QToolButton* button : window->findChild<QToolBar*>(QStringLiteral("mainToolbar"))
                                   ->findChildren<QToolButton*>()) {
        if (window.isNull())
            break;
        const std::string name = button->objectName().toStdString();
        // Qt's own (the tool bar's overflow) is not the window's.
        if (name.rfind("qt_", 0) == 0 || !button->isVisibleTo(window) || !button->isEnabled())
            continue;
        if (name == "tbQuit")
            continue; // last: it ends the window
        SCOPED_TRACE(name);
        const auto* effect = std::find_if(std::begin(effects), std::end(effects),
                                          [&](const auto& e) { return name == e.button; });
        ASSERT_NE(effect, std::end(effects)) << "enabled, and no step of its own";
        window->setState(c.state);
        window->findChild<QStackedWidget*>(QStringLiteral("WidgetStack"))->setCurrentWidget(screen);
        if (name == "tbFavorites") {
            const QList<QAction*> actions = button->menu()->actions();
            actions.at(2)->trigger(); // "verwalten"
        } else {
            button->click();
        }
        EXPECT_TRUE(waitUntil(effect->done)) << "clicked in state " << window->getState();
        ++clicked;
    }
    EXPECT_GT(clicked, 0);
    if (c.config && !window.isNull()) {
        // The product link, enabled once logged on, opens the link the window has: none, so an
        // empty page, in a tab of its own.
        SCOPED_TRACE("tbProductLink");
        const int tabs = screen->browserCount();
        QToolButton* link = window->button("tbProductLink");
        link->setEnabled(true);
        link->click();
        EXPECT_TRUE(waitUntil([&] { return screen->browserCount() == tabs + 1; }));
    }
    QToolButton* quit = window->button("tbQuit");
    ASSERT_TRUE(quit->isEnabled());
    quit->click();
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    delete window.data();
}

INSTANTIATE_TEST_SUITE_P(
    Start, FirstState,
    testing::Values(FirstStateCase{"starting", configTemplate, WebDeskState::starting},
                    FirstStateCase{"initialised", configTemplate, WebDeskState::initialised},
                    FirstStateCase{"noConfigStarting", std::nullopt, WebDeskState::starting},
                    FirstStateCase{"noConfigError", std::nullopt, WebDeskState::error}),
    [](const auto& info) { return std::string(info.param.name); });

struct EarlyStepCase {
    const char* name;
    int state;
    int code;
    const char* page;
};

// A step that shows a page of the later steps before they were made (they follow the first
// page; the card watch runs from the start) makes them first.
class StepBeforeThePages : public FWebDeskTest,
                           public testing::WithParamInterface<EarlyStepCase> {};

TEST_P(StepBeforeThePages, MakesThem) {
    const EarlyStepCase& c = GetParam();
    folder.writeConfig(configTemplate);
    FirstStateWindow window(WebDeskState::starting);
    ASSERT_EQ(window.findChild<FBookmarksIE*>(), nullptr);
    window.setState(c.state);
    QCoreApplication::postEvent(&window, new TPXUserEvent(c.code, QString()));
    ASSERT_TRUE(window.waitForEvent(c.code));
    EXPECT_EQ(window.currentPage()->objectName(), QLatin1String(c.page));
}

INSTANTIATE_TEST_SUITE_P(Start, StepBeforeThePages,
                         testing::Values(EarlyStepCase{"logon", WebDeskState::cardReady,
                                                       WebDeskEvent::logonWanted, "fPINRequest"},
                                         EarlyStepCase{"pinChange", WebDeskState::cardReady,
                                                       WebDeskEvent::pinChangeWanted, "fPINChange"},
                                         EarlyStepCase{"settings", WebDeskState::waitingForCard,
                                                       WebDeskEvent::settingsWanted, "fConfig"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The favourites' "verwalten" asked before the pages of the later steps were made (they follow
// the first page) shows the window's own favourites window, not the folder.
TEST_F(FWebDeskTest, FavouritesOrganisedBeforeThePagesShowTheWindowsOwn) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{"Reader A"};
    ASSERT_EQ(window.findChild<FBookmarksIE*>(), nullptr);
    auto* menu = window.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    menu->actions().at(2)->trigger(); // "verwalten"
    EXPECT_TRUE(waitUntil([&] {
        auto* favourites = window.findChild<FBookmarksIE*>(QStringLiteral("fBookmarks"));
        return favourites && favourites->isVisible();
    }));
}

// Shown maximised, the window first has its normal size; the first tab's view is laid out and
// renders only at the maximised one.
TEST_F(FWebDeskTest, FirstTabsViewRendersOnceAtTheMaximisedSize) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    auto* screen = window.findChild<FDefaultWebScreen*>(QStringLiteral("fDefaultWebScreen"));
    ASSERT_NE(screen, nullptr);
    TBrowserControl* view = screen->browserControl(0);
    ASSERT_NE(view, nullptr);
    auto* picture = view->findChild<QQuickWidget*>();
    ASSERT_NE(picture, nullptr);
    SizesSeen sizes;
    picture->installEventFilter(&sizes);
    window.showMaximizedForStart();
    // The normal size is not the offscreen screen's.
    ASSERT_TRUE(waitUntil([&] {
        return window.size() != QSize(1000, 744) && view->isVisible() &&
               picture->size() == view->size();
    }));
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(sizes.seen, (std::vector<QSize>{picture->size()}));
    // Shown again, nothing is held.
    window.showMaximizedForStart();
    EXPECT_TRUE(view->isVisible());
}

struct ReaderCase {
    const char* name;
    QByteArray configured;
    std::vector<std::string> readers;
    int code;
    QString chosen;
};

class ReaderChoice : public FWebDeskTest, public testing::WithParamInterface<ReaderCase> {};

// The virtual readers are always two; the one-reader and no-reader cases need the list given.
TEST_P(ReaderChoice, FromTheReaderList) {
    const ReaderCase& c = GetParam();
    folder.writeConfig(configWithReader(c.configured));
    RecordingWebDesk window;
    window.fakeReaders = c.readers;
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::initialised));
    const auto text = window.waitForEvent(c.code);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(window.getReaderName(), c.chosen);
    if (c.readers.empty())
        EXPECT_TRUE(text->startsWith(QStringLiteral("No card reader was found.")));
    else
        EXPECT_TRUE(text->isEmpty());
    EXPECT_EQ(window.stateAfter(c.code), c.code == WebDeskEvent::stepDone
                                             ? WebDeskState::waitingForCard
                                             : WebDeskState::error);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderChoice,
    testing::Values(
        ReaderCase{"singleReaderCaseDiffers",
                   "reader a",
                   {"Reader A"},
                   WebDeskEvent::stepDone,
                   "Reader A"},
        ReaderCase{
            "singleReaderNoneConfigured", "", {"Reader A"}, WebDeskEvent::stepDone, "Reader A"},
        ReaderCase{"exactAmongTwo",
                   "Reader B",
                   {"Reader A", "Reader B"},
                   WebDeskEvent::stepDone,
                   "Reader B"},
        ReaderCase{"caseDiffersAmongTwo",
                   "reader b",
                   {"Reader A", "Reader B"},
                   WebDeskEvent::stepFailed,
                   "reader b"},
        ReaderCase{"noReader", "Reader A", {}, WebDeskEvent::stepFailed, "Reader A"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TabsCase {
    const char* name;
    QByteArray config;
    int tabs;
};

class MaxTabs : public FWebDeskTest, public testing::WithParamInterface<TabsCase> {};

TEST_P(MaxTabs, FromTheConfigFile) {
    folder.writeConfig(GetParam().config);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    EXPECT_EQ(window.getMaxTabs(), GetParam().tabs);
}

INSTANTIATE_TEST_SUITE_P(
    Config, MaxTabs,
    testing::Values(
        TabsCase{"noBrowserElement", configTemplate, 2},
        TabsCase{"notANumber", "<config><browser><maxtabs>x</maxtabs></browser></config>", 2},
        TabsCase{"zero", "<config><browser><maxtabs>0</maxtabs></browser></config>", 0},
        TabsCase{"fiveOtherRootName", "<other><browser><maxtabs>5</maxtabs></browser></other>", 5},
        TabsCase{"negative", "<config><browser><maxtabs>-3</maxtabs></browser></config>", -3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FWebDeskTest, ToolbarModes) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    // -1: the mode leaves the widget as it was.
    const struct {
        const char* name;
        int modes[4];
    } buttons[] = {
        {"tbLogout", {0, 0, 1, 0}},    {"tbLogon", {0, 1, 0, 0}},
        {"tbConfig", {1, 0, 0, 0}},    {"tbPINChange", {0, 0, 1, 0}},
        {"tbCardInfo", {-1, 0, 1, 0}}, {"tbPrint", {0, 0, 1, 0}},
        {"tbFavorites", {0, 0, 1, 0}}, {"tbHome", {0, 0, 1, 0}},
        {"tbStop", {0, 0, 1, 0}},      {"tbProductLink", {0, 0, 1, -1}},
        {"tbBack", {-1, -1, -1, -1}},  {"tbQuit", {-1, -1, -1, -1}},
    };
    const struct {
        const char* name;
        int modes[4];
    } shown[] = {
        {"productLinkAction", {0, -1, 1, 0}},
        {"logoAction", {-1, -1, 0, 1}},
    };
    const int addressBar[4] = {0, 0, 1, 0};
    for (int mode = 0; mode < 4; ++mode) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", all " << before << " before");
            for (const auto& b : buttons)
                window.button(b.name)->setEnabled(before);
            for (const auto& s : shown)
                window.action(s.name)->setVisible(before);
            window.setToolbarMode(static_cast<WebDeskToolbar::Mode>(mode));
            for (const auto& b : buttons) {
                if (!window.button(b.name)->isVisibleTo(&window))
                    continue; // a hidden tool-bar widget reports itself disabled
                const bool expected = b.modes[mode] < 0 ? before : b.modes[mode] == 1;
                EXPECT_EQ(window.button(b.name)->isEnabled(), expected) << b.name;
            }
            for (const auto& s : shown) {
                const bool expected = s.modes[mode] < 0 ? before : s.modes[mode] == 1;
                EXPECT_EQ(window.action(s.name)->isVisible(), expected) << s.name;
            }
            EXPECT_EQ(window.toolbar("addressToolbar")->isVisibleTo(&window),
                      addressBar[mode] == 1);
        }
    }
}

TEST_F(FWebDeskTest, ChangeLanguage) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    EXPECT_EQ(window.translate("Fehler"), "Error");
    ASSERT_TRUE(window.waitForPages());
    notifier.shown.clear();
    window.changeLanguage(QStringLiteral("deu"));
    EXPECT_EQ(window.translate("Fehler"), "Fehler");
    EXPECT_TRUE(notifier.messages().isEmpty());

    // A named language without its file keeps the current one, even with the English file there.
    window.changeLanguage(QStringLiteral("fra"));
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Fehler"));
    EXPECT_EQ(notifier.shown[0].text, QStringLiteral("Die Übersetzungsdatei ist nicht vorhanden. "
                                                     "Die Sprache kann nicht eingestellt werden."));
    EXPECT_EQ(window.translate("Fehler"), "Fehler");
}

TEST_F(FWebDeskTest, SettingsThatCannotBeSavedStayInMemory) {
    folder.writeConfig(configWithReader("Reader A"));
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{"Reader A"};
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepDone));
    ASSERT_TRUE(window.waitForPages());
    // A folder where the file should be: nothing can be written there.
    ASSERT_TRUE(QFile::remove(QStringLiteral("config.xml")));
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("config.xml")));
    notifier.shown.clear();
    window.events.clear();
    window.setState(WebDeskState::savingSettings);
    window.changeConfiguration("");
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(notifier.shown[0].text,
              QStringLiteral("The configuration was taken over but could not be saved"));
    // The road goes on as after a saved change: the session is finished and the window waits
    // for a card again.
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::sessionFinished));
    EXPECT_TRUE(waitUntil([&] { return window.getState() == WebDeskState::waitingForCard; }));
}

TEST(PortalAddress, SplitAtTheFirstColon) {
    const struct {
        const char* text;
        std::string host;
        int port;
    } cases[] = {
        {"localhost:9111", "localhost", 9111},
        {"a:b:9", "a", 0},
        {"9111", "9111", 9111},
        {"portal", "portal", 0},
        {"", "", 0},
        {":443", "", 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host = "old";
        int port = -1;
        TALMWebDesk::splitPortalAddress(QString::fromLatin1(c.text), host, port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

// A connector that holds one request instead of reading it from a gui server.
class HeldRequestConnector : public TGUIConnector {
public:
    explicit HeldRequestConnector(std::string held)
        : TGUIConnector(nullptr, "", 0, 0, ""), held(std::move(held)) {}
    int getRequest(std::string& out) override {
        out = held;
        return 1;
    }
    int setResponse(std::string answer) override {
        answers.push_back(std::move(answer));
        return 1;
    }
    std::string held;
    std::vector<std::string> answers;
};

QString errorOf(const std::string& answer, const char* element) {
    // The answer goes out in Latin-1, without a declaration that would say so.
    QDomDocument document;
    if (!document.setContent(QString::fromLatin1(answer.data(), qsizetype(answer.size()))))
        return QStringLiteral("<not xml>");
    return document.documentElement()
        .namedItem(QStringLiteral("error"))
        .namedItem(QString::fromLatin1(element))
        .toElement()
        .text();
}

TEST_F(FWebDeskTest, GuiRequestsByState) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepFailed));
    const struct {
        const char* name;
        int state;
        const char* method;
        int stateAfter;
        const char* errorNo; // nullptr: no answer yet, a flow took the request
        const char* message;
    } cases[] = {
        {"signature while logged on", WebDeskState::loggedOn, "digitalsignature",
         WebDeskState::signingPage, nullptr, nullptr},
        {"renewal while logged on", WebDeskState::loggedOn, "authentication",
         WebDeskState::renewalPinPage, nullptr, nullptr},
        {"signature while waiting for a card", WebDeskState::waitingForCard, "digitalsignature",
         WebDeskState::waitingForCard, "200", "Ausführung fehlgeschlagen"},
        {"renewal during the renewal", WebDeskState::renewing, "authentication",
         WebDeskState::renewing, "200", "Ausführung fehlgeschlagen"},
        {"signature with no state", WebDeskState::none, "digitalsignature", WebDeskState::none,
         "200", "Ausführung fehlgeschlagen"},
        {"unknown method", WebDeskState::loggedOn, "other", WebDeskState::loggedOn, "10",
         "Ungültiger Request - Methode nicht verfügbar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* connector = new HeldRequestConnector(std::string("<request><name>") + c.method +
                                                   "</name></request>");
        delete window.guiConnector;
        window.guiConnector = connector;
        window.setState(c.state);
        TGUIRequestEvent event(TGUIRequestEvent::requestArrived, QString());
        window.filter(&event);
        EXPECT_EQ(window.getState(), c.stateAfter);
        if (!c.errorNo) {
            EXPECT_TRUE(connector->answers.empty());
            continue;
        }
        ASSERT_EQ(connector->answers.size(), 1u);
        EXPECT_EQ(errorOf(connector->answers[0], "errorno"), QString::fromLatin1(c.errorNo));
        EXPECT_EQ(errorOf(connector->answers[0], "errormsg"), QString::fromUtf8(c.message));
    }
}

TEST_F(FWebDeskTest, ErrorResponseEscapesItsMessage) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    for (const std::string message : {"", "a < b & c > d", "</errormsg><success>1</success>"}) {
        SCOPED_TRACE(message);
        const std::string answer = window.makeErrorResponse(42, message);
        EXPECT_EQ(answer.rfind("<!DOCTYPE response><response><success>0</success>", 0), 0u);
        EXPECT_EQ(errorOf(answer, "errorno"), QStringLiteral("42"));
        EXPECT_EQ(errorOf(answer, "errormsg"), QString::fromStdString(message));
    }
}

TEST_F(FWebDeskTest, ShowMessageWithoutTextGivesTheSettingsHint) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepFailed));
    ASSERT_TRUE(window.waitForPages());
    notifier.shown.clear();
    window.showMessage(QString(), WebDeskMessage::boxThenStartPage);
    ASSERT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(notifier.shown[0].text.contains(QStringLiteral("\"Settings\"")));
    EXPECT_EQ(window.currentPage()->objectName(), QStringLiteral("fDefaultWebScreen"));
    // A mode without a name of its own shows the information page, as infoPage does.
    window.showMessage(QStringLiteral("anders"), static_cast<WebDeskMessage::Mode>(2));
    EXPECT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(window.currentPage()->objectName(), QStringLiteral("fInfo"));

    QString text;
    window.showReaderError(text, 7);
    EXPECT_EQ(text, QStringLiteral("Error accessing the reader or card. Error no.:7"));
}

// The system locale chooses the translation: its ctest runs set LANG to de_DE.UTF-8, en_US.UTF-8
// and C (WEBDESK_TEST_LOCALE names the locale Qt must report). German systems find their own
// file; the others fall back to English.
TEST_F(FWebDeskTest, SystemLocaleChoosesTheTranslation) {
    const QString expectedLocale = qEnvironmentVariable("WEBDESK_TEST_LOCALE");
    if (!expectedLocale.isEmpty()) {
        ASSERT_EQ(QLocale::system().name(), expectedLocale);
    }
    const bool german = QLocale::system().name().startsWith(QLatin1String("de_"));
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepFailed));
    ASSERT_TRUE(window.waitForPages());
    for (const auto& box : notifier.shown)
        EXPECT_FALSE(box.text.contains(QStringLiteral("Übersetzungsdatei"))) << "file missing";
    EXPECT_EQ(window.button("tbBack")->text(), german ? "Zurück" : "Back");
    EXPECT_EQ(window.button("tbConfig")->text(), german ? "Einstellungen" : "Settings");
    notifier.shown.clear();
    window.showMessage(QStringLiteral("x"), WebDeskMessage::box);
    ASSERT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, german ? "Fehler" : "Error");
}

// Every name Qt gives a German locale finds the German translation.
TEST(Translations, EveryGermanLocaleFindsTheGermanFile) {
    const QString folder = QStringLiteral(TRANSLATIONS_DIR);
    QFile deu(folder + "/fai_deu.qm");
    ASSERT_TRUE(deu.open(QIODevice::ReadOnly));
    const QByteArray german = deu.readAll();
    const auto locales =
        QLocale::matchingLocales(QLocale::German, QLocale::AnyScript, QLocale::AnyTerritory);
    ASSERT_FALSE(locales.isEmpty());
    for (const QLocale& locale : locales) {
        SCOPED_TRACE(locale.name().toStdString());
        const QString file = TWebDeskConfig::translationFile(folder, QString(), locale.name());
        EXPECT_EQ(file, folder + "/fai_" + locale.name() + ".qm");
        QFile found(file);
        ASSERT_TRUE(found.open(QIODevice::ReadOnly));
        EXPECT_EQ(found.readAll(), german);
    }
    for (const char* other : {"en_US", "fr_FR", "C", "gsw_CH"})
        EXPECT_EQ(TWebDeskConfig::translationFile(folder, QString(), other), folder + "/fai_eng.qm")
            << other;
}

TEST_F(FWebDeskTest, AboutBoxShowsTheVersionOfThePackageNote) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepFailed));
    ASSERT_TRUE(window.waitForPages());
    notifier.shown.clear();
    window.tbAboutClicked();
    ASSERT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, "Haldenfeld");
    EXPECT_EQ(notifier.shown[0].text, "Veskor\n\nVersionsnummer: " WEBDESK_VERSION);
}

TEST_F(FWebDeskTest, StartStepHandsTheLaunchArgumentToTheWebScreen) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    window.setLaunchArgument("start \xe4");
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepFailed));
    auto* screen = window.findChild<FDefaultWebScreen*>(QStringLiteral("fDefaultWebScreen"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->launchArgument(), QStringLiteral("start ä"));
}

TEST_F(FWebDeskTest, FavouritesWindowIsADialogOnTopWithAMinimiseButton) {
    folder.writeConfig(configTemplate);
    RecordingWebDesk window;
    window.fakeReaders = std::vector<std::string>{};
    // Made with the other pages, after the first page.
    ASSERT_TRUE(window.waitForPages());
    auto* favourites = window.findChild<FBookmarksIE*>(QStringLiteral("fBookmarks"));
    ASSERT_NE(favourites, nullptr);
    EXPECT_TRUE(favourites->isWindow());
    EXPECT_EQ(favourites->windowType(), Qt::Dialog);
    EXPECT_TRUE(favourites->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(favourites->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(favourites->isVisible());
}

// The card watch keeps its texts in Latin-1; a reader name with an umlaut reaches the flows'
// UTF-8 texts intact.
TEST_F(FWebDeskTest, ReaderErrorOfTheCardWatchKeepsItsUmlauts) {
    struct Window : RecordingWebDesk {
        using FWebDesk::maintenanceSetEnabled;
        using FWebDesk::maintenanceSetReaderName;
    };
    folder.writeConfig(configTemplate);
    Window window;
    window.fakeReaders = std::vector<std::string>{};
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepFailed));
    window.maintenanceSetReaderName("Les\xe9r \xc4");
    window.maintenanceSetEnabled(1);
    std::string status;
    int code = 0;
    ASSERT_TRUE(waitUntil([&] {
        window.getMaintenanceStatus(status, code);
        return !status.empty();
    }));
    EXPECT_EQ(QString::fromStdString(status),
              QStringLiteral("Verbindungsaufbau zum Leser Lesér Ä fehlgeschlagen"));
}

// The card watch that the start step turns on watches the reader the step found from its first
// cycle on, also when the wait for a card, which names the reader too, comes late (here: never):
// it does not look for a card in any reader and report the reader failed when there is none.
TEST_F(FWebDeskTest, TheCardWatchWatchesTheReaderTheStartStepFound) {
    struct Window : RecordingWebDesk {
        // The start step's end is not taken, so nothing names the reader after the step.
        void customEvent(QEvent* event) override {
            if (auto* user = dynamic_cast<TPXUserEvent*>(event);
                user && user->code == WebDeskEvent::stepDone) {
                events.emplace_back(user->code, user->text);
                statesOnArrival.push_back(getState());
                return;
            }
            RecordingWebDesk::customEvent(event);
        }
    };
    folder.writeConfig(configTemplate);
    Window window;
    // A reader that no PC/SC service here knows: opening it fails, and the text names it.
    window.fakeReaders = std::vector<std::string>{"Reader A"};
    ASSERT_TRUE(window.waitForEvent(WebDeskEvent::stepDone));
    std::string status;
    int code = 0;
    ASSERT_TRUE(waitUntil([&] {
        window.getMaintenanceStatus(status, code);
        return !status.empty();
    }));
    EXPECT_EQ(status, "Verbindungsaufbau zum Leser Reader A fehlgeschlagen");
    EXPECT_EQ(code, 10);
}

// An address typed into the address line and sent with Enter goes once, as typed, also when the
// line's list is full and its last item is the one the line showed; one chosen from the list goes
// once too.
TEST_F(FWebDeskTest, AnAddressSentWithEnterGoesOnceAsTyped) {
    folder.writeConfig(configTemplate);
    FirstStateWindow window(WebDeskState::initialised);
    window.fakeReaders = std::vector<std::string>{"Reader A"};
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.getState() == WebDeskState::initialised; }));
    auto* line = window.findChild<QComboBox*>(QStringLiteral("addressCombo"));
    ASSERT_NE(line, nullptr);
    // A full list whose last item the line shows.
    for (int i = line->count(); i < line->maxCount(); ++i)
        line->insertItem(0, "about:blank#" + QString::number(i));
    line->setCurrentIndex(line->count() - 1);
    const std::vector<std::string> typed{"about:blank#typed", "about:blank#again"};
    for (const std::string& address : typed) {
        line->lineEdit()->setText(QString::fromStdString(address));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(line->lineEdit(), &press);
        QCoreApplication::sendEvent(line->lineEdit(), &release);
    }
    EXPECT_EQ(window.addressesGone, typed);
    window.addressesGone.clear();
    emit line->textActivated(line->itemText(1));
    EXPECT_EQ(window.addressesGone.size(), 1u);
}

} // namespace
