#pragma once

#include "browsermenuemode.h"
#include "tcredentialgate.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ACardCheck;
class QDomNode;
class QGridLayout;
class QPrinter;
class QTabWidget;
class QTimer;
class QWebChannel;
class QWebEngineDownloadRequest;
class QWebEngineUrlRequestInfo;
class QWebEngineUrlRequestJob;
class TBrowserControl;
class TBrowserPage;
class TDocumentHolds;

// The page of the main window that shows web content: one browser control per tab, with the
// session credentials added to the requests of the trusted applications that the portal names.
// It reaches the window only through events posted or sent to its parent and through the card
// check handed to doInit.
class FDefaultWebScreen : public QWidget {
    Q_OBJECT
public:
    explicit FDefaultWebScreen(QWidget* parent = nullptr, const char* name = nullptr);
    ~FDefaultWebScreen() override;

    virtual bool checkBrowserAvailable(QString& errorText);
    virtual void storeTabWidgetSize();
    virtual void restoreTabWidgetSize();
    virtual void reset();
    virtual void setMenueEnabled(bool enabled);
    virtual void print();
    virtual void navigateTo(QString url);
    virtual void openBrowser(QString url);
    virtual void navigateHome();
    virtual void closeBrowser();
    virtual void navigateStop();
    virtual void navigateBack();
    virtual void navigateForward();
    virtual void navigateRefresh();
    // 1 and index set when control is one of the tabs' controls; 0 and index 0 otherwise.
    virtual int getBrowserListIndex(int& index, const QObject* control);
    virtual void setUserData(QString userid, QString sessionid, int loginMode);
    virtual void setServerInfo(QString host, int port, int mode);
    virtual void clearUserData();
    virtual void clearTrustedApplications();
    virtual int setTrustedApplications(const QDomNode& applications);
    virtual QString getStartPage();
    virtual void setStartPage(QString url);
    virtual int getMaxBrowserCount();
    virtual void setBrowserMenueMode(BrowserMenueMode mode);
    virtual void getBrowserMenueMode(BrowserMenueMode& mode);
    // The screen's lock, around the start page and the tool bar's state. Everything else of the
    // screen runs on the window's thread and takes no lock.
    virtual void lock();
    virtual void unlock();
    // Mode 1 adds the current page to the favourites, mode 2 opens them; 1 when done.
    virtual int currentLocation(int mode);
    virtual void setRequestText(std::string text);
    virtual void getRequestText(std::string& text);
    virtual int createTicket(QString& ticket);
    // Announces one ticket; the ticket pool's thread sends it, so the caller never waits on the
    // portal. The screen's own requests never call it: they go through the pool themselves.
    virtual int registerticket(std::string userid, std::string sessionid, std::string ticket);
    virtual int getGuiRequestId(std::string& id);
    // The hosts whose addresses get a ticket (from the configuration); none by default.
    virtual void setTicketHosts(const QStringList& hosts);

    struct Timings {
        // After the box that says the tab limit is reached closed, a page's requests for new
        // windows at the limit open nothing and show nothing for this long.
        int limitQuietMs = 5000;
    };
    void setTimings(const Timings& value) { timings = value; }

    virtual void registerNewBrowser(QString url);
    virtual void unregisterBrowser(int tabIndex);
    virtual void unregisterAllBrowsers();
    virtual void getTrustedApplications(QMap<QString, QStringList>& startUrls,
                                        QMap<QString, QStringList>& basisUrls);
    virtual void increaseBrowserCounter();
    virtual int getBrowserCounter();
    virtual void setMaxBrowserCount(int count);
    // The client's name, a comma and the version of the client's package note, as Latin-1.
    virtual void getVersionText(std::string& text);
    // Kept for the launcher's sake; nothing in the client reads it.
    virtual void setLaunchArgument(std::string argument);
    QString launchArgument() const { return launchArgumentText; }
    // Gives the widget the size of the tabs' page area.
    virtual void setBrowserSize(QWidget* widget);

    // Whether the screen's first tab is open and its page's request has not gone yet (nor has
    // its load ended without one); firstPageRequested follows once.
    bool awaitsFirstPageRequest() const { return firstPageRequest == FirstPageWait::awaited; }
    // Whether the screen's first tab is open and its first load has not ended yet (nor has the
    // tab closed); firstPageLoaded follows once.
    bool awaitsFirstPageLoad() const { return firstPageLoad == FirstPageWait::awaited; }

    int browserCount();
    TBrowserControl* browserControl(int tabIndex);
    QTabWidget* tabWidget() const { return TabWidget_Browser; }

    // The credentials of the tabs' requests and the logon they belong to.
    TCredentialGate& credentialGate() const { return *gate; }
    // Tells the user that a form the screen would post is too large, and so was not sent.
    void formTooLarge();

public slots:
    void doInit(int maxTabs, ACardCheck* cardCheck);
    void setProgress(int progress, int progressMax);
    void Pmessage(const QString& text);
    void tabWidgetChangedSlot(int index);
    void navigateComplete2Slot(bool ok);
    void navigationInfoChanged(int index);
    void languageChange();
    void TabWidget_Browser_currentChanged(int index);
    void browserNewWindowSlot(const QUrl& url);
    void setTabLabelSlot(const QString& title);
    void browserWindowClosingSlot();
    void commandStateChangedSlot(int command, bool enable);
    void preventDownloadSlot(QWebEngineDownloadRequest* download);
    // The browser control's download and exception notices need no answer.
    void downloadBeginSlot();
    void downloadCompleteSlot();
    void showExceptionInfoSlot(int code, const QString& source, const QString& description,
                               const QString& help);

signals:
    // The first tab's page has sent its request, or its load ended before one went (refused,
    // held, failed): once in the screen's life.
    void firstPageRequested();
    // The first tab's first load has ended (its page shown, or failed), or the tab closed
    // before: once in the screen's life.
    void firstPageLoaded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The printer of print(): the default printer. Owned by the caller.
    virtual QPrinter* createPrinter();

private:
    struct BrowserTab {
        QWidget* page = nullptr;
        TBrowserControl* control = nullptr;
        bool back = false;
        bool forward = false;
        QString title;
    };

    // A new tab, unless the tab limit is reached (its box says so): begin starts its first
    // navigation.
    void openTab(const std::function<void(TBrowserControl*)>& begin);
    // A window a page asked for: a new tab, or at the tab limit its box, once in a while.
    void openWindow(const std::function<void(TBrowserControl*)>& begin);
    // The tab of a control, -1 when it has none.
    int tabOf(const QObject* control) const;
    int currentTab();
    // Whether every tab the limit allows is open, so that a new one opens nothing.
    bool atTabLimit();
    // While a session is active, the card check's answer; false also when the screen was
    // deleted during the check.
    bool cardAllowsNavigation();
    void queueSigningRequest();
    void firstPageRequestGone();
    void firstPageLoadEnded();
    void signingRequest();
    void postToParent(int code, const QString& text);
    // The tabs' documents hold their navigations to the ticket hosts of now.
    void ticketHostsChanged();
    // The tabs' documents learn the start addresses of now.
    void startAddressesChanged();

    QGridLayout* FDefaultWebScreenLayout = nullptr;
    QTabWidget* TabWidget_Browser = nullptr;
    QWidget* tab = nullptr;

    // Guards startPage and menueMode; nothing taken under it takes it again.
    QMutex mutex;
    std::vector<BrowserTab> tabs;
    QList<QPointer<TBrowserControl>> retired;
    BrowserMenueMode menueMode;
    int maxBrowserCount = 2;
    int browserCounter = 0;
    bool suspendTabChanged = false;
    enum class FirstPageWait { noTab, awaited, gone };
    FirstPageWait firstPageRequest = FirstPageWait::noTab;
    FirstPageWait firstPageLoad = FirstPageWait::noTab;
    Timings timings;
    // Whether the tab limit's box, shown for a page's request, is up, and until when the page's
    // further requests at the limit go without one.
    bool limitBoxUp = false;
    QDeadlineTimer limitQuiet;
    QString startPage;
    QSize storedTabSize{-1, -1};
    ACardCheck* cardCheck = nullptr;

    // The user, the trusted applications, the ticket hosts, the portal server and the tickets.
    TCredentialGate* gate = nullptr;
    int loginMode = 0;
    std::string guiRequestId;
    QString requestText;

    std::unique_ptr<QPrinter> printer;
    QPointer<TBrowserControl> printingControl;

    QString versionText;
    QString launchArgumentText;
};
