/*
 * Runs a tabbed web view in which each tab is an engine control inside a page of the tab widget.
 * The records in `tabs` stand in the same order as the pages, and a control's signal is mapped
 * back to its tab by the sender. User commands act on the current tab. Tool-bar changes gather in
 * menueMode and an event tells the parent to collect them with getBrowserMenueMode(). The
 * credential gate holds the session, tickets and trusted addresses: a tab is registered with it
 * before its first load and removed when it closes. doInit() opens the first tab.
 */
#include "fdefaultwebscreen.h"

#include "acardcheck.h"
#include "anotifier.h"
#include "fbookmarksie.h"
#include "progressstatusbar.h"
#include "pxtoolbox.h"
#include "tbrowsercontrol.h"
#include "tbrowserpage.h"
#include "tcredentialgate.h"
#include "tcredentialinterceptor.h"
#include "tdocumentholds.h"
#include "tfavourites.h"
#include "tformbridge.h"
#include "tframescheme.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QMutexLocker>
#include <QPrinter>
#include <QTabWidget>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>

#include <algorithm>
#include <utility>

namespace {

// The longest tab label in characters, the dots of a shortened one included.
const int kTitleLimit = 40;

} // namespace

// Builds the tab widget with one empty page and no browser; openTab() later puts the first control
// into that page. The two currentChanged slots run in the order of their connection, the tool-bar
// flags before the location. The gate has to exist before a tab is opened, because openTab() hands
// it to the interceptor and the form bridge and registers the page with it.
FDefaultWebScreen::FDefaultWebScreen(QWidget* parent, const char* name) : QWidget(parent) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FDefaultWebScreen"));
    QFont f = font();
    f.setPointSize(10);
    setFont(f);

    FDefaultWebScreenLayout = new QGridLayout(this);
    FDefaultWebScreenLayout->setObjectName("FDefaultWebScreenLayout");
    FDefaultWebScreenLayout->setContentsMargins(0, 0, 0, 0);
    FDefaultWebScreenLayout->setSpacing(0);
    TabWidget_Browser = new QTabWidget(this);
    TabWidget_Browser->setObjectName("TabWidget_Browser");
    tab = new QWidget(TabWidget_Browser);
    tab->setObjectName("tab");
    auto* firstLayout = new QGridLayout(tab);
    firstLayout->setContentsMargins(0, 0, 0, 0);
    TabWidget_Browser->addTab(tab, QString());
    FDefaultWebScreenLayout->addWidget(TabWidget_Browser, 0, 0);
    languageChange();
    resize(minimumSizeHint().expandedTo(QSize(821, 614)));

    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, this,
            &FDefaultWebScreen::preventDownloadSlot);
    // The engine looks a scheme's handler up when a navigation starts: it is there before any.
    TFrameScheme::instance();

    connect(TabWidget_Browser, &QTabWidget::currentChanged, this,
            &FDefaultWebScreen::TabWidget_Browser_currentChanged);
    connect(TabWidget_Browser, &QTabWidget::currentChanged, this,
            &FDefaultWebScreen::tabWidgetChangedSlot);
    // The screen filters its own events: eventFilter() picks the favourites commands out of what
    // is sent or posted to this object.
    installEventFilter(this);
    versionText = QStringLiteral("Veskor,") + QStringLiteral(WEBDESK_VERSION);

    gate = new TCredentialGate(this);
    connect(gate, &TCredentialGate::signingRequested, this,
            &FDefaultWebScreen::queueSigningRequest);
    connect(gate, &TCredentialGate::formTooLarge, this, &FDefaultWebScreen::formTooLarge);
    connect(gate, &TCredentialGate::ticketHostsChanged, this,
            &FDefaultWebScreen::ticketHostsChanged);
}

// The order matters. Closing the tabs takes their pages off the gate, which is a child of this
// screen and goes later, with the base class. The closed controls have no parent and wait for
// deleteLater(), so they are deleted here by hand while the gate they work with still exists; a
// control already deleted is a null entry. The printer goes last, after the controls that may
// still print to it.
FDefaultWebScreen::~FDefaultWebScreen() {
    removeEventFilter(this);
    unregisterAllBrowsers();
    for (auto& control : retired)
        delete control.data();
    retired.clear();
    printer.reset();
}

void FDefaultWebScreen::languageChange() {
    setWindowTitle(tr("Default Web Screen"));
    TabWidget_Browser->setTabText(TabWidget_Browser->indexOf(tab), tr("Haldenfeld"));
}

// Closes what is open and loads the start page, so setStartPage() has to come before this call.
// The limit can be set after reset(), because the first tab is not subject to it. The card check
// is set last; opening the first tab does not ask for it.
void FDefaultWebScreen::doInit(int maxTabs, ACardCheck* check) {
    reset();
    storedTabSize = TabWidget_Browser->size();
    setMaxBrowserCount(maxTabs);
    cardCheck = check;
}

// --- tabs ------------------------------------------------------------------------------------

void FDefaultWebScreen::registerNewBrowser(QString url) {
    // The lambda may hold url by reference because openTab() calls it before returning.
    openTab([&url](TBrowserControl* control) { control->navigate(url); });
}

// Makes a tab, wires it to the gate and to this screen's slots, and then lets `begin` start its
// load: navigate() for an address, or the engine's own request for a new window. At the limit it
// shows a box and returns without calling `begin`, so a caller cannot take the call as proof that
// a tab exists.
void FDefaultWebScreen::openTab(const std::function<void(TBrowserControl*)>& begin) {
    increaseBrowserCounter();
    if (atTabLimit()) {
        ANotifier::information(this, tr("Fehler: "),
                               tr("Es wurde versucht ein neues Browser-Tab zu öffnen.\nDie "
                                  "maximale Anzahl an gleichzeitig geöffneten Tabs ist erreicht."));
        return;
    }

    const int n = static_cast<int>(tabs.size());
    // The page made current below has no control yet: its location is reported once the
    // control has loaded.
    suspendTabChanged = true;
    QWidget* page;
    // unregisterBrowser() leaves the last page in the tab widget, so with no tabs there is still
    // an empty page at index 0 to fill. A further page is labelled by its number, "Tab2" for the
    // second, until its title arrives.
    if (n > 0) {
        const int c = TabWidget_Browser->count();
        page = new QWidget(TabWidget_Browser);
        auto* pageLayout = new QGridLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        TabWidget_Browser->addTab(page, QStringLiteral("Tab") + QString::number(c + 1));
        // This emits currentChanged while `tabs` has no record for the page yet. The tool-bar slot
        // then finds the index out of range and switches back and forward off; the location slot
        // is held off by suspendTabChanged.
        TabWidget_Browser->setCurrentIndex(c);
    } else {
        page = TabWidget_Browser->widget(0);
    }
    // Each tab has its own interceptor and form bridge, so that both know the tab they serve.
    auto* interceptor = new TCredentialInterceptor(gate);
    auto* channel = new QWebChannel;
    auto* formBridge = new TFormBridge(gate);
    channel->registerObject(QStringLiteral("webdeskForms"), formBridge);
    auto* holds = new TDocumentHolds;
    // Given before the control loads anything, so that the first document starts with the current
    // hosts. Later changes come through ticketHostsChanged().
    holds->setTicketHosts(gate->credentials().ticketHostForms());
    channel->registerObject(QStringLiteral("webdeskHolds"), holds);
    auto* control = new TBrowserControl(interceptor, channel, page);
    auto* browserPage = static_cast<TBrowserPage*>(control->page());
    // The control is built with its interceptor, so the interceptor can learn its page only
    // afterwards.
    interceptor->setPage(browserPage);
    control->setDocumentHolds(holds);
    // What the tab's requests carry, its holds and its redirects are the gate's.
    gate->addPage(browserPage, holds);
    browserPage->setFormScript(gate->credentials().ticketHostForms());
    formBridge->setControl(control);
    // After the page among the control's children, so that they go after it.
    interceptor->setParent(control);
    channel->setParent(control);
    formBridge->setParent(control);
    holds->setParent(control);
    // Ignored sizes let page and control fill the room they are given without their size hints
    // pushing the window larger.
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    control->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The cast holds for both kinds of page: the constructor gave the first one a grid layout, and
    // the branch above gives one to each further page.
    static_cast<QGridLayout*>(page->layout())->addWidget(control, 0, 0);

    // The engine's navigation goes on in the new tab as the page made it, and the page's handle
    // of the window is the tab's; a window not opened before this returns is refused.
    connect(control, &TBrowserControl::newWindow, this,
            [this](QWebEngineNewWindowRequest& request) {
                openWindow([&request](TBrowserControl* opened) { opened->openWindow(request); });
            });
    connect(control, &TBrowserControl::commandStateChange, this,
            &FDefaultWebScreen::commandStateChangedSlot);
    connect(control, &TBrowserControl::titleChange, this, &FDefaultWebScreen::setTabLabelSlot);
    connect(control, &TBrowserControl::progressChange, this, &FDefaultWebScreen::setProgress);
    connect(control, &TBrowserControl::statusTextChange, this, &FDefaultWebScreen::Pmessage);
    connect(control, &TBrowserControl::windowClosing, this,
            &FDefaultWebScreen::browserWindowClosingSlot);
    connect(control, &TBrowserControl::navigateComplete, this,
            &FDefaultWebScreen::navigateComplete2Slot);
    // Passes once in the life of the screen, for its first tab, as neither wait goes back to
    // noTab. The request's wait ends with the main frame's request or, if none was seen, with the
    // end of the load. For navigateComplete the request's slot is connected before the load's, so
    // firstPageRequested goes out before firstPageLoaded.
    if (firstPageRequest == FirstPageWait::noTab) {
        firstPageRequest = FirstPageWait::awaited;
        connect(interceptor, &TCredentialInterceptor::mainFrameRequest, this,
                &FDefaultWebScreen::firstPageRequestGone);
        connect(control, &TBrowserControl::navigateComplete, this,
                &FDefaultWebScreen::firstPageRequestGone);
        firstPageLoad = FirstPageWait::awaited;
        connect(control, &TBrowserControl::navigateComplete, this,
                &FDefaultWebScreen::firstPageLoadEnded);
    }

    // Recorded before the load starts, because the slots find the tab by looking for the sender in
    // `tabs`: a title or command state from a control not listed there is dropped.
    tabs.push_back(BrowserTab{page, control, false, false, QString()});
    // The load goes first: the main window's handling of the menu mode below runs the pending
    // events, and the page is on its way meanwhile.
    begin(control);
    BrowserMenueMode mode;
    // Closing is offered from the second tab on; unregisterBrowser() takes it back when one tab is
    // left.
    if (tabs.size() > 1)
        mode["close"] = true;
    if (tabs.size() == 1 && ProgressStatusBar::instance())
        ProgressStatusBar::instance()->showOwner(true);
    mode["back"] = false;
    mode["forward"] = false;
    setBrowserMenueMode(mode);

    control->show();
    suspendTabChanged = false;
}

// Runs on several signals and on the closing of a tab, yet emits once at most: the state leaves
// `awaited` before the signal goes out, so a slot that leads back here finds nothing to do.
void FDefaultWebScreen::firstPageRequestGone() {
    if (firstPageRequest != FirstPageWait::awaited)
        return;
    firstPageRequest = FirstPageWait::gone;
    emit firstPageRequested();
}

void FDefaultWebScreen::firstPageLoadEnded() {
    if (firstPageLoad != FirstPageWait::awaited)
        return;
    firstPageLoad = FirstPageWait::gone;
    emit firstPageLoaded();
}

// Takes one tab out in steps: end the first-page waits, take the page off the gate, detach the
// control, erase the record, then remove the page from the tab widget. An index out of range does
// nothing. The last tab may be closed too; its control goes and its page stays.
void FDefaultWebScreen::unregisterBrowser(int tabIndex) {
    int m;
    QWidget* page;
    {
        if (tabIndex < 0 || tabIndex >= static_cast<int>(tabs.size()))
            return;
        BrowserTab gone = tabs[tabIndex];
        // A tab closed before the first page's request went, or its load ended, ends the wait
        // for it.
        firstPageRequestGone();
        firstPageLoadEnded();
        // What its navigations and frames held never goes; what was taken for them is given
        // back now.
        gate->removePage(static_cast<TBrowserPage*>(gone.control->page()));
        page = gone.page;
        if (tabs.size() > 1)
            page->hide();
        // The control may be the sender of the signal being handled: it goes later.
        gone.control->disconnect(this);
        gone.control->hide();
        // Without a parent the control outlives its page, which is deleted on its own below.
        // deleteLater() ends it once the event loop runs again, and `retired` lets the destructor
        // end it sooner; entries of controls that have gone are dropped on the way.
        gone.control->setParent(nullptr);
        gone.control->deleteLater();
        retired.removeAll(nullptr);
        retired.append(gone.control);
        tabs.erase(tabs.begin() + tabIndex);
        m = static_cast<int>(tabs.size());
    }
    // With no tab left, the page stays for openTab() to fill again. The record is erased before
    // removeTab(), which can emit currentChanged: its slots use the page index on `tabs`, so both
    // must already have the same length and order.
    if (m >= 1) {
        TabWidget_Browser->removeTab(TabWidget_Browser->indexOf(page));
        if (page == tab)
            tab = nullptr;
        page->deleteLater();
    }
    if (m == 1)
        setBrowserMenueMode({{"close", false}});
}

// Closes from the back, so the page left in the tab widget is the one at index 0. The loop ends
// because each call erases one record.
void FDefaultWebScreen::unregisterAllBrowsers() {
    while (int n = browserCount())
        unregisterBrowser(n - 1);
}

// The return value tells whether the control has a tab. On 0 the index is set to 0 as well, which
// is also the first tab's index, so callers must test the result before using it.
int FDefaultWebScreen::getBrowserListIndex(int& index, const QObject* control) {
    const int found = tabOf(control);
    index = std::max(found, 0);
    return found >= 0 ? 1 : 0;
}

int FDefaultWebScreen::tabOf(const QObject* control) const {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].control == control)
            return static_cast<int>(i);
    return -1;
}

// With no tabs the limit never holds, so a first tab can be opened whatever the maximum is. With a
// maximum of 2 the second tab still opens and the third is refused.
bool FDefaultWebScreen::atTabLimit() {
    const int n = static_cast<int>(tabs.size());
    return n > 0 && getMaxBrowserCount() <= n;
}

// Gives -1 when the current page has no record: while openTab() is still building it, or when the
// last tab was closed and its empty page remained. Callers test for that before they index `tabs`.
int FDefaultWebScreen::currentTab() {
    const int index = TabWidget_Browser->currentIndex();
    return index >= 0 && index < static_cast<int>(tabs.size()) ? index : -1;
}

int FDefaultWebScreen::browserCount() {
    return static_cast<int>(tabs.size());
}

TBrowserControl* FDefaultWebScreen::browserControl(int tabIndex) {
    if (tabIndex < 0 || tabIndex >= static_cast<int>(tabs.size()))
        return nullptr;
    return tabs[tabIndex].control;
}

void FDefaultWebScreen::increaseBrowserCounter() {
    ++browserCounter;
}

int FDefaultWebScreen::getBrowserCounter() {
    return browserCounter;
}

int FDefaultWebScreen::getMaxBrowserCount() {
    return maxBrowserCount;
}

// The limit is at least two: a count of 1 or less is stored as 2.
void FDefaultWebScreen::setMaxBrowserCount(int count) {
    maxBrowserCount = std::max(count, 2);
}

// --- control events --------------------------------------------------------------------------

void FDefaultWebScreen::setTabLabelSlot(const QString& title) {
    const int index = tabOf(sender());
    if (index < 0)
        return;
    // The full title is kept for currentLocation(), which passes it on for a favourite; just the
    // label is cut.
    tabs[index].title = title;
    QString label = title;
    // A title of 41 characters keeps its first 37 and gets three dots, 40 in all; one of 40 stays
    // as it is.
    if (label.size() > kTitleLimit)
        label = label.left(kTitleLimit - 3) + "...";
    TabWidget_Browser->setTabText(TabWidget_Browser->indexOf(tabs[index].page), label);
}

void FDefaultWebScreen::setProgress(int progress, int progressMax) {
    if (ProgressStatusBar::instance())
        ProgressStatusBar::instance()->setProgress(progress, progressMax);
}

void FDefaultWebScreen::Pmessage(const QString& text) {
    if (ProgressStatusBar::instance())
        ProgressStatusBar::instance()->message(qstringToString(text));
}

void FDefaultWebScreen::commandStateChangedSlot(int command, bool enable) {
    BrowserMenueMode mode;
    {
        const int index = tabOf(sender());
        if (index < 0)
            return;
        bool& flag =
            command == TBrowserControl::commandForward ? tabs[index].forward : tabs[index].back;
        // The reference above falls to `back` for other commands as well, so they have to leave
        // here before the flag is written.
        if (command != TBrowserControl::commandForward && command != TBrowserControl::commandBack)
            return;
        if (flag == enable)
            return;
        flag = enable;
        // The tool bar shows the current tab; another tab's state is kept for when it becomes
        // current.
        if (index != TabWidget_Browser->currentIndex())
            return;
        mode[command == TBrowserControl::commandForward ? "forward" : "back"] = enable;
    }
    setBrowserMenueMode(mode);
}

// An index of -1, or a page whose control is not recorded yet, switches both buttons off.
// Otherwise the flags kept by commandStateChangedSlot() while the tab was in the background are
// shown now.
void FDefaultWebScreen::TabWidget_Browser_currentChanged(int index) {
    BrowserMenueMode mode;
    const bool known = index >= 0 && index < static_cast<int>(tabs.size());
    mode["forward"] = known && tabs[index].forward;
    mode["back"] = known && tabs[index].back;
    setBrowserMenueMode(mode);
}

void FDefaultWebScreen::tabWidgetChangedSlot(int) {
    if (suspendTabChanged)
        return;
    const int index = currentTab();
    if (index >= 0)
        navigationInfoChanged(index);
}

// Tells the parent the address without its query and with percent codes decoded: a path of
// /a%20b?id=7 is reported as /a b. A local file is reported as an empty text.
void FDefaultWebScreen::navigationInfoChanged(int index) {
    if (index < 0 || index >= static_cast<int>(tabs.size()))
        return;
    const QUrl url = tabs[index].control->url();
    QString location;
    if (!url.isLocalFile())
        location = QUrl::fromPercentEncoding(url.adjusted(QUrl::RemoveQuery).toEncoded());
    postToParent(WebDeskEvent::browserLocationChanged, location);
}

void FDefaultWebScreen::navigateComplete2Slot(bool) {
    const QObject* control = sender();
    ACardCheck* check = cardCheck;
    const bool active = !gate->credentials().sessionid().isEmpty();
    if (active && check && !check->checkCardSerialNumber())
        return;
    int index;
    // A tab that finishes loading in the background reports nothing here; tabWidgetChangedSlot()
    // reports its address when it becomes current.
    if (getBrowserListIndex(index, control) && index == currentTab())
        navigationInfoChanged(index);
}

void FDefaultWebScreen::browserNewWindowSlot(const QUrl& url) {
    if (!url.isEmpty() && url.toString() != QLatin1String("about:blank"))
        openWindow([&url](TBrowserControl* control) { control->navigate(url.toString()); });
}

void FDefaultWebScreen::openWindow(const std::function<void(TBrowserControl*)>& begin) {
    if (!atTabLimit()) {
        openTab(begin);
        return;
    }
    // A page asks for windows as often as its script likes, with nobody asking, and the box is
    // modal: at the limit it says so once, and for a while after it closed the page's requests
    // are dropped without a word, so that the user gets to go back, elsewhere or log off.
    if (limitBoxUp || !limitQuiet.hasExpired())
        return;
    limitBoxUp = true;
    // The call below shows the limit box, and the screen may be deleted while that waits. The
    // guard is a local, so it can still be read then, and no member is touched after a deletion.
    // Otherwise the quiet time starts when the box has closed, not when it opened.
    const QPointer<FDefaultWebScreen> self(this);
    openTab(begin);
    if (!self)
        return;
    limitBoxUp = false;
    limitQuiet.setRemainingTime(timings.limitQuietMs);
}

void FDefaultWebScreen::browserWindowClosingSlot() {
    const int n = static_cast<int>(tabs.size());
    const int index = tabOf(sender());
    if (index < 0)
        ANotifier::information(this, tr("Information"),
                               tr("Bitte schließen Sie das Fenster über das Menü"));
    else if (n > 1 && index != 0)
        unregisterBrowser(index);
    else
        ANotifier::information(this, tr("Information"),
                               tr("Das letzte vorhandene Fenster kann nicht geschlossen werden."));
}

void FDefaultWebScreen::preventDownloadSlot(QWebEngineDownloadRequest* download) {
    // The profile is shared: other views' downloads are not this screen's to refuse.
    if (std::none_of(tabs.begin(), tabs.end(), [download](const BrowserTab& t) {
            return t.control->page() == download->page();
        }))
        return;
    download->cancel();
    ANotifier::information(
        this, tr("Information"),
        tr("Das Herunterladen von Dateien ist nicht möglich.\nDer Vorgang wird abgebrochen."));
}

// --- tool-bar state --------------------------------------------------------------------------

void FDefaultWebScreen::setBrowserMenueMode(BrowserMenueMode mode) {
    // Merges the given keys into what is still waiting to be collected and leaves the others
    // alone. The locker lets go after each key, so it does not hold the mutex when the event below
    // goes out and the receiver can call getBrowserMenueMode(), which locks it too.
    for (const auto& [key, enabled] : mode) {
        QMutexLocker locker(&mutex);
        menueMode[key] = enabled;
    }
    // The window takes the new state before this call returns. Only this event: this runs
    // inside the engine's callbacks, where the events queued for the window (a PIN page's OK
    // and its logon among them) must not run.
    if (parent()) {
        TPXUserEvent changed(WebDeskEvent::browserMenuModeChanged, QString());
        QCoreApplication::sendEvent(parent(), &changed);
    }
}

// Hands over the changes gathered since the last call and clears them. A button missing from the
// map has not changed, and a second call straight after the first gives an empty map.
void FDefaultWebScreen::getBrowserMenueMode(BrowserMenueMode& mode) {
    QMutexLocker locker(&mutex);
    mode = menueMode;
    menueMode.clear();
}

// Sets the navigation buttons as a group. "close" is left out because it follows the number of
// tabs, and the back and forward flags kept per tab stay as they are.
void FDefaultWebScreen::setMenueEnabled(bool enabled) {
    setBrowserMenueMode({{"forward", enabled},
                         {"back", enabled},
                         {"home", enabled},
                         {"refresh", enabled},
                         {"stop", enabled}});
}

void FDefaultWebScreen::postToParent(int code, const QString& text) {
    if (parent())
        QCoreApplication::postEvent(parent(), new TPXUserEvent(code, text));
}

// --- navigation ------------------------------------------------------------------------------

bool FDefaultWebScreen::checkBrowserAvailable(QString& errorText) {
    errorText.clear();
    // The engine's helper process renders every page; without it no tab can show anything.
    QString process = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    // The variable names the helper program itself, not its folder, and wins over Qt's own install
    // path when it is set.
    if (process.isEmpty())
        process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                  QStringLiteral("/QtWebEngineProcess");
    if (QFileInfo(process).isExecutable())
        return true;
    errorText = tr("Internet Explorer (Version 5.5 oder höher) nicht verfügbar\nDiese Software ist "
                   "zwingende Voraussetzung für den Programmbetrieb");
    return false;
}

// Without a session or without a card check there is nothing to compare, and navigation is
// allowed. After false the screen may no longer exist, so a caller must return at once without
// touching a member.
bool FDefaultWebScreen::cardAllowsNavigation() {
    if (gate->credentials().sessionid().isEmpty() || !cardCheck)
        return true;
    ACardCheck* check = cardCheck;
    // The check's box runs an event loop in which the card watch may end the session and delete
    // this screen: no lock is held across it, and a deleted screen navigates nowhere.
    const QPointer<FDefaultWebScreen> self(this);
    const bool allowed = check->checkCardSerialNumber() != 0;
    return allowed && self;
}

// The empty page left by closing the tabs takes the new control, so the tab widget keeps at least
// one page throughout.
void FDefaultWebScreen::reset() {
    unregisterAllBrowsers();
    registerNewBrowser(getStartPage());
}

void FDefaultWebScreen::navigateTo(QString url) {
    if (!cardAllowsNavigation())
        return;
    // Looked up after the card check, not before: tabs can close or change while its box waits,
    // and an older index could then point to another tab or past the end.
    const int index = currentTab();
    if (index >= 0)
        tabs[index].control->navigate(url);
}

void FDefaultWebScreen::openBrowser(QString url) {
    if (getBrowserCounter() < getMaxBrowserCount())
        registerNewBrowser(url);
    else
        navigateTo(url);
}

void FDefaultWebScreen::navigateHome() {
    const QString home = getStartPage();
    if (!cardAllowsNavigation())
        return;
    const int index = currentTab();
    if (index >= 0) {
        tabs[index].control->navigate(home);
        return;
    }
    // Reached when the last tab was closed and its empty page remained; the start page then gets a
    // new control in it.
    registerNewBrowser(home);
}

void FDefaultWebScreen::navigateStop() {
    if (int index = currentTab(); index >= 0)
        tabs[index].control->stopLoading();
}

void FDefaultWebScreen::navigateBack() {
    if (int index = currentTab(); index >= 0)
        tabs[index].control->goBack();
}

void FDefaultWebScreen::navigateForward() {
    if (int index = currentTab(); index >= 0)
        tabs[index].control->goForward();
}

void FDefaultWebScreen::navigateRefresh() {
    if (int index = currentTab(); index >= 0)
        tabs[index].control->refresh();
}

// The caller owns the printer; print() puts it into the `printer` member.
QPrinter* FDefaultWebScreen::createPrinter() {
    return new QPrinter(QPrinter::HighResolution);
}

void FDefaultWebScreen::print() {
    const int index = currentTab();
    // One print job at a time: the engine refuses a second while the first runs. A job whose
    // tab has gone since never reports its end.
    if (index < 0 || (printer && printingControl))
        return;
    // The engine prints asynchronously and needs the printer until printFinished, so a member
    // holds it and the slot below frees it. A printer left by a job whose tab has closed is
    // replaced here.
    printer.reset(createPrinter());
    printingControl = tabs[index].control;
    connect(
        printingControl, &QWebEngineView::printFinished, this, [this] { printer.reset(); },
        Qt::SingleShotConnection);
    printingControl->print(printer.get());
}

void FDefaultWebScreen::closeBrowser() {
    const int index = currentTab();
    if (index >= 0)
        unregisterBrowser(index);
}

// Mode 1 adds the current tab's address to the favourites and returns that call's result; mode 2
// opens the favourites and returns 1. Other modes, and a screen without a current tab, give 0.
// eventFilter() takes 0 as not handled.
int FDefaultWebScreen::currentLocation(int mode) {
    QString title;
    QUrl url;
    {
        const int index = currentTab();
        if (index < 0)
            return 0;
        title = tabs[index].title;
        // A page that has not reported a title yet goes by the control's own name for its
        // location.
        if (title.isEmpty())
            title = tabs[index].control->locationName();
        url = tabs[index].control->url();
    }
    // Only a title that is itself an address is cleaned like one.
    QUrl titleUrl(title, QUrl::StrictMode);
    // Scheme and host are both required because plain titles can parse as addresses too:
    // "Mail:inbox" has a scheme but no host and stays as it is. A title that passes loses its
    // query and its percent codes.
    if (titleUrl.isValid() && !titleUrl.scheme().isEmpty() && !titleUrl.host().isEmpty())
        title = QUrl::fromPercentEncoding(titleUrl.adjusted(QUrl::RemoveQuery).toEncoded());
    const QString address = url.adjusted(QUrl::RemoveQuery).toString();
    if (mode == 1)
        return TFavourites::addFavourite(this, address, title);
    if (mode == 2) {
        // The window's own favourites window where it has one, else the folder itself.
        if (auto* favourites = window()->findChild<FBookmarksIE*>()) {
            favourites->reload();
            favourites->show();
            favourites->raise();
            favourites->activateWindow();
        } else {
            TFavourites::organiseFavourites();
        }
        return 1;
    }
    return 0;
}

void FDefaultWebScreen::storeTabWidgetSize() {
    storedTabSize = TabWidget_Browser->size();
}

void FDefaultWebScreen::restoreTabWidgetSize() {
    // A size that was never stored is invalid, and the tab widget then keeps the one it has.
    if (storedTabSize.isValid())
        TabWidget_Browser->resize(storedTabSize);
}

// --- values ----------------------------------------------------------------------------------

QString FDefaultWebScreen::getStartPage() {
    QMutexLocker locker(&mutex);
    return startPage;
}

void FDefaultWebScreen::setStartPage(QString url) {
    QMutexLocker locker(&mutex);
    startPage = url;
}

// The gate keeps the user and session; a session id that is not empty is what turns the card check
// on for navigation. loginMode stays here and is read by signingRequest(), which goes on for the
// value 1 alone.
void FDefaultWebScreen::setUserData(QString userid, QString sessionid, int newLoginMode) {
    gate->setUser(userid, sessionid);
    loginMode = newLoginMode;
}

void FDefaultWebScreen::clearUserData() {
    gate->clearUser();
}

void FDefaultWebScreen::setServerInfo(QString host, int port, int mode) {
    gate->setServer(host, port, mode);
}

void FDefaultWebScreen::setRequestText(std::string text) {
    requestText = stringToQString(text);
}

void FDefaultWebScreen::getRequestText(std::string& text) {
    text = qstringToString(requestText);
}

// Gives the id that signingRequest() stored before it told the parent. With none stored it returns
// 0 and leaves the caller's text untouched.
int FDefaultWebScreen::getGuiRequestId(std::string& id) {
    if (guiRequestId.empty())
        return 0;
    id = guiRequestId;
    return 1;
}

// The open tabs are not updated from here: the gate's ticketHostsChanged signal leads to the slot
// below.
void FDefaultWebScreen::setTicketHosts(const QStringList& hosts) {
    gate->setTicketHosts(hosts);
}

void FDefaultWebScreen::ticketHostsChanged() {
    // The tabs' documents hold their navigations to these hosts; a sub-frame's document has
    // those of when it began.
    for (const BrowserTab& t : tabs) {
        // Found by type among the control's children, where openTab() put it. A holds object with
        // another parent would be missed here and keep its old hosts.
        if (auto* holds = t.control->findChild<TDocumentHolds*>())
            holds->setTicketHosts(gate->credentials().ticketHostForms());
        static_cast<TBrowserPage*>(t.control->page())
            ->setFormScript(gate->credentials().ticketHostForms());
    }
}

// Gives the caller the mutex that guards startPage and menueMode. Each call needs its unlock(), or
// other threads that use those values stay blocked.
void FDefaultWebScreen::lock() {
    mutex.lock();
}

void FDefaultWebScreen::unlock() {
    mutex.unlock();
}

// --- trusted applications --------------------------------------------------------------------

int FDefaultWebScreen::setTrustedApplications(const QDomNode& applications) {
    const int result = gate->setTrustedApplications(applications);
    // Runs whatever the result is, so the tabs' scripts follow the list the gate holds now. The
    // result goes to the caller unchanged.
    startAddressesChanged();
    return result;
}

void FDefaultWebScreen::clearTrustedApplications() {
    gate->clearTrustedApplications();
    startAddressesChanged();
}

void FDefaultWebScreen::startAddressesChanged() {
    // The tabs' scripts tell the forms that the screen may post by these.
    for (const BrowserTab& t : tabs)
        if (auto* bridge = t.control->findChild<TFormBridge*>())
            bridge->updateStartPrefixes();
}

void FDefaultWebScreen::getTrustedApplications(QMap<QString, QStringList>& start,
                                               QMap<QString, QStringList>& basis) {
    start = gate->credentials().trusted().startPaths();
    basis = gate->credentials().trusted().basisPaths();
}

void FDefaultWebScreen::formTooLarge() {
    // Never inside the channel's call: the box waits for the user.
    QPointer<FDefaultWebScreen> self = this;
    // Queued, so the box opens from the event loop after the gate's signal has returned. The
    // limits are byte counts and the shift by 20 turns them into megabytes: 8388608 bytes show as
    // 8.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                ANotifier::information(self, tr("Fehler: "),
                                       tr("Das Formular wurde nicht gesendet: Es ist zu groß "
                                          "(höchstens %1 MB Dateien und %2 MB Text).")
                                           .arg(TSessionCredentials::kLargestUpload >> 20)
                                           .arg(TSessionCredentials::kLargestText >> 20));
        },
        Qt::QueuedConnection);
}

void FDefaultWebScreen::queueSigningRequest() {
    // Never inside the engine's callback: the window may show boxes and start threads.
    QMetaObject::invokeMethod(this, &FDefaultWebScreen::signingRequest, Qt::QueuedConnection);
}

void FDefaultWebScreen::signingRequest() {
    if (loginMode == 1) {
        // The id is the signing session and the user joined by an underscore. It is stored before
        // the event is sent, because the parent handles that event within sendEvent() and can ask
        // for the id through getGuiRequestId() at that point.
        guiRequestId = qstringToString(gate->credentials().signingSessionid() + "_" +
                                       gate->credentials().userid());
        if (parent()) {
            TPXUserEvent event(WebDeskEvent::startGuiConnector, QString());
            QCoreApplication::sendEvent(parent(), &event);
        }
        return;
    }
    ANotifier::information(this, tr("Fehler: "),
                           tr("Signieren ist nur unter verwendung einer Chipkarte möglich"));
}

// Handles the two favourites commands addressed to the screen itself and passes other events on.
// The type is compared before the cast, so ordinary events skip it. A command that succeeded is
// consumed by returning true; one that gave 0 goes on to the normal event handling.
bool FDefaultWebScreen::eventFilter(QObject* watched, QEvent* event) {
    auto* userEvent =
        event->type() == TPXUserEvent::eventType ? dynamic_cast<TPXUserEvent*>(event) : nullptr;
    if (watched != this || !userEvent)
        return QWidget::eventFilter(watched, event);
    int code;
    {
        // The code is copied under the event's own mutex and the lock ends with the block, so it
        // is not held while the favourites are open.
        QMutexLocker locker(&userEvent->mutex);
        code = userEvent->code;
    }
    if (code == WebDeskEvent::favouriteAdd)
        return currentLocation(1) != 0;
    if (code == WebDeskEvent::favouriteOrganise)
        return currentLocation(2) != 0;
    return false;
}

// --- tickets ---------------------------------------------------------------------------------

int FDefaultWebScreen::createTicket(QString& ticket) {
    return gate->createTicket(ticket);
}

// The gate takes over the user and session texts. The result is 1 in each case and says nothing
// about the ticket.
int FDefaultWebScreen::registerticket(std::string user, std::string session, std::string ticket) {
    gate->registerTicket(std::move(user), std::move(session), ticket);
    return 1;
}

// --- version, launch argument, size ----------------------------------------------------------

void FDefaultWebScreen::getVersionText(std::string& text) {
    text = qstringToString(versionText);
}

void FDefaultWebScreen::setLaunchArgument(std::string argument) {
    launchArgumentText = stringToQString(argument);
}

void FDefaultWebScreen::setBrowserSize(QWidget* widget) {
    if (!widget)
        return;
    // The tab widget lays out its own pages; any other widget takes the size they have.
    if (TabWidget_Browser->indexOf(widget) >= 0)
        return;
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Without a current page the size of the whole tab widget is used.
    QWidget* area = TabWidget_Browser->currentWidget();
    widget->resize(area ? area->size() : TabWidget_Browser->size());
}

void FDefaultWebScreen::downloadBeginSlot() {}

void FDefaultWebScreen::downloadCompleteSlot() {}

void FDefaultWebScreen::showExceptionInfoSlot(int, const QString&, const QString&, const QString&) {
}
