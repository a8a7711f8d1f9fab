#include "fwebdesk.h"

#include "anotifier.h"
#include "fabout.h"
#include "fbookmarksie.h"
#include "fcardinfo.h"
#include "fconfig.h"
#include "fdefaultwebscreen.h"
#include "finfo.h"
#include "fpinchange.h"
#include "fpinrequest.h"
#include "fsignit.h"
#include "progressstatusbar.h"
#include "pxwipe.h"
#include "tbrowsercontrol.h"
#include "tguianswerdocument.h"
#include "tguiconnector.h"
#include "tguirequestdocument.h"
#include "tguirequestevent.h"
#include "tlogoffthread.h"
#include "tmaintenancethread.h"
#include "toncecall.h"
#include "tpxuserevent.h"
#include "tstarttrace.h"
#include "webdeskevents.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QWebEngineProfile>
#include <QWindow>

#include <memory>
#include <utility>

namespace {
constexpr const char* settingsHint =
    "Überprüfen Sie unter dem Menüpunkt \"Einstellungen\" \nob Sie den richtigen Kartenleser "
    "gewählt haben.\nStarten Sie das Programm gegebenenfalls neu";

// How long the pages that a gui server's request puts up wait for the user.
constexpr int signatureRequestSeconds = 150;
constexpr int renewalPinSeconds = 30;
} // namespace

FWebDesk::FWebDesk(QWidget* parent, const char* name, Qt::WindowFlags fl, QString startPage)
    : QMainWindow(parent, fl), dispatcher(tables, *this) {
    startPageURL = std::move(startPage);
    statusBar();
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("FWebDesk"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(502, 423);
    setBaseSize(400, 300);
    setFocusPolicy(Qt::StrongFocus);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("qt_central_widget"));
    auto* layout = new QGridLayout(central);
    layout->setObjectName(QStringLiteral("FWebDeskLayout"));
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(1);
    widgetStack = new QStackedWidget(central);
    widgetStack->setObjectName(QStringLiteral("WidgetStack"));
    widgetStack->setMinimumSize(500, 400);
    QFont stackFont = widgetStack->font();
    stackFont.setPointSize(10);
    widgetStack->setFont(stackFont);
    widgetStack->setFrameShape(QFrame::Box);
    widgetStack->setFrameShadow(QFrame::Plain);
    widgetStack->setLineWidth(0);
    firstPage = new QWidget(widgetStack);
    firstPage->setObjectName(QStringLiteral("page"));
    widgetStack->addWidget(firstPage);
    layout->addWidget(widgetStack, 0, 0);
    setCentralWidget(central);

    languageChange();
    resize(QSize(880, 880).expandedTo(minimumSizeHint()));
    init();
}

FWebDesk::~FWebDesk() {
    stopWorkerThreads();
    delete translator;
    // The card object that worked on the reader device is gone with the derived window.
    TDeviceManager::closeDevice(&cardDevice);
}

QToolButton* FWebDesk::addButton(const char* objectName, const char* text, const char* image,
                                 const char* disabledImage) {
    auto* button = new QToolButton(mainToolbar);
    button->setObjectName(QString::fromLatin1(objectName));
    QIcon icon;
    icon.addPixmap(QPixmap(QString::fromLatin1(image)), QIcon::Normal);
    icon.addPixmap(QPixmap(QString::fromLatin1(image)), QIcon::Active);
    icon.addPixmap(QPixmap(QString::fromLatin1(disabledImage)), QIcon::Disabled);
    button->setIcon(icon);
    button->setText(tr(text));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    mainToolbar->addWidget(button);
    return button;
}

void FWebDesk::init() {
    firstPageRequestCall = new TOnceCall(this);
    firstPageLoadCall = new TOnceCall(this);
    pinLengthKnown = false;
    changeLanguage(QString());

    // The card watch stays off until the start step has chosen the reader.
    maintenanceThread = new TMaintenanceThread(this);
    maintenanceThread->setEnabled(0);
    maintenanceThread->start();
    logoffThread = new TLogoffThread(this);
    logoffThread->start();
    TStartTrace::mark("threads started");

    mainToolbar = new QToolBar(this);
    mainToolbar->setObjectName(QStringLiteral("mainToolbar"));
    addressToolbar = new QToolBar(this);
    addressToolbar->setObjectName(QStringLiteral("addressToolbar"));
    setWindowIcon(QIcon(QStringLiteral("Bild2.png")));
    addToolBar(Qt::TopToolBarArea, mainToolbar);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, addressToolbar);

    tbBack = addButton("tbBack", "Zurück", "back.png", "back_fog.png");
    tbForward = addButton("tbForward", "Vor", "forward.png", "forward_fog.png");
    tbHome = addButton("tbHome", "Startseite", "home.png", "home_fog.png");
    tbStop = addButton("tbStop", "Stop", "stop.png", "stop_fog.png");
    tbPrint = addButton("tbPrint", "Drucken", "print.png", "print_fog.png");
    tbCloseTab = addButton("tbCloseTab", "Tab schließen", "closetab.png", "closetab_fog.png");
    mainToolbar->addSeparator();
    tbLogon = addButton("tbLogon", "Login", "login.png", "login_fog.png");
    connect(tbLogon, &QToolButton::clicked, this, [this] { tbLogonClicked(); });
    tbLogon->setEnabled(false);
    tbLogout = addButton("tbLogout", "Logout", "logout.png", "logout_fog.png");
    connect(tbLogout, &QToolButton::clicked, this, &FWebDesk::tbLogoutClicked);
    tbConfig = addButton("tbConfig", "Einstellungen", "settings.png", "settings.png");
    connect(tbConfig, &QToolButton::clicked, this, &FWebDesk::tbConfigClicked);
    tbPINChange = addButton("tbPINChange", "PIN ändern", "pinchange.png", "pinchange_fog.png");
    connect(tbPINChange, &QToolButton::clicked, this, &FWebDesk::tbPINChangeClicked);
    tbAbout = addButton("tbAbout", "Info", "about.png", "about.png");
    connect(tbAbout, &QToolButton::clicked, this, &FWebDesk::tbAboutClicked);
    tbCardInfo = addButton("tbCardInfo", "Meine Karte", "cardinfo.png", "cardinfo_fog.png");
    connect(tbCardInfo, &QToolButton::clicked, this, &FWebDesk::tbCardInfoClicked);
    mainToolbar->addSeparator();
    tbFavorites = addButton("tbFavorites", "Lesezeichen", "favorites.png", "favorites_fog.png");
    mainToolbar->addSeparator();
    tbQuit = addButton("tbQuit", "Beenden", "quit.png", "quit.png");
    connect(tbQuit, &QToolButton::clicked, this, &FWebDesk::tbQuitClicked);
    mainToolbar->addSeparator();

    favoritesMenu = new QMenu(this);
    favoritesMenu->addAction(tr("anzeigen"), this, &FWebDesk::tbFavoritesShowClicked);
    favoritesMenu->addAction(tr("hinzufügen"), this, &FWebDesk::tbFavoritesAddClicked);
    favoritesMenu->addAction(tr("verwalten"), this, &FWebDesk::tbFavoritesOrganiseClicked);
    tbFavorites->setMenu(favoritesMenu);
    tbFavorites->setPopupMode(QToolButton::InstantPopup);

    const QPixmap logo(QDir::cleanPath(QDir::currentPath() + QStringLiteral("/veskor_logo.png")));
    logoLabel = new QLabel(mainToolbar);
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    logoLabel->setPixmap(logo);
    logoAction = mainToolbar->addWidget(logoLabel);
    logoAction->setObjectName(QStringLiteral("logoAction"));
    tbProductLink = new QToolButton(mainToolbar);
    tbProductLink->setObjectName(QStringLiteral("tbProductLink"));
    tbProductLink->setIcon(QIcon(logo));
    tbProductLink->setText(QStringLiteral("have a look"));
    tbProductLink->setToolButtonStyle(Qt::ToolButtonIconOnly);
    productLinkAction = mainToolbar->addWidget(tbProductLink);
    productLinkAction->setObjectName(QStringLiteral("productLinkAction"));
    toolbarFiller = new QLabel(mainToolbar);
    toolbarFiller->setMinimumSize(25, 30);
    toolbarFiller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    mainToolbar->addWidget(toolbarFiller);

    addressLabel = new QLabel(tr("Adresse: "), addressToolbar);
    addressLabel->setMinimumSize(30, 20);
    addressToolbar->addWidget(addressLabel);
    addressCombo = new QComboBox(addressToolbar);
    addressCombo->setObjectName(QStringLiteral("addressCombo"));
    addressCombo->setEditable(true);
    addressCombo->setDuplicatesEnabled(false);
    addressCombo->setMaxCount(11);
    addressCombo->setInsertPolicy(QComboBox::InsertAtTop);
    addressCombo->setMinimumHeight(20);
    addressCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addressEdit = addressCombo->lineEdit();
    addressEdit->installEventFilter(this);
    addressToolbar->addWidget(addressCombo);
    addressFiller = new QLabel(addressToolbar);
    addressFiller->setMinimumSize(5, 20);
    addressToolbar->addWidget(addressFiller);
    addressToolbar->hide();

    tbLogout->setEnabled(false);
    tbConfig->setEnabled(true);
    tbCloseTab->setEnabled(false);
    tbHome->setEnabled(true);
    tbCardInfo->setEnabled(false);

    captionText = QString::fromLatin1(defaultCaption);
    setWindowTitle(captionText);

    clearUserData();
    statusBar()->hide();
    // The status bar exists once per process and keeps the first owner it was given; only
    // that owner is hidden through it.
    if (!ProgressStatusBar::instance())
        ProgressStatusBar::create(statusBar())->showOwner(false);

    TStartTrace::mark("toolbar made");
    // The web engine starts with its default profile, which the screen's tabs use.
    QWebEngineProfile::defaultProfile();
    TStartTrace::mark("web engine and its profile");
    fDefaultWebScreen = new FDefaultWebScreen(widgetStack, "fDefaultWebScreen");
    widgetStack->addWidget(fDefaultWebScreen);
    TStartTrace::mark("screen made");

    setState(WebDeskState::starting);
    tables.initStateTables();

    QString errorText;
    bool started = false;
    if (!fDefaultWebScreen->checkBrowserAvailable(errorText)) {
        // errorText holds the web screen's reason
    } else if (config.readConfigFile(configFilePath(), errorText) != 1) {
        errorText = tr(errorText.toUtf8().constData());
    } else {
        fDefaultWebScreen->setTicketHosts(config.getTicketHosts());
        fDefaultWebScreen->setStartPage(getStartPageURL());
        TStartTrace::mark("configuration read");
        fDefaultWebScreen->doInit(getMaxTabs(), maintenanceCardCheck());
        firstTabURL = getStartPageURL();
        TStartTrace::mark("first tab made");
        widgetStack->setCurrentWidget(fDefaultWebScreen);
        connectBrowserButtons();
        move(20, 20);
        started = true;
    }
    setToolbarMode(WebDeskToolbar::noSession);
    // The first states take no step of the settings: they are offered once the start step has
    // brought the window to a state that does (waitForCard, or a start that failed).
    tbConfig->setEnabled(false);
    if (!started) {
        // Without the web screen's first tab the browser's buttons have nothing to act on.
        for (QToolButton* button : {tbBack, tbForward})
            button->setEnabled(false);
    }

    resize(1000, 744);
    widgetStack->installEventFilter(this);
    installEventFilter(this);
    if (started) {
        // The start step goes with the first page's request, so that the card watch runs from
        // the first second; the window, shown with that request too, is there before any of its
        // boxes. The other pages are not needed for the first page: they follow its load, or
        // come at once when a step needs them.
        afterFirstPageRequest([this] { postToSelf(WebDeskEvent::initialised); });
        // Queued: without a first tab this runs at once, and the launcher shows the window only
        // after this constructor.
        afterFirstPageLoad([this] {
            QMetaObject::invokeMethod(this, &FWebDesk::makePages, Qt::QueuedConnection);
        });
    } else {
        // The information page that shows the reason makes the pages, after the window.
        postToSelf(WebDeskEvent::errorMessage, errorText);
    }
}

void FWebDesk::makePages() {
    if (fPINRequest)
        return;
    // The card page tells at once when it finds no reader: its box goes over the window, which
    // waits for nothing more once a step needs the pages.
    runAfterFirstPageRequest();
    // A window of its own above the kiosk's maximised main window.
    fBookmarks = new FBookmarksIE(
        this, "fBookmarks", Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint);
    fBookmarks->close();
    fPINRequest = new FPINRequest(widgetStack, "fPINRequest");
    fPINChange = new FPINChange(widgetStack, "fPINChange");
    fInfo = new FInfo(widgetStack, "fInfo");
    fSignIt = new FSignIt(widgetStack, "fSignIt");
    fConfig = new FConfig(widgetStack, "fConfig");
    fabout = new FAbout(widgetStack, "fabout");
    fCardInfo = new FCardInfo(widgetStack, "fCardInfo");
    for (QWidget* page : {static_cast<QWidget*>(fPINRequest), static_cast<QWidget*>(fPINChange),
                          static_cast<QWidget*>(fInfo), static_cast<QWidget*>(fSignIt),
                          static_cast<QWidget*>(fConfig), static_cast<QWidget*>(fabout),
                          static_cast<QWidget*>(fCardInfo)})
        widgetStack->addWidget(page);
    TStartTrace::mark("pages made");
}

void FWebDesk::afterFirstPageRequest(std::function<void()> then) {
    const bool awaited = fDefaultWebScreen && fDefaultWebScreen->awaitsFirstPageRequest();
    runOnceAfter(*firstPageRequestCall, awaited, &FDefaultWebScreen::firstPageRequested,
                 firstPageRequestBoundMs, std::move(then));
}

void FWebDesk::runAfterFirstPageRequest() {
    firstPageRequestCall->run();
}

void FWebDesk::afterFirstPageLoad(std::function<void()> then) {
    const bool awaited = fDefaultWebScreen && fDefaultWebScreen->awaitsFirstPageLoad();
    runOnceAfter(*firstPageLoadCall, awaited, &FDefaultWebScreen::firstPageLoaded,
                 firstPageLoadBoundMs, std::move(then));
}

void FWebDesk::runOnceAfter(TOnceCall& call, bool awaited, void (FDefaultWebScreen::*signal)(),
                            int boundMs, std::function<void()> then) {
    if (!awaited) {
        then();
        return;
    }
    call.arm(std::move(then), boundMs);
    connect(fDefaultWebScreen, signal, &call, &TOnceCall::run,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
}

void FWebDesk::showMaximizedForStart() {
    if (fDefaultWebScreen && !isVisible()) {
        QWidget* view =
            fDefaultWebScreen->browserControl(fDefaultWebScreen->tabWidget()->currentIndex());
        if (view && !view->isHidden()) {
            view->hide();
            heldView = view;
        }
    }
    showMaximized();
    if (!heldView)
        return;
    windowHandle()->installEventFilter(this);
    QTimer::singleShot(heldViewBoundMs, this, &FWebDesk::showHeldView);
}

void FWebDesk::showHeldView() {
    if (windowHandle())
        windowHandle()->removeEventFilter(this);
    if (heldView)
        heldView->show();
    heldView = nullptr;
}

void FWebDesk::connectBrowserButtons() {
    connect(tbProductLink, &QToolButton::clicked, this, &FWebDesk::tbProductLinkClicked);
    connect(tbHome, &QToolButton::clicked, this, &FWebDesk::tbHomeClicked);
    connect(tbBack, &QToolButton::clicked, this, &FWebDesk::tbBackClicked);
    connect(tbForward, &QToolButton::clicked, this, &FWebDesk::tbForwardClicked);
    connect(tbStop, &QToolButton::clicked, this, &FWebDesk::tbStopClicked);
    connect(tbCloseTab, &QToolButton::clicked, this, &FWebDesk::tbCloseTabClicked);
    connect(tbPrint, &QToolButton::clicked, this, &FWebDesk::tbPrintClicked);
    connect(tbFavorites, &QToolButton::clicked, this, &FWebDesk::tbFavoritesClicked);
    connect(addressEdit, &QLineEdit::returnPressed, this, &FWebDesk::tbGoClicked);
    connect(addressCombo, &QComboBox::textActivated, this, &FWebDesk::CBAdressActivated);
}

QString FWebDesk::configFilePath() {
    return QDir::cleanPath(QDir::currentPath() + QStringLiteral("/config.xml"));
}

void FWebDesk::postToSelf(int code, const QString& text) {
    QCoreApplication::postEvent(this, new TPXUserEvent(code, text));
}

// --- state machine -------------------------------------------------------------------------

int FWebDesk::getState() {
    return state;
}

void FWebDesk::setState(int newState) {
    state = newState;
}

void FWebDesk::customEvent(QEvent* event) {
    auto* userEvent = dynamic_cast<TPXUserEvent*>(event);
    if (!userEvent)
        return;
    int code = 0;
    QString text;
    {
        QMutexLocker locker(&userEvent->mutex);
        code = userEvent->code;
        text = userEvent->text;
    }
    dispatcher.dispatch(code, text.toStdString());
}

bool FWebDesk::eventFilter(QObject* watched, QEvent* event) {
    if (watched == addressEdit &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (event->type() == QEvent::KeyPress)
            addressReturn = enter ? AddressReturn::pressed : AddressReturn::none;
        else if (enter)
            addressReturn = AddressReturn::none;
    }
    if (event->type() == QEvent::Expose && heldView && watched == windowHandle())
        showHeldView();
    if (event->type() != QEvent::User)
        return QMainWindow::eventFilter(watched, event);
    auto* request = dynamic_cast<TGUIRequestEvent*>(event);
    if (!request) {
        customEvent(event);
        return true;
    }
    int code = 0;
    {
        QMutexLocker locker(&request->mutex);
        code = request->code;
    }
    if (code != TGUIRequestEvent::requestArrived || !guiConnector)
        return false;
    guiConnector->setActivity(GuiConnectorActivity::busySeconds);
    std::string name;
    // Parsed once, on the connector's thread: the name here and the data to sign in the signing
    // flow come from that one parse. A connector that was handed its request without reading it
    // has none. Once taken, the request lives here alone, and goes when this event is handled.
    std::shared_ptr<const TGUIRequestDocument> parsed = guiConnector->getRequestDocument();
    if (!parsed) {
        std::string requestText;
        guiConnector->getRequest(requestText);
        parsed = std::make_shared<const TGUIRequestDocument>(requestText);
        wipe(requestText);
    }
    guiConnector->releaseRequest();
    const TGUIRequestDocument& document = *parsed;
    guiConnector->getRequestName(name, document);
    switch (dispatcher.guiRequest(name)) {
    case TEventDispatcher::GuiRequestStep::showSignatureRequest:
        makePages();
        signingFlows.enableSignature(document, signatureRequestSeconds);
        return true;
    case TEventDispatcher::GuiRequestStep::showRenewalPinPage:
        initiateLogin(renewalPinSeconds);
        return true;
    case TEventDispatcher::GuiRequestStep::refused:
        return true;
    case TEventDispatcher::GuiRequestStep::unknownMethod:
        break;
    }
    return false;
}

std::string FWebDesk::makeErrorResponse(int errorNo, const std::string& message) {
    return TGUIAnswerDocument::error(errorNo, message);
}

void FWebDesk::doInit() {
    postToSelf(WebDeskEvent::errorMessage);
}

int FWebDesk::openCard(int* identified, QString&) {
    if (identified)
        *identified = 0;
    return 0;
}

int FWebDesk::closeCard() {
    return 0;
}

// --- settings ------------------------------------------------------------------------------

int FWebDesk::setConfigDocument(const QDomDocument& document) {
    return config.setConfigDocument(document);
}

int FWebDesk::getConfigDocument(QDomDocument& out) {
    return config.getConfigDocument(out);
}

QString FWebDesk::getReaderName() {
    return config.getReaderName();
}

int FWebDesk::setReaderName(QString name) {
    return config.setReaderName(name);
}

int FWebDesk::getMaxTabs() {
    return config.getMaxTabs();
}

void FWebDesk::changeLanguage(QString language) {
    const QString file =
        TWebDeskConfig::translationFile(QStringLiteral("."), language, QLocale::system().name());
    if (file.isEmpty()) {
        ANotifier::warning(nullptr, QStringLiteral("Fehler"),
                           QStringLiteral("Die Übersetzungsdatei ist nicht vorhanden. Die "
                                          "Sprache kann nicht eingestellt werden."));
        return;
    }
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translator = new QTranslator;
    if (translator->load(QFileInfo(file).fileName(), QStringLiteral(".")))
        QCoreApplication::installTranslator(translator);
    update();
}

// --- accessors -----------------------------------------------------------------------------

void FWebDesk::setPortalServer(QString host, int port, int mode) {
    portalHost = host;
    portalPort = port;
    portalMode = mode;
    if (fDefaultWebScreen)
        fDefaultWebScreen->setServerInfo(host, port, mode);
}

void FWebDesk::getPortalServer(QString& host, int& port, int& mode) {
    host = portalHost;
    port = portalPort;
    mode = portalMode;
}

void FWebDesk::setGuiServer(QString host, int port, int mode) {
    guiHost = host;
    guiPort = port;
    guiMode = mode;
}

void FWebDesk::getGuiServer(QString& host, int& port, int& mode) {
    host = guiHost;
    port = guiPort;
    mode = guiMode;
}

QString FWebDesk::getPortalURL() {
    if (portalURL.isEmpty())
        portalURL = QStringLiteral("https://%1/veskor/1/").arg(QLatin1String(portalWebHost));
    return portalURL;
}

void FWebDesk::setPortalURL(QString url) {
    portalURL = url;
}

QString FWebDesk::getStartPageURL() {
    if (!startPageURL.isEmpty())
        return startPageURL;
    QDomDocument document;
    if (getConfigDocument(document) && !document.documentElement().isNull())
        return QStringLiteral("https://%1/veskor/3/").arg(QLatin1String(portalWebHost));
    return QString();
}

void FWebDesk::setStartPageURL(QString url) {
    startPageURL = url;
}

int FWebDesk::getPINLength(bool& known, int& length) {
    known = pinLengthKnown;
    length = pinLength;
    return pinLength;
}

void FWebDesk::setPINLength(bool known, int length) {
    pinLengthKnown = known;
    pinLength = length;
}

void FWebDesk::setLoggedIn(bool value) {
    loggedIn = value;
}

bool FWebDesk::isLoggedIn() {
    return loggedIn;
}

void FWebDesk::setAuthenticated(int value) {
    authenticated = value;
}

int FWebDesk::getAuthenticated(int& value) {
    value = authenticated;
    return 1;
}

void FWebDesk::setUserData(const QDomDocument& document) {
    userData = document.cloneNode(true).toDocument();
    userDataPresent = 1;
}

void FWebDesk::getUserData(int& present, QDomDocument& out) {
    present = userDataPresent;
    out = userDataPresent ? userData.cloneNode(true).toDocument() : QDomDocument();
}

void FWebDesk::clearUserData() {
    userData = QDomDocument();
    userDataPresent = 0;
}

int FWebDesk::hasUserData() {
    return userDataPresent;
}

void FWebDesk::setSessionData(const QDomDocument& document) {
    sessionData = document.cloneNode(true).toDocument();
    sessionDataPresent = 1;
}

void FWebDesk::getSessionData(int& present, QDomDocument& out) {
    present = sessionDataPresent;
    out = sessionDataPresent ? sessionData.cloneNode(true).toDocument() : QDomDocument();
}

void FWebDesk::clearSessionData() {
    sessionData = QDomDocument();
    sessionDataPresent = 0;
}

// --- messages and toolbar ------------------------------------------------------------------

void FWebDesk::showMessage(const std::string& text, WebDeskMessage::Mode mode) {
    showMessage(QString::fromStdString(text), mode);
}

int FWebDesk::showMessage(QString text, WebDeskMessage::Mode mode) {
    const QString caption = tr("Fehler");
    setWindowTitle(captionText);
    maintenanceSetEnabled(0);
    if (text.isEmpty())
        text = tr(settingsHint);
    if (mode == WebDeskMessage::boxThenStartPage || mode == WebDeskMessage::box) {
        setToolbarMode(WebDeskToolbar::noSession);
        // The box goes over the window: one that waits for its first page's request (a start
        // step that failed) comes first.
        runAfterFirstPageRequest();
        ANotifier::information(this, caption, text);
        if (mode == WebDeskMessage::boxThenStartPage) {
            fDefaultWebScreen->setStartPage(getStartPageURL());
            fDefaultWebScreen->doInit(getMaxTabs(), maintenanceCardCheck());
        }
        widgetStack->setCurrentWidget(fDefaultWebScreen);
    } else {
        setToolbarMode(WebDeskToolbar::pageToFinish);
        makePages();
        fInfo->doInit(caption, text);
        widgetStack->setCurrentWidget(fInfo);
    }
    processPendingEvents();
    return 1;
}

void FWebDesk::showReaderError(QString& text, int kind) {
    static const std::pair<int, const char*> table[] = {
        {1, QT_TR_NOOP("Es wurde kein verfügbarer Chipkartenleser gefunden.\nSchliessen Sie "
                       "einen Leser an und installieren Sie gegebenenfalls die Treiber.")},
        {2, QT_TR_NOOP("Der ausgewählte Leser wurde nicht gefunden.\nBitte ändern Sie die "
                       "Einstellungen.")},
        {3, QT_TR_NOOP("Ausnahmefehler")},
        {4, QT_TR_NOOP("Die Karte wird nicht unterstützt")},
        {5, QT_TR_NOOP("Die Karte wurde nicht erkannt\nBitte prüfen Sie, ob die Karte richtig im "
                       "Leser steckt")},
    };
    for (const auto& [number, message] : table)
        if (number == kind) {
            text = tr(message);
            return;
        }
    text = tr("Fehler beim Leser-/Kartenzugriff.") + tr(" FehlerNr.:") + QString::number(kind);
}

void FWebDesk::setToolbarMode(WebDeskToolbar::Mode mode) {
    if (mode < WebDeskToolbar::noSession || mode > WebDeskToolbar::pageToFinish)
        return;
    // Per mode: 1 on, 0 off, -1 unchanged.
    struct Row {
        QToolButton* button;
        int modes[4];
    };
    const Row rows[] = {
        {tbLogout, {0, 0, 1, 0}},       {tbLogon, {0, 1, 0, 0}},     {tbConfig, {1, 0, 0, 0}},
        {tbPINChange, {0, 0, 1, 0}},    {tbCardInfo, {-1, 0, 1, 0}}, {tbPrint, {0, 0, 1, 0}},
        {tbFavorites, {0, 0, 1, 0}},    {tbHome, {0, 0, 1, 0}},      {tbStop, {0, 0, 1, 0}},
        {tbProductLink, {0, 0, 1, -1}},
    };
    for (const Row& row : rows)
        if (row.modes[mode] >= 0)
            row.button->setEnabled(row.modes[mode] == 1);
    const int productLinkShown[4] = {0, -1, 1, 0};
    const int logoShown[4] = {-1, -1, 0, 1};
    if (productLinkShown[mode] >= 0)
        productLinkAction->setVisible(productLinkShown[mode] == 1);
    if (logoShown[mode] >= 0)
        logoAction->setVisible(logoShown[mode] == 1);
    addressToolbar->setVisible(mode == WebDeskToolbar::loggedOn);
}

void FWebDesk::destroy() {
    if (destroyed)
        return;
    destroyed = true;
    signingFlows.endSignature();
    stopWorkerThreads();
    widgetStack->removeEventFilter(this);
    deleteLater();
    QCoreApplication::quit();
}

// Every thread is stopped and joined before anything it may post to goes away.
void FWebDesk::stopWorkerThreads() {
    if (guiConnector) {
        guiConnector->stop();
        delete guiConnector;
        guiConnector = nullptr;
    }
    if (maintenanceThread) {
        maintenanceThread->stop();
        maintenanceThread->wait();
        delete maintenanceThread;
        maintenanceThread = nullptr;
    }
    if (logoffThread) {
        logoffThread->stop();
        logoffThread->wait();
        delete logoffThread;
        logoffThread = nullptr;
    }
}

void FWebDesk::maintenanceSetEnabled(int enabled) {
    if (maintenanceThread)
        maintenanceThread->setEnabled(enabled);
}

void FWebDesk::maintenanceSetReaderName(const std::string& name) {
    if (maintenanceThread)
        maintenanceThread->setReaderName(name);
}

// --- configuration flows -------------------------------------------------------------------

void FWebDesk::enableConfiguration() {
    setWindowTitle(captionText);
    setToolbarMode(WebDeskToolbar::pageToFinish);
    maintenanceSetEnabled(0);
    makePages();
    QDomDocument document;
    getConfigDocument(document);
    fConfig->fillReaderList(document);
    widgetStack->setCurrentWidget(fConfig);
}

void FWebDesk::changeConfiguration(const std::string&) {
    makePages();
    QDomDocument chosen;
    fConfig->getConfigDocument(chosen);
    const QString readerName = chosen.documentElement()
                                   .namedItem(QStringLiteral("card"))
                                   .namedItem(QStringLiteral("readername"))
                                   .toElement()
                                   .text();
    setReaderName(readerName);

    QString resultText = QStringLiteral("Die Einstellungen wurden übernommen");
    if (config.writeConfigFile(configFilePath()) != 1)
        resultText = tr("Die Konfiguration wurde übernommen, konnte aber nicht gespeichert werden");
    maintenanceSetReaderName(readerName.toLatin1().toStdString());
    ANotifier::information(this, tr("Information"), resultText);
    postToSelf(WebDeskEvent::stepDone);
}

// --- flows of the card, logon, signing and PIN change ---------------------------------------
// Their bodies live in TCardFlows (card detection, PIN change, card information, browser menu
// mode), TLogonFlows (authentication, logoff, application list) and TSigningFlows (logged-in
// mode, renewal, signing).

void FWebDesk::waitForCard() {
    // Waiting for a card, the window takes the settings' step.
    tbConfig->setEnabled(true);
    cardFlows.waitForCard();
}

void FWebDesk::identifyCard() {
    cardFlows.identifyCard();
}

void FWebDesk::initiateLogin(int timeout) {
    makePages();
    cardFlows.initiateLogin(timeout);
}

void FWebDesk::enablePINChange() {
    makePages();
    cardFlows.enablePINChange();
}

void FWebDesk::doPINChange() {
    makePages();
    cardFlows.doPINChange();
}

int FWebDesk::changePIN(int& code, QString& message, std::string oldPin, std::string newPin) {
    return cardFlows.changePIN(code, message, std::move(oldPin), std::move(newPin));
}

void FWebDesk::cardInfo() {
    makePages();
    cardFlows.cardInfo();
}

void FWebDesk::applyBrowserMenueMode() {
    cardFlows.applyBrowserMenueMode();
}

void FWebDesk::doAuthentication(bool doPostEvent) {
    makePages();
    logonFlows.doAuthentication(doPostEvent);
}

void FWebDesk::logOff(WebDeskLogOff::Mode mode) {
    logonFlows.logOff(mode);
}

void FWebDesk::finishSession(WebDeskFinish::Mode mode) {
    signingFlows.endSignature();
    logonFlows.finishSession(mode);
}

void FWebDesk::parseApplications(QDomNode applications) {
    logonFlows.parseApplications(applications);
}

void FWebDesk::getApplications(int& present, QDomNode& out) {
    logonFlows.getApplications(present, out);
}

void FWebDesk::clearApplications() {
    logonFlows.clearApplications();
}

QStringList FWebDesk::getLogoffAddresses() {
    return logonFlows.getLogoffAddresses();
}

int FWebDesk::logOffWebapplications() {
    return logonFlows.logOffWebapplications();
}

void FWebDesk::activateLoggedInMode(WebDeskLoggedIn::Mode mode) {
    signingFlows.activateLoggedInMode(mode);
}

void FWebDesk::renewAuthentication() {
    signingFlows.renewAuthentication();
}

void FWebDesk::enableSignature(const std::string& bufferToSign, int timeout) {
    makePages();
    signingFlows.enableSignature(bufferToSign, timeout);
}

void FWebDesk::doSign() {
    makePages();
    signingFlows.doSign();
}

bool FWebDesk::holdsSignatureData() const {
    return signingFlows.holdsDocument();
}

int FWebDesk::signIt(int& code, QString& message, std::string& signature, std::string pin,
                     std::string data) {
    return signingFlows.signIt(code, message, signature, std::move(pin), std::move(data));
}

void FWebDesk::tbLogonClicked() {
    postToSelf(WebDeskEvent::logonWanted);
}

// --- the web screen and the address line ----------------------------------------------------

void FWebDesk::navigateForward() {
    fDefaultWebScreen->navigateForward();
}

void FWebDesk::navigateBack() {
    fDefaultWebScreen->navigateBack();
}

void FWebDesk::navigateHome() {
    fDefaultWebScreen->navigateHome();
}

void FWebDesk::navigateStop() {
    fDefaultWebScreen->navigateStop();
}

void FWebDesk::closeBrowser() {
    fDefaultWebScreen->closeBrowser();
}

void FWebDesk::navigateTo(const std::string& address) {
    fDefaultWebScreen->navigateTo(QString::fromStdString(address));
}

void FWebDesk::print() {
    fDefaultWebScreen->print();
}

int FWebDesk::getGuiRequestParole(std::string& parole) {
    return fDefaultWebScreen->getGuiRequestId(parole);
}

std::string FWebDesk::addressLineText() {
    return addressEdit->text().toStdString();
}

void FWebDesk::setAddressLineText(const std::string& text) {
    addressEdit->setText(QString::fromStdString(text));
}

std::string FWebDesk::portalWaitPage() {
    return std::string("https://") + portalWebHost + "/veskor/wait/";
}

void FWebDesk::getMaintenanceStatus(std::string& text, int& code) {
    text.clear();
    code = 0;
    if (!maintenanceThread)
        return;
    // The card watch keeps Latin-1 (reader names); the flows' texts are UTF-8.
    std::string latin1;
    maintenanceThread->getStatus(latin1, code);
    text = QString::fromLatin1(latin1.data(), qsizetype(latin1.size())).toStdString();
}

void FWebDesk::initializeCardSN() {
    if (maintenanceThread)
        maintenanceThread->initializeCardSN();
}

int FWebDesk::checkCardSerialNumber() {
    return cardCheck.checkCardSerialNumber();
}

ACardCheck* FWebDesk::maintenanceCardCheck() {
    return maintenanceThread ? &cardCheck : nullptr;
}

// --- the gui-server connector ----------------------------------------------------------------

bool FWebDesk::hasGuiConnector() {
    return guiConnector != nullptr;
}

void FWebDesk::connectorSetParole(const std::string& parole) {
    if (guiConnector)
        guiConnector->setParole(parole);
}

void FWebDesk::connectorSetActivity(int seconds) {
    if (guiConnector)
        guiConnector->setActivity(seconds);
}

void FWebDesk::connectorSetResponse(const std::string& document) {
    if (guiConnector)
        guiConnector->setResponse(document);
}

void FWebDesk::connectorStart() {
    if (guiConnector)
        guiConnector->start();
}

std::string FWebDesk::translate(const char* sourceText) {
    return tr(sourceText).toStdString();
}

void FWebDesk::processPendingEvents() {
    QCoreApplication::processEvents();
}

// --- slots ---------------------------------------------------------------------------------

void FWebDesk::tbConfigClicked() {
    postToSelf(WebDeskEvent::settingsWanted);
}

void FWebDesk::tbLogoutClicked() {
    logOff(WebDeskLogOff::atPortal);
    QCoreApplication::exit(0);
}

void FWebDesk::tbPINChangeClicked() {
    postToSelf(WebDeskEvent::pinChangeWanted);
    processPendingEvents();
}

void FWebDesk::tbHomeClicked() {
    postToSelf(WebDeskEvent::browserHome);
    processPendingEvents();
    QCoreApplication::sendPostedEvents(this, QEvent::User);
}

void FWebDesk::tbForwardClicked() {
    postToSelf(WebDeskEvent::browserForward);
    processPendingEvents();
    QCoreApplication::sendPostedEvents(this, QEvent::User);
}

void FWebDesk::tbBackClicked() {
    postToSelf(WebDeskEvent::browserBack);
    processPendingEvents();
}

void FWebDesk::tbStopClicked() {
    postToSelf(WebDeskEvent::browserStop);
    processPendingEvents();
}

void FWebDesk::tbCloseTabClicked() {
    postToSelf(WebDeskEvent::browserCloseTab);
    processPendingEvents();
}

void FWebDesk::CBAdressActivated(const QString&) {
    // Enter's load is tbGoClicked's.
    if (addressReturn != AddressReturn::none)
        return;
    postToSelf(WebDeskEvent::browserGoTo);
    processPendingEvents();
}

void FWebDesk::tbGoClicked() {
    if (addressReturn == AddressReturn::went)
        return;
    if (addressReturn == AddressReturn::pressed)
        addressReturn = AddressReturn::went;
    const QString text = addressEdit->text();
    if (addressCombo->count() >= addressCombo->maxCount())
        addressCombo->removeItem(addressCombo->count() - 1);
    const int found = addressCombo->findText(text, Qt::MatchExactly);
    if (found >= 0)
        addressCombo->setCurrentIndex(found);
    else
        addressCombo->insertItem(0, text);
    // The address typed goes, whatever the list's upkeep made the line show (an item removed
    // at the list's end can be the one the line showed).
    postToSelf(WebDeskEvent::browserGoTo, text);
    processPendingEvents();
}

void FWebDesk::tbPrintClicked() {
    postToSelf(WebDeskEvent::browserPrint);
    processPendingEvents();
}

void FWebDesk::tbFavoritesClicked() {
    tbFavorites->showMenu();
    processPendingEvents();
}

void FWebDesk::tbFavoritesShowClicked() {
    makePages();
    fBookmarks->reload();
    fBookmarks->show();
    processPendingEvents();
}

void FWebDesk::tbFavoritesAddClicked() {
    QCoreApplication::postEvent(fDefaultWebScreen,
                                new TPXUserEvent(WebDeskEvent::favouriteAdd, QString()));
    processPendingEvents();
}

void FWebDesk::tbFavoritesOrganiseClicked() {
    // The web screen shows the window's own favourites' window where there is one.
    makePages();
    QCoreApplication::postEvent(fDefaultWebScreen,
                                new TPXUserEvent(WebDeskEvent::favouriteOrganise, QString()));
    processPendingEvents();
}

void FWebDesk::tbProductLinkClicked() {
    // No product-link thread runs in the window, so there is never a link to show.
    fDefaultWebScreen->openBrowser(QStringLiteral("about:blank"));
}

int FWebDesk::tbAboutClicked() {
    std::string versionText;
    fDefaultWebScreen->getVersionText(versionText);
    const std::size_t comma = versionText.find(',');
    const std::string version =
        comma == std::string::npos ? versionText : versionText.substr(comma + 1);
    ANotifier::information(this, QStringLiteral("Haldenfeld"),
                           QStringLiteral("Veskor\n\nVersionsnummer: ") +
                               QString::fromLatin1(version.data(), qsizetype(version.size())));
    return 1;
}

void FWebDesk::tbQuitClicked() {
    finishSession(WebDeskFinish::closeWindow);
    QCoreApplication::quit();
}

int FWebDesk::tbCardInfoClicked() {
    postToSelf(WebDeskEvent::cardInfoWanted);
    processPendingEvents();
    return 1;
}

void FWebDesk::languageChange() {
    setWindowTitle(tr("Veskor"));
    setWindowIconText(tr("Veskor"));
}

void FWebDesk::closeEvent(QCloseEvent* event) {
    if (isLoggedIn()) {
        logOff(WebDeskLogOff::atPortal);
        setLoggedIn(false);
    }
    event->accept();
}
