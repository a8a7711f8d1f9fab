// Tabs, navigation commands and window operations of the web screen, in real web views.
#include "webscreenfixture.h"

#include "heartbeat.h"

#include "directoryview.h"
#include "fbookmarksie.h"
#include "tbrowserpage.h"
#include "tfavouritesfolder.h"
#include "tframescheme.h"

#include "progressstatusbar.h"
#include "webdeskevents.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QPrinter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace webtest;

WebEnvironment* WebEnvironment::instance =
    static_cast<WebEnvironment*>(::testing::AddGlobalTestEnvironment(new WebEnvironment));

namespace {

using WebScreenTabs = WebScreenTest;

// The tab's bound for its own loads, short enough for a row to wait it out twice, and longer
// than the slowest load that commits on a loaded machine (9.1 s, README).
class WebScreenLoads : public WebScreenTest {
protected:
    void SetUp() override {
        WebScreenTest::SetUp();
        TTabNavigations::timings().commitBoundMs = 10000;
    }
    void TearDown() override {
        WebScreenTest::TearDown();
        TTabNavigations::timings().commitBoundMs = bound;
    }
    const int bound = TTabNavigations::timings().commitBoundMs;
};

TEST_F(WebScreenTabs, FirstControlOnPageZeroLaterTabsNumberedAndLimited) {
    startOn(page("start"));
    EXPECT_EQ(screen->browserCount(), 1);
    EXPECT_EQ(screen->tabWidget()->count(), 1);
    // The label follows the title once the tab has it.
    EXPECT_TRUE(waitUntil([&] { return tabText(0) == "start"; })) << tabText(0).toStdString();

    screen->registerNewBrowser(page("second"));
    ASSERT_EQ(screen->browserCount(), 2);
    EXPECT_EQ(tabText(1), "Tab2");
    EXPECT_EQ(screen->tabWidget()->currentIndex(), 1);
    ASSERT_TRUE(waitForTitle(1, "second"));

    screen->registerNewBrowser(page("third"));
    EXPECT_EQ(screen->browserCount(), 2);
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_EQ(notifier.messages()[0].caption, "Fehler: ");
    EXPECT_EQ(notifier.messages()[0].text,
              "Es wurde versucht ein neues Browser-Tab zu öffnen.\nDie maximale Anzahl an "
              "gleichzeitig geöffneten Tabs ist erreicht.");

    // Switching tabs still reports the location, without the query.
    recorder.received.clear();
    screen->tabWidget()->setCurrentIndex(0);
    ASSERT_TRUE(waitUntil(
        [&] { return !recorder.withCode(WebDeskEvent::browserLocationChanged).isEmpty(); }));
    const QString location = recorder.withCode(WebDeskEvent::browserLocationChanged).last().text;
    EXPECT_TRUE(location.startsWith(app().url("/p/"))) << location.toStdString();
    EXPECT_FALSE(location.contains('?')) << location.toStdString();
}

TEST_F(WebScreenTabs, TitlesLongerThanFortyCharactersAreCut) {
    struct Row {
        const char* name;
        QString title;
        QString label;
    } rows[] = {
        {"forty", QString(40, 'a'), QString(40, 'a')},
        {"forty-one", QString(36, 'b') + "cdefg", QString(36, 'b') + "c..."},
    };
    startOn(page("start"));
    for (const Row& row : rows) {
        screen->navigateTo(page(row.title));
        ASSERT_TRUE(waitForTitle(0, row.title)) << row.name;
        // The label follows the title in a moment of its own; until then it shows the address.
        EXPECT_TRUE(waitUntil([&] { return tabText(0) == row.label; }))
            << row.name << ": the tab shows " << tabText(0).toStdString();
    }
}

TEST_F(WebScreenTabs, MenuModeReportsCloseAndEmptiesWhenFetched) {
    startOn(page("start"));
    ASSERT_FALSE(recorder.withCode(WebDeskEvent::browserMenuModeChanged).isEmpty());
    BrowserMenueMode mode;
    screen->getBrowserMenueMode(mode);
    EXPECT_EQ(mode["back"], false);
    EXPECT_EQ(mode["forward"], false);
    screen->getBrowserMenueMode(mode);
    EXPECT_TRUE(mode.empty());

    screen->openBrowser(page("second"));
    screen->getBrowserMenueMode(mode);
    EXPECT_EQ(mode.count("close"), 1u);
    EXPECT_TRUE(mode["close"]);
    screen->closeBrowser();
    EXPECT_EQ(screen->browserCount(), 1);
    screen->getBrowserMenueMode(mode);
    EXPECT_EQ(mode.count("close"), 1u);
    EXPECT_FALSE(mode["close"]);

    // The new mode reaches the window at once, and nothing else queued for it: this runs inside
    // the engine's callbacks, where a PIN page's OK and its logon must not.
    recorder.received.clear();
    QCoreApplication::postEvent(&stack, new TPXUserEvent(WebDeskEvent::pageOk, QString()));
    screen->setMenueEnabled(true);
    EXPECT_EQ(recorder.codes(), QList<int>{WebDeskEvent::browserMenuModeChanged});
    QCoreApplication::sendPostedEvents(&stack);
    EXPECT_TRUE(recorder.has(WebDeskEvent::pageOk));
}

TEST_F(WebScreenTabs, BackAndForwardStatesFollowTheHistory) {
    startOn(page("one"));
    screen->navigateTo(page("two"));
    ASSERT_TRUE(waitForTitle(0, "two"));
    BrowserMenueMode mode;
    ASSERT_TRUE(waitUntil([&] {
        BrowserMenueMode m;
        screen->getBrowserMenueMode(m);
        for (auto& [k, v] : m)
            mode[k] = v;
        return mode["back"];
    }));
    screen->navigateBack();
    ASSERT_TRUE(waitForTitle(0, "one"));
    ASSERT_TRUE(waitUntil([&] {
        BrowserMenueMode m;
        screen->getBrowserMenueMode(m);
        for (auto& [k, v] : m)
            mode[k] = v;
        return mode["forward"] && !mode["back"];
    }));
    screen->navigateForward();
    ASSERT_TRUE(waitForTitle(0, "two"));
}

TEST_F(WebScreenTabs, WindowClosingRule) {
    startOn(page("first"), 3);
    screen->openBrowser(page("second"));
    ASSERT_TRUE(waitForTitle(1, "second"));

    control(0)->page()->runJavaScript("window.close()");
    ASSERT_TRUE(waitUntil([&] { return notifier.messages().size() == 1; }));
    EXPECT_EQ(notifier.messages()[0].caption, "Information");
    EXPECT_EQ(notifier.messages()[0].text,
              "Das letzte vorhandene Fenster kann nicht geschlossen werden.");
    EXPECT_EQ(screen->browserCount(), 2);

    control(1)->page()->runJavaScript("window.close()");
    ASSERT_TRUE(waitUntil([&] { return screen->browserCount() == 1; }));
    EXPECT_EQ(control(0)->title(), "first");
    EXPECT_EQ(notifier.messages().size(), 1);
}

TEST_F(WebScreenTabs, TwoTabsOnOneHostEachCloseThemselves) {
    startOn(page("first"), 3);
    const qsizetype addresses = TFrameScheme::instance()->addresses();
    screen->openBrowser(page("second"));
    ASSERT_TRUE(waitForTitle(1, "second"));
    screen->openBrowser(page("third"));
    ASSERT_TRUE(waitForTitle(2, "third"));
    EXPECT_EQ(tabText(1), "second");
    EXPECT_EQ(tabText(2), "third");

    control(2)->page()->runJavaScript("window.close()");
    ASSERT_TRUE(waitUntil([&] { return screen->browserCount() == 2; }));
    EXPECT_EQ(control(1)->title(), "second");
    control(1)->page()->runJavaScript("window.close()");
    ASSERT_TRUE(waitUntil([&] { return screen->browserCount() == 1; }));
    EXPECT_EQ(control(0)->title(), "first");
    EXPECT_TRUE(notifier.messages().isEmpty());
    // Where the closed tabs' frames asked for their tickets answers nothing any more.
    EXPECT_TRUE(waitUntil([&] { return TFrameScheme::instance()->addresses() == addresses; }))
        << TFrameScheme::instance()->addresses() << " addresses, " << addresses << " before";
}

TEST_F(WebScreenTabs, DownloadIsCancelledWithItsMessage) {
    startOn(page("start"));
    QList<QWebEngineDownloadRequest*> downloads;
    QObject::connect(control(0)->page()->profile(), &QWebEngineProfile::downloadRequested,
                     [&](QWebEngineDownloadRequest* d) { downloads.append(d); });
    screen->navigateTo(app().url("/download"));
    ASSERT_TRUE(waitUntil([&] { return notifier.messages().size() == 1; }));
    EXPECT_EQ(notifier.messages()[0].caption, "Information");
    EXPECT_EQ(notifier.messages()[0].text,
              "Das Herunterladen von Dateien ist nicht möglich.\nDer Vorgang wird abgebrochen.");
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads[0]->state(), QWebEngineDownloadRequest::DownloadCancelled);
}

TEST_F(WebScreenTabs, NewWindowRequestOpensATab) {
    startOn(page("start"));
    control(0)->page()->runJavaScript("window.open('" + page("popup") + "')");
    ASSERT_TRUE(waitUntil([&] { return screen->browserCount() == 2; }));
    ASSERT_TRUE(waitForTitle(1, "popup"));
}

// New-window requests at the tab limit: one box for all that come while it is up and for the
// quiet time after it closed, however long it was up, a box again after that time, and a window
// once a tab is free, also within the quiet time.
TEST_F(WebScreenTabs, NewWindowRequestsAtTheLimitShowOneBoxInTheQuietTime) {
    const int quietMs = 1000;
    screen->setTimings({quietMs});
    startOn(page("start"));
    screen->openBrowser(page("second"));
    ASSERT_TRUE(waitForTitle(1, "second"));
    const auto request = [&] { screen->browserNewWindowSlot(QUrl(page("more"))); };

    int whileUp = 0;
    notifier.whileShown = [&](const ANotifier::Message&) {
        while (whileUp < 5) {
            ++whileUp;
            request();
        }
        // The user reads the box for longer than the quiet time.
        QEventLoop user;
        QTimer::singleShot(quietMs + 300, &user, &QEventLoop::quit);
        user.exec();
    };
    request();
    notifier.whileShown = nullptr;
    QElapsedTimer closed;
    closed.start();
    EXPECT_EQ(whileUp, 5);
    EXPECT_EQ(notifier.messages().size(), 1) << "while the box was up";
    for (int i = 0; i < 5; ++i)
        request();
    EXPECT_EQ(notifier.messages().size(), 1) << "in the quiet time";
    EXPECT_EQ(screen->browserCount(), 2);

    // The page goes on asking every 20 ms.
    ASSERT_TRUE(waitUntil(
        [&] {
            request();
            return notifier.messages().size() == 2;
        },
        quietMs + 5000));
    EXPECT_GE(closed.elapsed(), quietMs) << "a box in the quiet time";
    EXPECT_EQ(notifier.messages()[1].text, notifier.messages()[0].text);

    screen->closeBrowser();
    ASSERT_EQ(screen->browserCount(), 1);
    screen->browserNewWindowSlot(QUrl(page("freed")));
    ASSERT_EQ(screen->browserCount(), 2);
    EXPECT_TRUE(waitForTitle(1, "freed"));
    EXPECT_EQ(notifier.messages().size(), 2);
}

// A page that asks for five windows every 20 ms at the tab limit, without any input, while the
// user answers each box after 0.3 s: the box says it once in a while, and between two boxes the
// user loads another address in that tab.
TEST_F(WebScreenTabs, APageAskingForWindowsAtTheLimitShowsTheBoxOnceInAWhile) {
    startOn(page("start"));
    screen->openBrowser(page("second"));
    ASSERT_TRUE(waitForTitle(1, "second"));
    bool up = false;
    notifier.whileShown = [&](const ANotifier::Message&) {
        up = true;
        QEventLoop user;
        QTimer::singleShot(300, &user, &QEventLoop::quit);
        user.exec();
        up = false;
    };
    const QString asking = page("asking") + "&popups=" + QUrl::toPercentEncoding(page("popup"));
    Heartbeat heartbeat;
    heartbeat.start();
    screen->navigateTo(asking);
    ASSERT_TRUE(waitForTitle(1, "asking"));
    // Six seconds of the page, whatever it asks for.
    waitUntil([] { return false; }, 6000);
    const qsizetype boxes = notifier.messages().size();
    std::cout << "[ FIGURES  ] boxes in 6 s: " << boxes << "\n";
    EXPECT_GE(boxes, 1);
    EXPECT_LE(boxes, 2);
    for (const ANotifier::Message& box : notifier.messages())
        EXPECT_EQ(box.text, "Es wurde versucht ein neues Browser-Tab zu öffnen.\nDie maximale "
                            "Anzahl an gleichzeitig geöffneten Tabs ist erreicht.");
    EXPECT_EQ(screen->browserCount(), 2);

    ASSERT_TRUE(waitUntil([&] { return !up; }));
    const qsizetype before = notifier.messages().size();
    screen->navigateTo(page("away"));
    ASSERT_TRUE(waitForTitle(1, "away"));
    EXPECT_EQ(notifier.messages().size(), before) << "a box came while the address loaded";
    heartbeat.stop();
    std::cout << "[ FIGURES  ] heartbeat: largest gap " << heartbeat.largestGapMs() << " ms, held "
              << heartbeat.heldMs() << " ms over " << heartbeat.elapsedMs() << " ms\n";
    EXPECT_LT(heartbeat.largestGapMs(), 1000) << "the window stood still";
    EXPECT_LT(heartbeat.heldMs(), 1000) << "the window was held in long pieces";
}

// Prints to a PDF file where the main window would print to the default printer.
class PdfScreen : public FDefaultWebScreen {
public:
    using FDefaultWebScreen::FDefaultWebScreen;
    QString file;

protected:
    QPrinter* createPrinter() override {
        auto* printer = new QPrinter;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(file);
        return printer;
    }
};

TEST_F(WebScreenTabs, PrintsThePageWithoutADialog) {
    QTemporaryDir dir;
    auto* pdf = new PdfScreen(&stack);
    screen.reset(pdf);
    pdf->file = dir.filePath("page.pdf");
    startOn(page("printed"));
    bool finished = false;
    bool success = false;
    QObject::connect(control(0), &QWebEngineView::printFinished, [&](bool ok) {
        finished = true;
        success = ok;
    });
    screen->print();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
    EXPECT_TRUE(success);
    QFile file(pdf->file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");
    EXPECT_TRUE(notifier.messages().isEmpty());
}

TEST_F(WebScreenTabs, CountersOfResetAndOpenBrowser) {
    startOn(page("start"));
    EXPECT_EQ(screen->getBrowserCounter(), 1);
    screen->openBrowser(page("second"));
    EXPECT_EQ(screen->browserCount(), 2);
    screen->closeBrowser();
    EXPECT_EQ(screen->browserCount(), 1);
    // The counter has reached the limit: the current tab navigates instead.
    const QString third = page("third");
    screen->openBrowser(third);
    EXPECT_EQ(screen->browserCount(), 1);
    ASSERT_TRUE(waitForTitle(0, "third"));
    screen->reset();
    EXPECT_EQ(screen->getBrowserCounter(), 3);
    EXPECT_EQ(screen->browserCount(), 1);
    ASSERT_TRUE(waitForTitle(0, "start"));
}

// The window shows once its first tab's page was requested: the screen says so once, when the
// request is on its way or when the tab went before one did, and never again for later loads
// and tabs.
TEST_F(WebScreenTabs, FirstPageRequestedOnceForTheFirstTab) {
    struct Row {
        const char* name;
        bool closedAtOnce;
    } rows[] = {{"requested", false}, {"closed before its request", true}};
    for (const Row& row : rows) {
        screen = std::make_unique<FDefaultWebScreen>(&stack, "fDefaultWebScreen");
        screen->show();
        EXPECT_FALSE(screen->awaitsFirstPageRequest()) << row.name;
        int reported = 0;
        bool shownBefore = false;
        const QString first = page("first");
        QObject::connect(screen.get(), &FDefaultWebScreen::firstPageRequested, [&] {
            ++reported;
            shownBefore = control(0) && control(0)->title() == "first";
        });
        screen->setStartPage(first);
        screen->doInit(2, &card);
        EXPECT_TRUE(screen->awaitsFirstPageRequest()) << row.name;
        EXPECT_EQ(reported, 0) << row.name;
        if (row.closedAtOnce) {
            screen->unregisterAllBrowsers();
            EXPECT_EQ(reported, 1) << row.name;
        } else {
            ASSERT_TRUE(waitUntil([&] { return reported == 1; })) << row.name;
            // Reported as the request leaves, not once the page is there.
            EXPECT_FALSE(shownBefore) << row.name;
            EXPECT_TRUE(waitForRequest(pathOf(first))) << row.name;
        }
        EXPECT_FALSE(screen->awaitsFirstPageRequest()) << row.name;

        screen->reset();
        screen->openBrowser(page("second"));
        ASSERT_TRUE(waitForTitle(screen->browserCount() - 1, "second")) << row.name;
        EXPECT_EQ(reported, 1) << row.name;
        EXPECT_FALSE(screen->awaitsFirstPageRequest()) << row.name;
    }
}

TEST_F(WebScreenTabs, BrowserIsAvailable) {
    QString error = "stale";
    EXPECT_TRUE(screen->checkBrowserAvailable(error));
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(WebScreenTabs, LimitNeverBelowTwo) {
    struct Row {
        int maxTabs;
        int limit;
    } rows[] = {{0, 2}, {1, 2}, {5, 5}};
    for (const Row& row : rows) {
        screen->doInit(row.maxTabs, &card);
        EXPECT_EQ(screen->getMaxBrowserCount(), row.limit) << row.maxTabs;
    }
}

TEST_F(WebScreenTabs, CardCheckBlocksNavigationWhileASessionIsActive) {
    startOn(page("start"));
    screen->setUserData("u1", "s1", 1);
    card.answer = 0;
    const QString blocked = page("blocked");
    screen->navigateTo(blocked);
    screen->setStartPage(page("home"));
    screen->navigateHome();
    EXPECT_EQ(card.calls, 2);
    // The refused navigations never reach the server.
    const QString later = page("later");
    card.answer = 1;
    screen->navigateTo(later);
    ASSERT_TRUE(waitForTitle(0, "later"));
    EXPECT_TRUE(app().requestsTo(pathOf(blocked)).isEmpty());
    EXPECT_TRUE(app().requestsTo("/p/" + QString::number(pageCounter - 1)).isEmpty());

    // Without a session nothing is checked.
    screen->clearUserData();
    const int calls = card.calls;
    screen->navigateHome();
    ASSERT_TRUE(waitForTitle(0, "home"));
    EXPECT_EQ(card.calls, calls);
}

// The card check's box runs an event loop in which the card watch can end the session, and the
// window with the screen is deleted there. Home and navigate must not touch the screen after
// the check then (AddressSanitizer reports the use of the freed lock otherwise).
TEST_F(WebScreenTabs, ACardBoxThatEndsTheClientLeavesTheDeletedScreenAlone) {
    struct Row {
        const char* name;
        int answer;
        std::function<void(FDefaultWebScreen*)> navigate;
    };
    const QString target = page("target");
    const Row rows[] = {
        {"navigateTo, card refused", 0, [&](FDefaultWebScreen* s) { s->navigateTo(target); }},
        {"navigateTo, card accepted", 1, [&](FDefaultWebScreen* s) { s->navigateTo(target); }},
        {"navigateHome, card refused", 0, [](FDefaultWebScreen* s) { s->navigateHome(); }},
        {"navigateHome, card accepted", 1, [](FDefaultWebScreen* s) { s->navigateHome(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!screen)
            screen = std::make_unique<FDefaultWebScreen>(&stack, "fDefaultWebScreen");
        startOn(page("start"));
        screen->setUserData("u1", "s1", 1);
        card.answer = row.answer;
        QPointer<FDefaultWebScreen> watched(screen.get());
        card.during = [&] {
            // The box's loop: the session ends and the window is deleted inside it.
            QEventLoop box;
            QTimer::singleShot(0, [&] { screen.release()->deleteLater(); });
            QTimer::singleShot(50, &box, &QEventLoop::quit);
            box.exec();
        };
        row.navigate(screen.get());
        card.during = nullptr;
        EXPECT_TRUE(watched.isNull()) << "the box deleted the screen";
    }
    EXPECT_TRUE(app().requestsTo(pathOf(target)).isEmpty());
}

TEST_F(WebScreenTabs, WithNoTabLeftCommandsDoNothing) {
    startOn(page("start"));
    screen->closeBrowser();
    ASSERT_EQ(screen->browserCount(), 0);
    screen->navigateTo(page("nowhere"));
    screen->navigateBack();
    screen->navigateForward();
    screen->navigateStop();
    screen->navigateRefresh();
    screen->print();
    EXPECT_EQ(screen->currentLocation(1), 0);
    screen->closeBrowser();
    EXPECT_EQ(screen->browserCount(), 0);
    // Home reopens the start page.
    screen->navigateHome();
    EXPECT_EQ(screen->browserCount(), 1);
    ASSERT_TRUE(waitForTitle(0, "start"));
}

} // namespace

namespace {

class FolderOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(WebScreenTabs, FavouritesFromTheToolBarEvents) {
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    setFavouritesFolder(dir.path());
    startOn(page("start"));
    const QString shown = page("Kept page");
    screen->navigateTo(shown);
    ASSERT_TRUE(waitForTitle(0, "Kept page"));

    notifier.textAnswers << "Kept page";
    QCoreApplication::postEvent(screen.get(),
                                new TPXUserEvent(WebDeskEvent::favouriteAdd, QString()));
    const QString file = dir.filePath("Kept page.url");
    // The page is asked for its title and address first: a busy renderer answers late.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, 30000));
    QFile url(file);
    ASSERT_TRUE(url.open(QIODevice::ReadOnly));
    // The query never reaches the favourites.
    EXPECT_EQ(url.readAll(), "[InternetShortcut]\r\nURL=" +
                                 QUrl(shown).adjusted(QUrl::RemoveQuery).toEncoded() + "\r\n");

    // Organised in the window's favourites window, which lists the new one.
    auto* favourites = new FBookmarksIE(&stack, "fBookmarks", Qt::Dialog);
    QCoreApplication::postEvent(screen.get(),
                                new TPXUserEvent(WebDeskEvent::favouriteOrganise, QString()));
    ASSERT_TRUE(waitUntil([&] { return favourites->isVisible(); }));
    QStringList listed;
    for (QTreeWidgetItemIterator it(favourites->dirview); *it; ++it)
        listed << (*it)->text(0);
    EXPECT_TRUE(listed.contains("Kept page.url")) << listed.join(", ").toStdString();
    delete favourites;

    // Without one, the folder opens on the desktop.
    FolderOpener opener;
    QDesktopServices::setUrlHandler("file", &opener, "open");
    QCoreApplication::postEvent(screen.get(),
                                new TPXUserEvent(WebDeskEvent::favouriteOrganise, QString()));
    ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); }));
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(dir.path()));
    QSettings().remove("favourites/folder");
}

// A load that finishes, or fails, hides the progress bar; the next load shows it again.
TEST_F(WebScreenTabs, ProgressBarHidesWhenALoadEnds) {
    QMainWindow window;
    ProgressStatusBar* bar = ProgressStatusBar::create(window.statusBar());
    window.show();
    bar->showOwner(true);
    startOn(page("start"));
    const struct {
        const char* name;
        QString url;
        bool ok;
    } rows[] = {
        {"page loaded", page("loaded"), true},
        {"nobody listens", QStringLiteral("http://127.0.0.1:9/nothing"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bar->setProgress(50, 100);
        ASSERT_FALSE(bar->progressBar()->isHidden());
        std::vector<bool> ends;
        bool remade = false;
        const auto connection = QObject::connect(control(0), &QWebEngineView::loadFinished,
                                                 [&ends](bool ok) { ends.push_back(ok); });
        const auto overdue =
            QObject::connect(&static_cast<TBrowserPage*>(control(0)->page())->navigations(),
                             &TTabNavigations::screensLoadOverdue,
                             [&remade](const QUrl&, bool again) { remade = remade || !again; });
        screen->navigateTo(row.url);
        // As long as any page may take to come on a busy machine, and a load that the tab makes
        // again after its bound, whose stop ends the first one unfinished.
        EXPECT_TRUE(waitUntil([&] { return !ends.empty() && ends.back() == row.ok; },
                              2 * TTabNavigations::timings().commitBoundMs + 30000))
            << ends.size() << " ends, the tab " << (remade ? "made" : "did not make")
            << " its load again";
        QObject::disconnect(connection);
        QObject::disconnect(overdue);
        // Another end comes first only where the tab stopped a load to make it again.
        if (!ends.empty() && !remade) {
            EXPECT_EQ(ends.front(), row.ok);
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(bar->progressBar()->isHidden());
    }
}

TEST_F(WebScreenTabs, VersionLaunchArgumentAndBrowserSize) {
    std::string version;
    screen->getVersionText(version);
    EXPECT_EQ(version, "Veskor," WEBDESK_VERSION);

    screen->setLaunchArgument("arg \xe4");
    EXPECT_EQ(screen->launchArgument(), QStringLiteral("arg ä"));

    startOn(page("start"));
    stack.resize(1000, 760);
    QCoreApplication::processEvents();
    const QSize area = screen->tabWidget()->currentWidget()->size();
    QWidget other;
    other.resize(10, 10);
    screen->setBrowserSize(&other);
    EXPECT_EQ(other.size(), area);
    // A page of the tabs keeps the size the tab widget gives it.
    QWidget* tabPage = screen->tabWidget()->widget(0);
    screen->setBrowserSize(tabPage);
    EXPECT_EQ(tabPage->size(), area);
    screen->setBrowserSize(nullptr);
}

// A server on loopback that answers the requests it is told to and holds the others' connections
// open without a word, as a server that hangs does. It works while the test's wait runs (pump).
class SilentServer {
public:
    explicit SilentServer(std::function<bool(int)> answers) : answers(std::move(answers)) {}
    ~SilentServer() {
        for (const auto& [fd, head] : open)
            ::close(fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    QString url(const QString& path) const {
        return "http://127.0.0.1:" + QString::number(listener.port()) + path;
    }
    // The paths of the requests read so far, in order.
    const QStringList& requests() {
        pump();
        return paths;
    }
    void pump() {
        for (int fd; (fd = listener.accept(0)) >= 0;)
            open[fd];
        for (auto it = open.begin(); it != open.end();) {
            pollfd p{it->first, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            if (::poll(&p, 1, 0) > 0 && (n = ::read(it->first, buffer, sizeof buffer)) > 0)
                it->second.append(buffer, std::size_t(n));
            const std::size_t end = it->second.find("\r\n\r\n");
            if (end == std::string::npos) {
                ++it;
                continue;
            }
            const QString path = QString::fromStdString(it->second).section(' ', 1, 1);
            const int number = int(paths.size());
            paths.append(path);
            it->second.erase(0, end + 4);
            if (!answers(number)) {
                ++it;
                continue;
            }
            const std::string body = "<html><head><title>" + QUrl(path).query().toStdString() +
                                     "</title></head><body><img src=/image></body></html>";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(it->first, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(it->first);
            it = open.erase(it);
        }
    }

private:
    nettest::Listener listener;
    std::function<bool(int)> answers;
    std::map<int, std::string> open; // connection, what it sent that is not yet read as a request
    QStringList paths;
};

// How long this thread has waited for a CPU while it could have run, in ms.
qint64 cpuWaitMs() {
    QFile stats("/proc/thread-self/schedstat");
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(stats.readAll()).section(' ', 1, 1).toLongLong() / 1000000;
}

// The tab's own load whose document has not committed within the bound is stopped and made again
// once; when that one has not committed either, the tab says so. A load that commits in time is
// not made again, also while its image never comes, nor is one that the user stopped.
TEST_F(WebScreenLoads, AnOwnLoadThatDoesNotCommitIsMadeAgainOnce) {
    struct Row {
        const char* name;
        // Whether the server answers its request number n (from 0); the image never.
        std::function<bool(int)> answers;
        bool stopped;
        // The requests for the page, and the tab's label at the end (empty: the page before's).
        int requests;
        QString label;
        // Whether the page before opens it in a window of its own, the tab's first load.
        bool opened = false;
    } rows[] = {
        {"answered at once", [](int n) { return n == 0; }, false, 1, "shown"},
        {"the first request never answered", [](int n) { return n == 1; }, false, 2, "shown"},
        {"never answered", [](int) { return false; }, false, 2, "Keine Antwort von 127.0.0.1"},
        {"never answered, stopped by the user", [](int) { return false; }, true, 1, ""},
        {"a window the page opened, answered at once", [](int n) { return n == 0; }, false, 1,
         "shown", true},
        {"a window the page opened, the first request never answered", [](int n) { return n == 1; },
         false, 2, "shown", true},
        {"a window the page opened, never answered", [](int) { return false; }, false, 2,
         "Keine Antwort von 127.0.0.1", true},
    };
    startOn(page("start"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString before = "before" + QString::number(++pageCounter);
        screen->navigateTo(page(before));
        ASSERT_TRUE(waitForTitle(0, before));
        SilentServer server(row.answers);
        const QString path = "/p/" + QString::number(++pageCounter);
        const int tab = row.opened ? 1 : 0;
        if (row.opened)
            control(0)->page()->runJavaScript("window.open('" + server.url(path + "?shown") + "')");
        else
            screen->navigateTo(server.url(path + "?shown"));
        ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }, 20000));
        ASSERT_EQ(screen->browserCount(), tab + 1);
        if (row.stopped)
            screen->navigateStop();
        // A bound after the last request the row expects, and some, counted as the tab counts
        // its bound (the time this thread waited for a CPU does not count): long enough for one
        // more request, had the tab made one.
        const qint64 waitedBefore = cpuWaitMs();
        QElapsedTimer passed;
        passed.start();
        waitUntil(
            [&] {
                server.pump();
                return passed.elapsed() - (cpuWaitMs() - waitedBefore) >
                       row.requests * TTabNavigations::timings().commitBoundMs + 3000;
            },
            120000);
        EXPECT_EQ(server.requests().filter(QRegularExpression("^" + path + "\\?")).size(),
                  row.requests)
            << server.requests().join(' ').toStdString();
        EXPECT_EQ(tabText(tab), row.label.isEmpty() ? before : row.label);
        screen->navigateStop();
        if (row.opened)
            screen->closeBrowser();
    }
}

} // namespace

#include "test_webscreen.moc"
