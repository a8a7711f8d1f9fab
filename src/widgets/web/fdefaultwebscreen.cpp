#include "fdefaultwebscreen.h"

#include "acardcheck.h"
#include "anotifier.h"
#include "fbookmarksie.h"
#include "progressstatusbar.h"
#include "pxtoolbox.h"
#include "tbrowsercontrol.h"
#include "tbrowserpage.h"
#include "tcredentialinterceptor.h"
#include "tfavourites.h"
#include "tformbridge.h"
#include "tframedetours.h"
#include "tframescheme.h"
#include "tpageresend.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMutexLocker>
#include <QPrinter>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QUrlQuery>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

const int kTitleLimit = 40;

QString resourceText(const char* name) {
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The web channel's client and formbridge.js. The script runs in a world of its own, in every
// frame: the page's scripts reach neither its variables nor the session, which never enters the
// page. A post-form of the top document is held back once to ask whether its target is a start
// address; then it goes round again, so the page's own submit handlers run as usual, and only if
// none cancelled it is the final target and body handed to the screen, which posts it with the
// session fields itself. Forms the screen does not take go out as the page sends them. The script
// also holds each navigation that its document starts itself to a ticket host, in its navigate
// event before the engine begins it, asks the screen for its ticket (the top frame over the web
// channel, TPageResend; a sub-frame, which the channel does not reach, at an address of the
// client's own scheme that only this tab's script knows), and makes it again from what it
// carried then: the same address and kind of history entry, a link's referrer policy, a form's
// entry list, method and encoding. The top frame learns the ticket hosts from the screen (until
// it has, it asks for every navigation); a sub-frame has those of when its document began.
QString formScriptSource() {
    return resourceText(":/qtwebchannel/qwebchannel.js") + QLatin1Char('\n') +
           resourceText(":/webdesk/formbridge.js");
}

// Whether the page that a frame's request comes from is itself a trusted application's: a start
// or base address. The engine names the address the tab shows, which is already the next one
// while the window loads it, and the history names the document last committed, or the entry
// being gone back or forth to: both must be trusted. The document that asked for the frame must be
// on a trusted application's host too, so that a page that goes back to a trusted one has nothing
// to gain from the frames it opens meanwhile.
bool inTrustedPage(const TTrustedApplications& trusted, QWebEnginePage* page,
                   const QUrl& firstParty, const QUrl& initiator) {
    const auto entitled = [&](const QUrl& top) {
        const TTrustedApplications::Match found = trusted.match(top);
        return found.start || found.basis;
    };
    // A document without an origin of its own (sandboxed, data:, a sandboxed srcdoc) sends
    // its requests without one: they do not say who sent them, so they get nothing.
    return entitled(page->history()->currentItem().url()) && entitled(firstParty) &&
           trusted.listsOrigin(initiator);
}

} // namespace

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
    // The script is in the library's resources, which a static library registers by hand.
    Q_INIT_RESOURCE(formbridge);
    // The engine looks a scheme's handler up when a navigation starts: it is there before any.
    TFrameScheme::instance();
    formScript.setName(QStringLiteral("webdeskForms"));
    formScript.setSourceCode(formScriptSource());
    formScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    formScript.setWorldId(QWebEngineScript::ApplicationWorld);
    formScript.setRunsOnSubFrames(true);

    connect(TabWidget_Browser, &QTabWidget::currentChanged, this,
            &FDefaultWebScreen::TabWidget_Browser_currentChanged);
    connect(TabWidget_Browser, &QTabWidget::currentChanged, this,
            &FDefaultWebScreen::tabWidgetChangedSlot);
    installEventFilter(this);
    versionText = QStringLiteral("Veskor,") + QStringLiteral(WEBDESK_VERSION);

    tickets = std::make_unique<TTicketPool>();
    held = std::make_unique<THeldNavigations>();
    // From the pool's thread to this one's event loop.
    connect(tickets.get(), &TTicketPool::registered, held.get(),
            &THeldNavigations::registrationEnded);
    // The portal is not asked for a navigation that no longer goes.
    connect(held.get(), &THeldNavigations::dropped, this,
            [this](quint64 registration) { tickets->withdraw(registration); });
    tickets->start();
}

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

void FDefaultWebScreen::doInit(int maxTabs, ACardCheck* check) {
    reset();
    {
        QMutexLocker locker(&mutex);
        storedTabSize = TabWidget_Browser->size();
    }
    setMaxBrowserCount(maxTabs);
    QMutexLocker locker(&mutex);
    cardCheck = check;
}

// --- tabs ------------------------------------------------------------------------------------

void FDefaultWebScreen::registerNewBrowser(QString url) {
    increaseBrowserCounter();
    if (atTabLimit()) {
        ANotifier::information(this, tr("Fehler: "),
                               tr("Es wurde versucht ein neues Browser-Tab zu öffnen.\nDie "
                                  "maximale Anzahl an gleichzeitig geöffneten Tabs ist erreicht."));
        return;
    }

    QMutexLocker locker(&mutex);
    const int n = static_cast<int>(tabs.size());
    // The page made current below has no control yet: its location is reported once the
    // control has loaded.
    suspendTabChanged = true;
    QWidget* page;
    if (n > 0) {
        const int c = TabWidget_Browser->count();
        page = new QWidget(TabWidget_Browser);
        auto* pageLayout = new QGridLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        TabWidget_Browser->addTab(page, QStringLiteral("Tab") + QString::number(c + 1));
        TabWidget_Browser->setCurrentIndex(c);
    } else {
        page = TabWidget_Browser->widget(0);
    }
    // Each tab has its own interceptor and form bridge, so that both know the tab they serve.
    auto* interceptor = new TCredentialInterceptor(this);
    auto* channel = new QWebChannel;
    auto* formBridge = new TFormBridge(this);
    channel->registerObject(QStringLiteral("webdeskForms"), formBridge);
    auto* resend = new TPageResend;
    resend->setTicketHosts(credentials.ticketHostForms());
    channel->registerObject(QStringLiteral("webdeskResend"), resend);
    auto* control = new TBrowserControl(interceptor, channel, page);
    auto* browserPage = static_cast<TBrowserPage*>(control->page());
    // The tab's sub-frames ask for their navigations' tickets here.
    browserPage->setFrameAddress(TFrameScheme::instance()->serve(
        browserPage, [this, browserPage](QWebEngineUrlRequestJob* job) {
            holdFrameNavigation(browserPage, job);
        }));
    browserPage->scripts().insert(formScriptOf(browserPage));
    interceptor->setPage(browserPage);
    browserPage->setResend(resend);
    connect(resend, &TPageResend::holdAsked, this,
            [this, control, resend](int id, const QString& url, bool post, int& record) {
                record = holdPageNavigation(control, resend, id, QUrl(url), post);
            });
    formBridge->setControl(control);
    // After the page among the control's children, so that they go after it.
    interceptor->setParent(control);
    channel->setParent(control);
    formBridge->setParent(control);
    resend->setParent(control);
    connect(browserPage, &TBrowserPage::beforeRedirect, this,
            &FDefaultWebScreen::beforeRedirectSlot);
    connect(browserPage, &TBrowserPage::beforeMainFrameNavigation, this,
            &FDefaultWebScreen::beforeMainFrameNavigationSlot);
    // Ready again for a later request: the portal has it.
    connect(&browserPage->records(), &TNavigationRecords::ticketLeft, tickets.get(),
            &TTicketPool::unused, Qt::DirectConnection);
    connect(&browserPage->detours(), &TFrameDetours::ticketLeft, tickets.get(),
            &TTicketPool::unused, Qt::DirectConnection);
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    control->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    static_cast<QGridLayout*>(page->layout())->addWidget(control, 0, 0);

    connect(control, &TBrowserControl::newWindow, this, &FDefaultWebScreen::browserNewWindowSlot);
    connect(control, &TBrowserControl::commandStateChange, this,
            &FDefaultWebScreen::commandStateChangedSlot);
    connect(control, &TBrowserControl::titleChange, this, &FDefaultWebScreen::setTabLabelSlot);
    connect(control, &TBrowserControl::progressChange, this, &FDefaultWebScreen::setProgress);
    connect(control, &TBrowserControl::statusTextChange, this, &FDefaultWebScreen::Pmessage);
    connect(control, &TBrowserControl::windowClosing, this,
            &FDefaultWebScreen::browserWindowClosingSlot);
    connect(control, &TBrowserControl::navigateComplete, this,
            &FDefaultWebScreen::navigateComplete2Slot);

    tabs.push_back(BrowserTab{page, control, false, false, QString()});
    // The load goes first: the main window's handling of the menu mode below runs the pending
    // events, and the page is on its way meanwhile.
    control->navigate(url);
    BrowserMenueMode mode;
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

void FDefaultWebScreen::unregisterBrowser(int tabIndex) {
    int m;
    QWidget* page;
    {
        QMutexLocker locker(&mutex);
        if (tabIndex < 0 || tabIndex >= static_cast<int>(tabs.size()))
            return;
        BrowserTab gone = tabs[tabIndex];
        held->drop(gone.control);
        // Its frames' held requests never go; what was taken for them is given back now.
        static_cast<TBrowserPage*>(gone.control->page())->records().drop();
        static_cast<TBrowserPage*>(gone.control->page())->detours().clear();
        page = gone.page;
        if (tabs.size() > 1)
            page->hide();
        // The control may be the sender of the signal being handled: it goes later.
        gone.control->disconnect(this);
        gone.control->hide();
        gone.control->setParent(nullptr);
        gone.control->deleteLater();
        retired.removeAll(nullptr);
        retired.append(gone.control);
        tabs.erase(tabs.begin() + tabIndex);
        m = static_cast<int>(tabs.size());
    }
    if (m >= 1) {
        TabWidget_Browser->removeTab(TabWidget_Browser->indexOf(page));
        if (page == tab)
            tab = nullptr;
        page->deleteLater();
    }
    if (m == 1)
        setBrowserMenueMode({{"close", false}});
}

void FDefaultWebScreen::unregisterAllBrowsers() {
    while (int n = browserCount())
        unregisterBrowser(n - 1);
}

int FDefaultWebScreen::getBrowserListIndex(int& index, const QObject* control) {
    QMutexLocker locker(&mutex);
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

bool FDefaultWebScreen::atTabLimit() {
    QMutexLocker locker(&mutex);
    const int n = static_cast<int>(tabs.size());
    return n > 0 && getMaxBrowserCount() <= n;
}

int FDefaultWebScreen::currentTab() {
    QMutexLocker locker(&mutex);
    const int index = TabWidget_Browser->currentIndex();
    return index >= 0 && index < static_cast<int>(tabs.size()) ? index : -1;
}

int FDefaultWebScreen::browserCount() {
    QMutexLocker locker(&mutex);
    return static_cast<int>(tabs.size());
}

TBrowserControl* FDefaultWebScreen::browserControl(int tabIndex) {
    QMutexLocker locker(&mutex);
    if (tabIndex < 0 || tabIndex >= static_cast<int>(tabs.size()))
        return nullptr;
    return tabs[tabIndex].control;
}

void FDefaultWebScreen::increaseBrowserCounter() {
    QMutexLocker locker(&mutex);
    ++browserCounter;
}

int FDefaultWebScreen::getBrowserCounter() {
    QMutexLocker locker(&mutex);
    return browserCounter;
}

int FDefaultWebScreen::getMaxBrowserCount() {
    QMutexLocker locker(&mutex);
    return maxBrowserCount;
}

void FDefaultWebScreen::setMaxBrowserCount(int count) {
    QMutexLocker locker(&mutex);
    maxBrowserCount = std::max(count, 2);
}

// --- control events --------------------------------------------------------------------------

void FDefaultWebScreen::setTabLabelSlot(const QString& title) {
    QMutexLocker locker(&mutex);
    const int index = tabOf(sender());
    if (index < 0)
        return;
    tabs[index].title = title;
    QString label = title;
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
        QMutexLocker locker(&mutex);
        const int index = tabOf(sender());
        if (index < 0)
            return;
        bool& flag =
            command == TBrowserControl::commandForward ? tabs[index].forward : tabs[index].back;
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

void FDefaultWebScreen::TabWidget_Browser_currentChanged(int index) {
    BrowserMenueMode mode;
    {
        QMutexLocker locker(&mutex);
        const bool known = index >= 0 && index < static_cast<int>(tabs.size());
        mode["forward"] = known && tabs[index].forward;
        mode["back"] = known && tabs[index].back;
    }
    setBrowserMenueMode(mode);
}

void FDefaultWebScreen::tabWidgetChangedSlot(int) {
    if (suspendTabChanged)
        return;
    const int index = currentTab();
    if (index >= 0)
        navigationInfoChanged(index);
}

void FDefaultWebScreen::navigationInfoChanged(int index) {
    QUrl url;
    {
        QMutexLocker locker(&mutex);
        if (index < 0 || index >= static_cast<int>(tabs.size()))
            return;
        url = tabs[index].control->url();
    }
    QString location;
    if (!url.isLocalFile())
        location = QUrl::fromPercentEncoding(url.adjusted(QUrl::RemoveQuery).toEncoded());
    postToParent(WebDeskEvent::browserLocationChanged, location);
}

void FDefaultWebScreen::navigateComplete2Slot(bool) {
    const QObject* control = sender();
    ACardCheck* check;
    bool active;
    {
        QMutexLocker locker(&mutex);
        check = cardCheck;
        active = !credentials.sessionid().isEmpty();
    }
    if (active && check && !check->checkCardSerialNumber())
        return;
    int index;
    if (getBrowserListIndex(index, control) && index == currentTab())
        navigationInfoChanged(index);
}

void FDefaultWebScreen::browserNewWindowSlot(const QUrl& url) {
    if (url.isEmpty() || url.toString() == QLatin1String("about:blank"))
        return;
    if (!atTabLimit()) {
        registerNewBrowser(url.toString());
        return;
    }
    // A page asks for windows as often as its script likes, with nobody asking, and the box is
    // modal: at the limit it says so once, and for a while after it closed the page's requests
    // are dropped without a word, so that the user gets to go back, elsewhere or log off.
    if (limitBoxUp || !limitQuiet.hasExpired())
        return;
    limitBoxUp = true;
    const QPointer<FDefaultWebScreen> self(this);
    registerNewBrowser(url.toString());
    if (!self)
        return;
    limitBoxUp = false;
    limitQuiet.setRemainingTime(timings.limitQuietMs);
}

void FDefaultWebScreen::browserWindowClosingSlot() {
    int n;
    int index;
    {
        QMutexLocker locker(&mutex);
        n = static_cast<int>(tabs.size());
        index = tabOf(sender());
    }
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
    {
        // The profile is shared: other views' downloads are not this screen's to refuse.
        QMutexLocker locker(&mutex);
        if (std::none_of(tabs.begin(), tabs.end(), [download](const BrowserTab& t) {
                return t.control->page() == download->page();
            }))
            return;
    }
    download->cancel();
    ANotifier::information(
        this, tr("Information"),
        tr("Das Herunterladen von Dateien ist nicht möglich.\nDer Vorgang wird abgebrochen."));
}

// --- tool-bar state --------------------------------------------------------------------------

void FDefaultWebScreen::setBrowserMenueMode(BrowserMenueMode mode) {
    for (const auto& [key, enabled] : mode) {
        QMutexLocker locker(&mutex);
        menueMode[key] = enabled;
    }
    postToParent(WebDeskEvent::browserMenuModeChanged, QString());
    // The window takes the new state before this call returns, without running unrelated
    // events inside a browser callback.
    if (parent())
        QCoreApplication::sendPostedEvents(parent(), TPXUserEvent::eventType);
}

void FDefaultWebScreen::getBrowserMenueMode(BrowserMenueMode& mode) {
    QMutexLocker locker(&mutex);
    mode = menueMode;
    menueMode.clear();
}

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
    if (process.isEmpty())
        process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                  QStringLiteral("/QtWebEngineProcess");
    if (QFileInfo(process).isExecutable())
        return true;
    errorText = tr("Internet Explorer (Version 5.5 oder höher) nicht verfügbar\nDiese Software ist "
                   "zwingende Voraussetzung für den Programmbetrieb");
    return false;
}

bool FDefaultWebScreen::cardAllowsNavigation() {
    ACardCheck* check;
    {
        QMutexLocker locker(&mutex);
        if (credentials.sessionid().isEmpty() || !cardCheck)
            return true;
        check = cardCheck;
    }
    // The check's box runs an event loop in which the card watch may end the session and delete
    // this screen: no lock is held across it, and a deleted screen navigates nowhere.
    const QPointer<FDefaultWebScreen> self(this);
    const bool allowed = check->checkCardSerialNumber() != 0;
    return allowed && self;
}

void FDefaultWebScreen::reset() {
    unregisterAllBrowsers();
    registerNewBrowser(getStartPage());
}

void FDefaultWebScreen::navigateTo(QString url) {
    if (!cardAllowsNavigation())
        return;
    QMutexLocker locker(&mutex);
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
    QMutexLocker locker(&mutex);
    const int index = currentTab();
    if (index >= 0) {
        tabs[index].control->navigate(home);
        return;
    }
    locker.unlock();
    registerNewBrowser(home);
}

void FDefaultWebScreen::navigateStop() {
    QMutexLocker locker(&mutex);
    if (int index = currentTab(); index >= 0) {
        held->drop(tabs[index].control);
        dropUpload(tabs[index].control);
        // What was decided for the stopped navigation is not the next one's, nor do its frames'
        // held requests go.
        static_cast<TBrowserPage*>(tabs[index].control->page())->records().drop();
        static_cast<TBrowserPage*>(tabs[index].control->page())->detours().clear();
        tabs[index].control->stopLoading();
    }
}

void FDefaultWebScreen::navigateBack() {
    QMutexLocker locker(&mutex);
    if (int index = currentTab(); index >= 0) {
        held->drop(tabs[index].control);
        tabs[index].control->goBack();
    }
}

void FDefaultWebScreen::navigateForward() {
    QMutexLocker locker(&mutex);
    if (int index = currentTab(); index >= 0) {
        held->drop(tabs[index].control);
        tabs[index].control->goForward();
    }
}

void FDefaultWebScreen::navigateRefresh() {
    QMutexLocker locker(&mutex);
    if (int index = currentTab(); index >= 0) {
        held->drop(tabs[index].control);
        tabs[index].control->refresh();
    }
}

QPrinter* FDefaultWebScreen::createPrinter() {
    return new QPrinter(QPrinter::HighResolution);
}

void FDefaultWebScreen::print() {
    QMutexLocker locker(&mutex);
    const int index = currentTab();
    // One print job at a time: the engine refuses a second while the first runs. A job whose
    // tab has gone since never reports its end.
    if (index < 0 || (printer && printingControl))
        return;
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

int FDefaultWebScreen::currentLocation(int mode) {
    QString title;
    QUrl url;
    {
        QMutexLocker locker(&mutex);
        const int index = currentTab();
        if (index < 0)
            return 0;
        title = tabs[index].title;
        if (title.isEmpty())
            title = tabs[index].control->locationName();
        url = tabs[index].control->url();
    }
    // Only a title that is itself an address is cleaned like one.
    QUrl titleUrl(title, QUrl::StrictMode);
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
    QMutexLocker locker(&mutex);
    storedTabSize = TabWidget_Browser->size();
}

void FDefaultWebScreen::restoreTabWidgetSize() {
    QMutexLocker locker(&mutex);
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

void FDefaultWebScreen::setUserData(QString userid, QString sessionid, int newLoginMode) {
    {
        QMutexLocker locker(&mutex);
        // The same user and session again renew the logon: what it decided still holds.
        const bool renewal = userid == credentials.userid() &&
                             sessionid == credentials.sessionid() && !sessionid.isEmpty();
        credentials.setUser(userid, sessionid);
        if (!renewal)
            endLogon();
        updateTicketTarget();
    }
    loginMode = newLoginMode;
}

void FDefaultWebScreen::clearUserData() {
    QMutexLocker locker(&mutex);
    credentials.clearUser();
    endLogon();
    updateTicketTarget();
}

void FDefaultWebScreen::setServerInfo(QString host, int port, int mode) {
    QMutexLocker locker(&mutex);
    if (credentials.setServer(host, port, mode))
        endLogon();
    updateTicketTarget();
}

void FDefaultWebScreen::endLogon() {
    ++logonCount;
    held->clear();
    dropDecided();
    for (const BrowserTab& t : tabs)
        dropUpload(t.control);
}

void FDefaultWebScreen::dropUpload(TBrowserControl* control) {
    if (auto* bridge = control->findChild<TFormBridge*>())
        bridge->dropUpload();
}

void FDefaultWebScreen::dropDecided() {
    for (const BrowserTab& t : tabs) {
        auto* page = static_cast<TBrowserPage*>(t.control->page());
        page->records().drop();
        page->detours().clear();
    }
}

void FDefaultWebScreen::updateTicketTarget() {
    tickets->setTargets(credentials.ticketTargets());
}

void FDefaultWebScreen::setRequestText(std::string text) {
    requestText = stringToQString(text);
}

void FDefaultWebScreen::getRequestText(std::string& text) {
    text = qstringToString(requestText);
}

int FDefaultWebScreen::getGuiRequestId(std::string& id) {
    if (guiRequestId.empty())
        return 0;
    id = guiRequestId;
    return 1;
}

void FDefaultWebScreen::setTicketHosts(const QStringList& hosts) {
    QMutexLocker locker(&mutex);
    credentials.setTicketHosts(hosts);
    // The tabs' documents hold their navigations to these hosts; a sub-frame's document has
    // those of when it began.
    for (const BrowserTab& t : tabs) {
        if (auto* resend = t.control->findChild<TPageResend*>())
            resend->setTicketHosts(credentials.ticketHostForms());
        auto* page = static_cast<TBrowserPage*>(t.control->page());
        for (const QWebEngineScript& old : page->scripts().find(formScript.name()))
            page->scripts().remove(old);
        page->scripts().insert(formScriptOf(page));
    }
}

QWebEngineScript FDefaultWebScreen::formScriptOf(const TBrowserPage* page) const {
    QWebEngineScript script = formScript;
    const QJsonObject frames{
        {QStringLiteral("address"), page->frameAddress().toString()},
        {QStringLiteral("hosts"), QJsonArray::fromStringList(credentials.ticketHostForms())}};
    script.setSourceCode(QStringLiteral("var webdeskFrames = ") +
                         QString::fromUtf8(QJsonDocument(frames).toJson(QJsonDocument::Compact)) +
                         QStringLiteral(";\n") + formScript.sourceCode());
    return script;
}

void FDefaultWebScreen::lock() {
    mutex.lock();
}

void FDefaultWebScreen::unlock() {
    mutex.unlock();
}

// --- trusted applications --------------------------------------------------------------------

int FDefaultWebScreen::setTrustedApplications(const QDomNode& applications) {
    QMutexLocker locker(&mutex);
    const int result = credentials.trusted().read(applications);
    endLogon();
    updateTicketTarget();
    return result;
}

void FDefaultWebScreen::clearTrustedApplications() {
    QMutexLocker locker(&mutex);
    credentials.trusted().clear();
    endLogon();
    updateTicketTarget();
}

void FDefaultWebScreen::getTrustedApplications(QMap<QString, QStringList>& start,
                                               QMap<QString, QStringList>& basis) {
    QMutexLocker locker(&mutex);
    start = credentials.trusted().startPaths();
    basis = credentials.trusted().basisPaths();
}

FDefaultWebScreen::Sent FDefaultWebScreen::addCredentials(QWebEngineUrlRequestInfo& info,
                                                          TBrowserPage* page) {
    // Only documents: images and scripts would each draw and register a ticket.
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return Sent::plain;
    const bool mainFrame = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    const QUrl url = info.requestUrl();
    if (url.scheme().toLatin1() == TFrameScheme::name())
        return Sent::plain;

    QMutexLocker locker(&mutex);
    if (mainFrame)
        page->noteMainFrameRequest(url);
    if (credentials.trusted().isEmpty())
        return Sent::plain;
    // A redirect goes on with the first request's headers, whatever is set here: a ticket drawn
    // for it would reach the portal and never the application.
    if (page->takeRedirectHop(url, mainFrame))
        return page->requests().takeMarking(url) ? Sent::marked : Sent::plain;
    // A frame gets nothing inside a page that is not itself a trusted application's.
    if (!mainFrame &&
        !inTrustedPage(credentials.trusted(), page, info.firstPartyUrl(), info.initiator()))
        return Sent::plain;
    const bool post = info.requestMethod() == "POST";
    // What the screen decided for this request goes with it or with none: the main frame's
    // navigation that went, or a frame's request back from waiting for its ticket in the
    // client's scheme, or made again by its document once the screen had decided. A ticket it
    // does not carry is ready for its session again.
    std::optional<TNavigationRecord> decided =
        mainFrame ? page->records().take(url) : page->detours().takeReturn(url);
    auto unused = qScopeGuard([&] {
        if (decided && !decided->ticket.isEmpty())
            tickets->unused(decided->ticket);
    });
    const bool get = info.requestMethod() == "GET";
    const TSessionCredentials::Request request = credentials.request(url, post);
    if (request.signing)
        queueSigningRequest();
    // Only in the logon and for the session that it was decided in and for, and while its
    // ticket is fresh.
    const bool own = decided && decided->validFor(logonCount, request.sessionid);
    // What this request carries, against which its redirects are checked.
    TRequestRecord carried;
    carried.logon = logonCount;
    carried.sessionid = request.sessionid;
    const auto note = [&] {
        if (mainFrame)
            page->requests().mainFrameRequest(carried);
        else
            page->requests().frameRequest(url, carried);
    };
    // A post to a start page carries its credentials in the body, when the screen sent it
    // (postForm).
    if (request.postToStart && own && decided->ownPost) {
        carried.sessionid = decided->sessionid;
        carried.session = true;
        note();
    }
    if (!request.drawsTicket())
        return Sent::plain;
    QString ticket;
    QDeadlineTimer ticketEnds(TTicketPool::timings().lifeMs.load());
    const TTicketPool::Target target = credentials.ticketTarget(request);
    if (request.ticket && own && !decided->ownPost) {
        // Its own, registered while it was held or waited, or lent to it; none when the
        // registration failed.
        ticket = std::exchange(decided->ticket, QString());
        ticketEnds = decided->fresh;
        if (!ticket.isEmpty())
            tickets->carried(ticket);
    } else if (target.host.empty()) {
        // No portal to announce a ticket to: one drawn here goes out unannounced.
        if (!createTicket(ticket))
            return Sent::plain;
    } else if (request.ticket) {
        // One that a navigation left unused: the portal is never asked here. A main-frame
        // request that the screen did not hold for its own ticket (going back or forth, a
        // reload, a form the page sends itself) and a frame's request take one ready, or go
        // without.
        ticket = tickets->take(target, TTicketPool::Asker::request, &ticketEnds);
        // A frame's request that no document held waits for one of its own in the client's
        // scheme; a post cannot wait there, it would come back without its body.
        if (ticket.isEmpty() && !mainFrame && get && detourFrame(info, page, url, target))
            return Sent::waiting;
    } else if (!target.sessionid.empty()) {
        // A start address on a host that takes no ticket: the portal still gets one of its own
        // from the pool's thread, and the request goes on without it.
        QString announced;
        if (credentials.createTicket(announced))
            tickets->registerOnce(target, qstringToString(announced));
    }
    for (const auto& [name, value] : credentials.headers(request, ticket))
        info.setHttpHeader(name, value);
    const bool carries = request.ticket && !ticket.isEmpty();
    carried.sessionid = request.sessionid;
    carried.session = carried.session || request.session;
    carried.ticket = carries;
    carried.ticketEnds = ticketEnds;
    // A frame's request that carries something goes on to its own address with a mark that
    // names it, so that each of its redirects is checked against what it carried. The engine
    // follows that at once with the headers set here, asking no server.
    if (!mainFrame && carried.carries() && TRequestRecords::markable(url)) {
        const QUrl marked = page->requests().mark(url);
        page->requests().frameRequest(marked, carried);
        info.redirect(marked);
    } else {
        note();
    }
    return carries ? Sent::ticketed : Sent::plain;
}

void FDefaultWebScreen::beforeRedirectSlot(const QUrl& url, bool isMainFrame,
                                           const std::vector<TRequestRecord>& records,
                                           bool& refuse) {
    auto* page = qobject_cast<TBrowserPage*>(sender());
    if (!page)
        return;
    {
        QMutexLocker locker(&mutex);
        if (credentials.redirectAllowed(url, records, logonCount))
            return;
    }
    refuse = true;
    // The engine would send the new address the first request's headers and, for a 307 or 308,
    // its body: the main frame loads it afresh instead, with what that address is entitled to
    // and a ticket of its own, decided for its own session.
    // A sub-frame's redirect stays stopped.
    if (!isMainFrame)
        return;
    QPointer<QWebEnginePage> target = page;
    QMetaObject::invokeMethod(
        this,
        [target, url] {
            if (target)
                target->load(url);
        },
        Qt::QueuedConnection);
}

void FDefaultWebScreen::beforeMainFrameNavigationSlot(const QUrl& url,
                                                      QWebEnginePage::NavigationType type,
                                                      bool& hold) {
    auto* page = qobject_cast<TBrowserPage*>(sender());
    auto* control = page ? qobject_cast<TBrowserControl*>(page->parent()) : nullptr;
    if (!control)
        return;
    QMutexLocker locker(&mutex);
    // A closed tab's page goes nowhere.
    if (tabOf(control) < 0) {
        hold = true;
        return;
    }
    // The new navigation replaces the one the tab held, and a post whose files still cross.
    held->drop(control);
    dropUpload(control);
    if (credentials.trusted().isEmpty())
        return;
    // The screen's own loads (the address line, a favourite, home, a new tab) are loaded again.
    // What the document starts itself it holds itself (holdPageNavigation). Going back or forth,
    // a reload and what no document held (a frame's or another window's navigation of the tab)
    // cannot be sent again as they were: they take a ticket ready, or go without.
    if (type != QWebEnginePage::NavigationTypeTyped)
        return;
    const QPointer<TBrowserPage> target = page;
    hold = holdForTicket(control, page, url, false, [target, url](const TNavigationRecord& record) {
        if (!target)
            return;
        target->records().decide(record);
        target->load(url);
    });
}

int FDefaultWebScreen::holdPageNavigation(TBrowserControl* control, TPageResend* resend, int id,
                                          const QUrl& url, bool post) {
    auto* page = static_cast<TBrowserPage*>(control->page());
    QMutexLocker locker(&mutex);
    if (tabOf(control) < 0)
        return 0;
    // The new navigation replaces the one the tab held, and a post whose files still cross;
    // it ends one under way as it would have had it begun at once.
    held->drop(control);
    dropUpload(control);
    if (page->mainFrameRequestUnderWay())
        page->triggerAction(QWebEnginePage::Stop);
    if (credentials.trusted().isEmpty())
        return 0;
    const int number = ++lastRecord;
    const QPointer<TBrowserPage> target = page;
    const QPointer<TPageResend> answer = resend;
    const bool waits = holdForTicket(
        control, page, url, post,
        [target, answer, id](const TNavigationRecord& record) {
            if (!target || !answer)
                return;
            target->records().decide(record);
            answer->resend(id, record.number);
        },
        number);
    if (waits)
        return -1;
    return page->records().decided(number) ? number : 0;
}

bool FDefaultWebScreen::detourFrame(QWebEngineUrlRequestInfo& info, TBrowserPage* page,
                                    const QUrl& url, const TTicketPool::Target& target) {
    if (target.sessionid.empty())
        return false;
    QString ticket;
    const quint64 registration = registerOwnTicket(target, ticket);
    if (registration == 0)
        return false;
    const int bound = TTicketPool::timings().deadlineMs;
    TFrameDetours& detours = page->detours();
    TNavigationRecord own = record(0, url, stringToQString(target.sessionid), QString());
    own.registration = registration;
    QObject* holder = detours.begin(own, true);
    const QPointer<TFrameDetours> waiting = &detours;
    held->hold(holder, registration, ticket, bound, [waiting, holder](const QString& registered) {
        if (waiting)
            waiting->ready(holder, registered);
    });
    info.redirect(detours.detour(holder));
    return true;
}

void FDefaultWebScreen::holdFrameNavigation(TBrowserPage* page, QWebEngineUrlRequestJob* job) {
    // The frame's document makes its navigation once the job is answered, and nothing when it
    // is refused.
    const auto go = [job] { TFrameDetours::letGo(job); };
    const QUrlQuery query(job->requestUrl());
    const QUrl url(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
    const bool post = query.queryItemValue(QStringLiteral("method"))
                          .compare(QLatin1String("post"), Qt::CaseInsensitive) == 0;
    QMutexLocker locker(&mutex);
    auto* control = qobject_cast<TBrowserControl*>(page->parent());
    // Only a document with an origin of its own inside a trusted page gets anything; nothing is
    // registered for another.
    if (!control || tabOf(control) < 0 || credentials.trusted().isEmpty() || !url.isValid() ||
        !inTrustedPage(credentials.trusted(), page, page->url(), job->initiator())) {
        go();
        return;
    }
    const TSessionCredentials::Request request = credentials.request(url, post);
    const TTicketPool::Target target = credentials.ticketTarget(request);
    if (!request.ticket || target.host.empty() || target.sessionid.empty()) {
        go();
        return;
    }
    TFrameDetours& frames = page->detours();
    QDeadlineTimer ends;
    QString ticket = tickets->take(target, TTicketPool::Asker::decided, &ends);
    if (!ticket.isEmpty()) {
        frames.ready(frames.begin(record(0, url, request.sessionid, ticket, ends), false, job),
                     ticket, ends);
        return;
    }
    const quint64 registration = registerOwnTicket(target, ticket);
    if (registration == 0) {
        go();
        return;
    }
    const int bound = TTicketPool::timings().deadlineMs;
    TNavigationRecord own = record(0, url, request.sessionid, QString());
    own.registration = registration;
    QObject* holder = frames.begin(own, false, job);
    const QPointer<TFrameDetours> waiting = &frames;
    held->hold(holder, registration, ticket, bound, [waiting, holder](const QString& registered) {
        if (waiting)
            waiting->ready(holder, registered);
    });
}

bool FDefaultWebScreen::holdForTicket(TBrowserControl* control, TBrowserPage* page, const QUrl& url,
                                      bool post, Decided send, int number) {
    const TSessionCredentials::Request request = credentials.request(url, post);
    if (!request.ticket)
        return false;
    const TTicketPool::Target target = credentials.ticketTarget(request);
    // Without a portal the request draws a ticket that goes out unannounced; without a session
    // it gets none.
    if (target.host.empty() || target.sessionid.empty())
        return false;
    QDeadlineTimer ends;
    QString ticket = tickets->take(target, TTicketPool::Asker::decided, &ends);
    if (!ticket.isEmpty()) {
        page->records().decide(record(number, url, request.sessionid, ticket, ends));
        return false;
    }
    const quint64 registration = registerOwnTicket(target, ticket);
    if (registration == 0)
        return false;
    TNavigationRecord waiting = record(number, url, request.sessionid, QString());
    waiting.registration = registration;
    held->hold(control, registration, ticket, TTicketPool::timings().deadlineMs,
               [waiting, send = std::move(send)](const QString& registered) mutable {
                   // Its age counts from when the portal has it.
                   waiting.ticket = registered;
                   waiting.fresh = QDeadlineTimer(TTicketPool::timings().lifeMs.load());
                   waiting.registration = 0;
                   send(waiting);
               });
    return true;
}

TNavigationRecord FDefaultWebScreen::record(int number, const QUrl& url, const QString& sessionid,
                                            const QString& ticket,
                                            std::optional<QDeadlineTimer> ends) const {
    TNavigationRecord decided;
    decided.number = number;
    decided.url = TNavigationRecord::bare(url);
    decided.sessionid = sessionid;
    decided.logon = logonCount;
    decided.ticket = ticket;
    decided.fresh = ends ? *ends : QDeadlineTimer(TTicketPool::timings().lifeMs.load());
    return decided;
}

quint64 FDefaultWebScreen::registerOwnTicket(const TTicketPool::Target& target, QString& ticket) {
    // A ticket that cannot be drawn leaves the request as it is, and so does the logon's reserve
    // spent.
    if (!credentials.createTicket(ticket))
        return 0;
    return tickets->registerHeld(target, qstringToString(ticket),
                                 TTicketPool::timings().deadlineMs);
}

bool FDefaultWebScreen::postsForm(const QUrl& action, const QString& method) {
    QMutexLocker locker(&mutex);
    return credentials.postsForm(action, method);
}

TSessionCredentials::FormPost FDefaultWebScreen::formPost(const QUrl& action, const QString& method,
                                                          const QString& enctype,
                                                          const QString& body,
                                                          const QVariantList& parts) {
    TSessionCredentials::FormPost post;
    {
        QMutexLocker locker(&mutex);
        post = credentials.formPost(action, method, enctype, body, parts);
    }
    if (post.tooLarge)
        formTooLarge();
    return post;
}

void FDefaultWebScreen::formTooLarge() {
    // Never inside the channel's call: the box waits for the user.
    QPointer<FDefaultWebScreen> self = this;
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

TNavigationRecord FDefaultWebScreen::ownPost(const QUrl& action,
                                             const TSessionCredentials::FormPost& post) {
    QMutexLocker locker(&mutex);
    TNavigationRecord own;
    own.url = action;
    own.sessionid = post.sessionid;
    own.logon = logonCount;
    own.ownPost = true;
    return own;
}

void FDefaultWebScreen::postForm(TBrowserControl* control, const TNavigationRecord& record,
                                 const TSessionCredentials::FormPost& post,
                                 const QByteArray& body) {
    {
        QMutexLocker locker(&mutex);
        if (record.logon != logonCount)
            return;
    }
    if (post.signing)
        queueSigningRequest();
    QWebEngineHttpRequest request(record.url, QWebEngineHttpRequest::Post);
    // The body is shared, not copied, and the engine copies it once more on the load.
    request.setHeader("Content-Type", post.contentType);
    request.setPostData(body);
    // Not inside the channel's call: the page that asked is replaced by the load. A post to a
    // start address carries no ticket: it is never held.
    QPointer<TBrowserControl> target = control;
    QMetaObject::invokeMethod(
        this,
        [this, target, request, record] {
            if (!target)
                return;
            QMutexLocker locker(&mutex);
            if (record.logon != logonCount)
                return;
            held->drop(target);
            static_cast<TBrowserPage*>(target->page())->records().decide(record);
            target->load(request);
        },
        Qt::QueuedConnection);
}

void FDefaultWebScreen::formSent(const QUrl& action, const QString& method, const QString& body) {
    QMutexLocker locker(&mutex);
    if (credentials.sentFormSigns(action, method, body))
        queueSigningRequest();
}

void FDefaultWebScreen::queueSigningRequest() {
    // Never inside the engine's callback: the window may show boxes and start threads.
    QMetaObject::invokeMethod(this, &FDefaultWebScreen::signingRequest, Qt::QueuedConnection);
}

void FDefaultWebScreen::signingRequest() {
    if (loginMode == 1) {
        {
            QMutexLocker locker(&mutex);
            guiRequestId =
                qstringToString(credentials.signingSessionid() + "_" + credentials.userid());
        }
        if (parent()) {
            TPXUserEvent event(WebDeskEvent::startGuiConnector, QString());
            QCoreApplication::sendEvent(parent(), &event);
        }
        return;
    }
    ANotifier::information(this, tr("Fehler: "),
                           tr("Signieren ist nur unter verwendung einer Chipkarte möglich"));
}

bool FDefaultWebScreen::eventFilter(QObject* watched, QEvent* event) {
    auto* userEvent =
        event->type() == TPXUserEvent::eventType ? dynamic_cast<TPXUserEvent*>(event) : nullptr;
    if (watched != this || !userEvent)
        return QWidget::eventFilter(watched, event);
    int code;
    {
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
    QMutexLocker locker(&mutex);
    return credentials.createTicket(ticket);
}

int FDefaultWebScreen::registerticket(std::string user, std::string session, std::string ticket) {
    TTicketPool::Target target;
    {
        QMutexLocker locker(&mutex);
        target = credentials.ticketTarget({});
    }
    target.userid = std::move(user);
    target.sessionid = std::move(session);
    // The pool's thread sends it: neither the caller nor the screen's lock waits on the portal.
    tickets->registerOnce(target, ticket);
    return 1;
}

// --- version, launch argument, size ----------------------------------------------------------

void FDefaultWebScreen::getVersionText(std::string& text) {
    QMutexLocker locker(&mutex);
    text = qstringToString(versionText);
}

void FDefaultWebScreen::setLaunchArgument(std::string argument) {
    QMutexLocker locker(&mutex);
    launchArgumentText = stringToQString(argument);
}

void FDefaultWebScreen::setBrowserSize(QWidget* widget) {
    if (!widget)
        return;
    QMutexLocker locker(&mutex);
    // The tab widget lays out its own pages; any other widget takes the size they have.
    if (TabWidget_Browser->indexOf(widget) >= 0)
        return;
    widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    QWidget* area = TabWidget_Browser->currentWidget();
    widget->resize(area ? area->size() : TabWidget_Browser->size());
}

void FDefaultWebScreen::downloadBeginSlot() {}

void FDefaultWebScreen::downloadCompleteSlot() {}

void FDefaultWebScreen::showExceptionInfoSlot(int, const QString&, const QString&, const QString&) {
}
