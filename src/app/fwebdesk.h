#pragma once

#include "awebdeskflows.h"
#include "tcardcheck.h"
#include "tcardflows.h"
#include "teventdispatcher.h"
#include "tlogonflows.h"
#include "tsigningflows.h"
#include "tstatetables.h"
#include "twebdeskconfig.h"

#include <QDomDocument>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class ACryptoCard;
class ADevice;
class FAbout;
class FBookmarksIE;
class FCardInfo;
class FConfig;
class FDefaultWebScreen;
class FInfo;
class FPINChange;
class FPINRequest;
class FSignIt;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTranslator;
class TGUIConnector;
class TLogoffThread;
class TMaintenanceThread;
class TOnceCall;

// The main window: the toolbars, the pages, the settings and the state machine. Every user
// action, page answer and worker-thread finding arrives here as a TPXUserEvent and goes
// through the dispatcher; the flow methods continue a road only by posting the next event.
class FWebDesk : public QMainWindow, public AWebDeskFlows {
    Q_OBJECT

public:
    // The label of the start-up check when the web screen cannot be shown.
    static constexpr const char* defaultCaption = "Foreign Application Interface";
    static constexpr const char* portalWebHost = "portal.veskor.de";

    // startPage, when the launcher gives one, is the address the first tab opens at: its load
    // goes as soon as the web screen is there, while the rest of the window is made.
    explicit FWebDesk(QWidget* parent = nullptr, const char* name = nullptr,
                      Qt::WindowFlags fl = {}, QString startPage = QString());
    ~FWebDesk() override;

    // The state machine and its accessors.
    int getState() override;
    void setState(int newState) override;
    const TStateTables& stateTables() const { return tables; }

    // Calls then once the first tab's page has been requested (or its load ended without a
    // request), in a turn of the event loop of its own, so that the request has left the
    // engine; at the latest after firstPageRequestBoundMs, and at once when the window opened
    // no first tab. The window's first layout and paint at its maximised size hold the window's
    // thread, on which the engine's browser side runs, for some 90 ms: shown in then, the
    // window paints while the page's answer and the renderer are on their way. Calls given
    // before that run in the order given.
    void afterFirstPageRequest(std::function<void()> then);
    static constexpr int firstPageRequestBoundMs = 1000;
    // Calls then once the first tab's first load has ended (its page shown, or failed, or the
    // tab closed), in a turn of the event loop of its own; at the latest after
    // firstPageLoadBoundMs, and at once when the window opened no first tab. What the first page
    // does not need waits for it: the pages of the other steps (a step that needs them before
    // makes them then).
    void afterFirstPageLoad(std::function<void()> then);
    static constexpr int firstPageLoadBoundMs = 1000;
    // Shows the window maximised. It is laid out at its normal size first, and at the maximised
    // size once the window system has applied it, which is before the window's first expose on
    // most systems. The current tab's view renders its whole picture at each size it is given,
    // so it waits hidden until that expose, and renders once (at the latest after
    // heldViewBoundMs).
    void showMaximizedForStart();
    static constexpr int heldViewBoundMs = 1000;

    // The start step; the window class that knows the launcher's arguments replaces it.
    void doInit() override;
    virtual int openCard(int* identified, QString& errorText);
    virtual int closeCard();

    // Settings.
    virtual int setConfigDocument(const QDomDocument& document);
    virtual int getConfigDocument(QDomDocument& out);
    virtual QString getReaderName();
    virtual int setReaderName(QString name);
    virtual int getMaxTabs();
    virtual void changeLanguage(QString language);

    // Accessors of the session and its servers.
    virtual void setPortalServer(QString host, int port, int mode);
    virtual void getPortalServer(QString& host, int& port, int& mode);
    virtual void setGuiServer(QString host, int port, int mode);
    virtual void getGuiServer(QString& host, int& port, int& mode);
    virtual QString getPortalURL();
    virtual void setPortalURL(QString url);
    virtual QString getStartPageURL();
    virtual void setStartPageURL(QString url);
    virtual int getPINLength(bool& known, int& length);
    virtual void setPINLength(bool known, int length);
    virtual void setLoggedIn(bool loggedIn);
    virtual bool isLoggedIn();
    virtual void setAuthenticated(int value);
    virtual int getAuthenticated(int& value);
    virtual void setUserData(const QDomDocument& document);
    virtual void getUserData(int& present, QDomDocument& out);
    virtual void clearUserData();
    virtual int hasUserData();
    virtual void setSessionData(const QDomDocument& document);
    virtual void getSessionData(int& present, QDomDocument& out);
    virtual void clearSessionData();

    // Messages and toolbar.
    virtual int showMessage(QString text, WebDeskMessage::Mode mode);
    virtual void showReaderError(QString& text, int kind);
    virtual void setToolbarMode(WebDeskToolbar::Mode mode);
    // Stops and joins the worker threads, then schedules the window's deletion.
    virtual void destroy();

    // The flows.
    void showMessage(const std::string& text, WebDeskMessage::Mode mode) override;
    void tbLogonClicked() override;
    void waitForCard() override;
    void identifyCard() override;
    void initiateLogin(int timeout) override;
    void doAuthentication(bool doPostEvent) override;
    void activateLoggedInMode(WebDeskLoggedIn::Mode mode) override;
    void renewAuthentication() override;
    void logOff(WebDeskLogOff::Mode mode) override;
    void finishSession(WebDeskFinish::Mode mode) override;
    void enableConfiguration() override;
    void changeConfiguration(const std::string& data) override;
    void enableSignature(const std::string& bufferToSign, int timeout) override;
    void doSign() override;
    void enablePINChange() override;
    void doPINChange() override;
    void cardInfo() override;
    void applyBrowserMenueMode() override;
    std::string makeErrorResponse(int errorNo, const std::string& message) override;

    void navigateForward() override;
    void navigateBack() override;
    void navigateHome() override;
    void navigateStop() override;
    void closeBrowser() override;
    void navigateTo(const std::string& address) override;
    void print() override;
    int getGuiRequestParole(std::string& parole) override;
    std::string addressLineText() override;
    void setAddressLineText(const std::string& text) override;
    std::string portalWaitPage() override;

    void getMaintenanceStatus(std::string& text, int& code) override;
    void initializeCardSN() override;
    // The web screen's check that the logon card is still in the reader, answered by the
    // maintenance thread (TCardCheck); the check is null when there is no maintenance thread.
    int checkCardSerialNumber();
    ACardCheck* maintenanceCardCheck();

    bool hasGuiConnector() override;
    void connectorSetParole(const std::string& parole) override;
    void connectorSetActivity(int seconds) override;
    void connectorSetResponse(const std::string& document) override;
    void connectorStart() override;

    std::string translate(const char* sourceText) override;
    void processPendingEvents() override;

    // The file the settings are read from and written to.
    static QString configFilePath();

public slots:
    void tbConfigClicked();
    void tbLogoutClicked();
    void tbPINChangeClicked();
    void tbHomeClicked();
    void tbForwardClicked();
    void tbBackClicked();
    void tbStopClicked();
    void tbCloseTabClicked();
    void CBAdressActivated(const QString& url);
    void tbGoClicked();
    void tbPrintClicked();
    void tbFavoritesClicked();
    void tbFavoritesShowClicked();
    void tbFavoritesAddClicked();
    void tbFavoritesOrganiseClicked();
    void tbProductLinkClicked();
    int tbAboutClicked();
    void tbQuitClicked();
    int tbCardInfoClicked();
    void languageChange();

protected:
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // The maintenance thread's controls.
    virtual void maintenanceSetEnabled(int enabled);
    virtual void maintenanceSetReaderName(const std::string& name);
    virtual void stopWorkerThreads();

    void postToSelf(int code, const QString& text = QString());

    // Pages and widgets; the window owns them.
    QStackedWidget* widgetStack = nullptr;
    QWidget* firstPage = nullptr;
    QToolBar* mainToolbar = nullptr;
    QToolBar* addressToolbar = nullptr;
    QToolButton* tbBack = nullptr;
    QToolButton* tbForward = nullptr;
    QToolButton* tbHome = nullptr;
    QToolButton* tbStop = nullptr;
    QToolButton* tbPrint = nullptr;
    QToolButton* tbCloseTab = nullptr;
    QToolButton* tbLogon = nullptr;
    QToolButton* tbLogout = nullptr;
    QToolButton* tbConfig = nullptr;
    QToolButton* tbPINChange = nullptr;
    QToolButton* tbAbout = nullptr;
    QToolButton* tbCardInfo = nullptr;
    QToolButton* tbFavorites = nullptr;
    QToolButton* tbQuit = nullptr;
    QToolButton* tbProductLink = nullptr;
    QAction* productLinkAction = nullptr;
    QAction* logoAction = nullptr;
    QMenu* favoritesMenu = nullptr;
    QLabel* logoLabel = nullptr;
    QLabel* toolbarFiller = nullptr;
    QLabel* addressLabel = nullptr;
    QLabel* addressFiller = nullptr;
    QComboBox* addressCombo = nullptr;
    QLineEdit* addressEdit = nullptr;
    // Enter in the address line: the line and its box report one press more than once, and it
    // goes once (tbGoClicked), as typed.
    enum class AddressReturn { none, pressed, went };
    AddressReturn addressReturn = AddressReturn::none;

    FDefaultWebScreen* fDefaultWebScreen = nullptr;
    // Made by makePages, after the first page or when a step needs them first: null before.
    FBookmarksIE* fBookmarks = nullptr;
    FPINRequest* fPINRequest = nullptr;
    FPINChange* fPINChange = nullptr;
    FInfo* fInfo = nullptr;
    FSignIt* fSignIt = nullptr;
    FConfig* fConfig = nullptr;
    FAbout* fabout = nullptr;
    FCardInfo* fCardInfo = nullptr;

    TMaintenanceThread* maintenanceThread = nullptr;
    TLogoffThread* logoffThread = nullptr;
    TGUIConnector* guiConnector = nullptr;
    QTranslator* translator = nullptr;
    QString captionText;

    ACryptoCard* card = nullptr;
    ADevice* cardDevice = nullptr;
    // The address the first tab opened at when the window was made; empty when it made none.
    QString firstTabURL;

private:
    void init();
    QToolButton* addButton(const char* objectName, const char* text, const char* image,
                           const char* disabledImage);
    void connectBrowserButtons();
    void runAfterFirstPageRequest();
    // Calls then at once unless awaited; otherwise through call, in a turn of the event loop
    // after the screen's signal, or after boundMs.
    void runOnceAfter(TOnceCall& call, bool awaited, void (FDefaultWebScreen::*signal)(),
                      int boundMs, std::function<void()> then);
    // Makes the pages of the steps after the start, once: the information, PIN, signing,
    // settings, about and card pages, and the favourites' window.
    void makePages();
    void showHeldView();

    // What afterFirstPageRequest and afterFirstPageLoad were given, until it ran. The start
    // event is the request's first call, the window's show (the launcher's) its next.
    TOnceCall* firstPageRequestCall = nullptr;
    TOnceCall* firstPageLoadCall = nullptr;
    // The view that showMaximizedForStart holds hidden until the window's first expose.
    QPointer<QWidget> heldView;
    TStateTables tables;
    TEventDispatcher dispatcher;
    TWebDeskConfig config;
    int state = 0;

    bool pinLengthKnown = false;
    int pinLength = 0;
    QString portalHost;
    int portalPort = 0;
    int portalMode = 0;
    QString guiHost;
    int guiPort = 0;
    int guiMode = 0;
    QString portalURL;
    QString startPageURL;
    bool loggedIn = false;
    int authenticated = 0;
    QDomDocument userData;
    int userDataPresent = 0;
    QDomDocument sessionData;
    int sessionDataPresent = 0;
    bool destroyed = false;

protected:
    // Changes the PIN of the window's card object; code 3 after success, 13 after failure,
    // with the text for the user in message.
    virtual int changePIN(int& code, QString& message, std::string oldPin, std::string newPin);
    // Whether the signing flows hold the data of a signature request.
    bool holdsSignatureData() const;

public:
    // Keeps a copy of the portal's trusted applications, collects their logoff addresses and
    // takes the portal address from the application "startseite".
    virtual void parseApplications(QDomNode applications);
    virtual void getApplications(int& present, QDomNode& out);
    // Clears the applications node and the logoff address list.
    virtual void clearApplications();
    virtual QStringList getLogoffAddresses();
    // A plain GET to every logoff address; 1 when each was reached (also for none).
    virtual int logOffWebapplications();

    // Has the window's card sign SHA-1 of data with the PIN; code 3 after success, 13 after a
    // failure, whose text for the user is in message.
    virtual int signIt(int& code, QString& message, std::string& signature, std::string pin,
                       std::string data);

private:
    // The flows work on the window's pages, settings and session; each keeps what only it
    // needs. The window's operations above hand over to them.
    friend class TCardFlows;
    friend class TLogonFlows;
    friend class TSigningFlows;
    TCardCheck cardCheck{maintenanceThread};
    TCardFlows cardFlows{*this};
    TLogonFlows logonFlows{*this};
    TSigningFlows signingFlows{*this};
};
