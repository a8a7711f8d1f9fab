#pragma once

#include "browsermenuemode.h"
#include "theldnavigations.h"
#include "tnavigationrecord.h"
#include "trequestrecord.h"
#include "tsessioncredentials.h"
#include "tticketpool.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QRecursiveMutex>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QWebEnginePage>
#include <QWebEngineScript>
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
class TPageResend;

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

    int browserCount();
    TBrowserControl* browserControl(int tabIndex);
    QTabWidget* tabWidget() const { return TabWidget_Browser; }

    // Called for every request of a tab's page before it is sent: adds the credential headers.
    // What became of it: let go with a ticket, let go without, or sent to wait for its ticket in
    // the client's scheme instead (TFrameDetours), reaching no server before it comes back, or
    // sent back to its own address with its mark first (TRequestRecords), asking no server.
    enum class Sent { plain, ticketed, waiting, marked };
    Sent addCredentials(QWebEngineUrlRequestInfo& info, TBrowserPage* page);
    // Whether a form that posts to action would be posted by the screen with the session fields.
    bool postsForm(const QUrl& action, const QString& method);
    // Whether the screen posts a form with the session fields itself, when its final target is
    // a start address, and the body around its files; body is the form's fields URL-encoded,
    // parts those of a multipart form (see TFormBridge). A form too large to take is refused
    // with a message to the user.
    TSessionCredentials::FormPost formPost(const QUrl& action, const QString& method,
                                           const QString& enctype, const QString& body,
                                           const QVariantList& parts);
    // Tells the user that a form the screen would post is too large, and so was not sent.
    void formTooLarge();
    // The screen's own post of a form that formPost took, to action, as the navigation that
    // will carry its session fields.
    TNavigationRecord ownPost(const QUrl& action, const TSessionCredentials::FormPost& post);
    // Sends a form post that formPost took, its body complete, from control as the navigation
    // record; nothing once the logon it was taken in has ended.
    void postForm(TBrowserControl* control, const TNavigationRecord& record,
                  const TSessionCredentials::FormPost& post, const QByteArray& body);
    // The number of the logon that what is decided now belongs to: a new logon (not a renewal of
    // the same user and session), a logoff, another portal and a new or cleared list of
    // applications begin another, and end what was decided in the one before.
    int logon() const { return logonCount; }
    // A form that the page sends itself: a signing request in the body of a post to a base
    // address goes to the window.
    void formSent(const QUrl& action, const QString& method, const QString& body);

public slots:
    void doInit(int maxTabs, ACardCheck* cardCheck);
    void setProgress(int progress, int progressMax);
    void Pmessage(const QString& text);
    void tabWidgetChangedSlot(int index);
    void navigateComplete2Slot(bool ok);
    void navigationInfoChanged(int index);
    void beforeRedirectSlot(const QUrl& url, bool isMainFrame,
                            const std::vector<TRequestRecord>& records, bool& refuse);
    // A tab's new main-frame navigation: the screen's own load that is to carry a ticket and
    // finds none ready is held until the portal has one registered for it.
    void beforeMainFrameNavigationSlot(const QUrl& url, QWebEnginePage::NavigationType type,
                                       bool& hold);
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

    // The tab of a control, -1 when it has none. Caller holds the lock.
    int tabOf(const QObject* control) const;
    int currentTab();
    // Whether every tab the limit allows is open, so that a new one opens nothing.
    bool atTabLimit();
    // While a session is active, the card check's answer; false also when the screen was
    // deleted during the check. Called without the lock.
    bool cardAllowsNavigation();
    void queueSigningRequest();
    void signingRequest();
    void postToParent(int code, const QString& text);
    // The ticket of control's main-frame request to url, when the request is to carry one: one
    // ready is handed to page for it and the request goes on (false); otherwise the request is
    // held (true), the pool's thread registers a ticket of its own, and send sends it again once
    // the portal has it, or without it, at most the registration's deadline later. Caller holds
    // the lock.
    // number names a navigation that the document holds itself; 0 for the screen's own load.
    using Decided = std::function<void(const TNavigationRecord& record)>;
    bool holdForTicket(TBrowserControl* control, TBrowserPage* page, const QUrl& url, bool post,
                       Decided send, int number = 0);
    // The record of a navigation to url decided for sessionid in this logon, with ticket (none
    // when empty). Caller holds the lock.
    // Its ticket's life ends as given, else a whole life from now.
    TNavigationRecord record(int number, const QUrl& url, const QString& sessionid,
                             const QString& ticket,
                             std::optional<QDeadlineTimer> ends = std::nullopt) const;
    // A ticket of its own for a request that waits for it, drawn and given to the pool's thread
    // to register within a registration's bound: the registration's number, 0 when no ticket can
    // be drawn or the logon's reserve is spent (the request then goes as it is). Caller holds the
    // lock.
    quint64 registerOwnTicket(const TTicketPool::Target& target, QString& ticket);
    // A frame's GET to url that is to carry a ticket of target and finds none ready: sent to wait
    // in the client's scheme while the pool's thread registers one of its own (TFrameDetours);
    // false when it cannot wait (no session, no ticket drawn, the reserve spent) and goes as it
    // is. Caller holds the lock.
    bool detourFrame(QWebEngineUrlRequestInfo& info, TBrowserPage* page, const QUrl& url,
                     const TTicketPool::Target& target);
    // A navigation that a sub-frame's document of page holds until it may go: job (of the
    // client's scheme) is answered then, once what its request carries is decided.
    void holdFrameNavigation(TBrowserPage* page, QWebEngineUrlRequestJob* job);
    // The form script of page's documents: with the address its sub-frames ask at and the
    // ticket hosts.
    QWebEngineScript formScriptOf(const TBrowserPage* page) const;
    // A navigation that control's top document holds until it may go (TPageResend::hold): the
    // number of what was decided for it when it may go at once (0: nothing), -1 when it goes
    // once its ticket is registered, or without it at the registration's bound.
    int holdPageNavigation(TBrowserControl* control, TPageResend* resend, int id, const QUrl& url,
                           bool post);
    // Every tab forgets what was decided for its next request. Caller holds the lock.
    void dropDecided();
    // Another logon begins: what the one before decided, held or took (a held navigation, a
    // ticket decided for a tab's request, a post whose files are still crossing) ends unsent.
    // Caller holds the lock.
    void endLogon();
    // A post of control's page whose files are still crossing ends unsent.
    void dropUpload(TBrowserControl* control);
    // Tells the ticket pool the portal and sessions of the credentials. Caller holds the lock.
    void updateTicketTarget();

    QGridLayout* FDefaultWebScreenLayout = nullptr;
    QTabWidget* TabWidget_Browser = nullptr;
    QWidget* tab = nullptr;

    QRecursiveMutex mutex;
    std::vector<BrowserTab> tabs;
    QList<QPointer<TBrowserControl>> retired;
    BrowserMenueMode menueMode;
    int maxBrowserCount = 2;
    int browserCounter = 0;
    bool suspendTabChanged = false;
    Timings timings;
    // Whether the tab limit's box, shown for a page's request, is up, and until when the page's
    // further requests at the limit go without one.
    bool limitBoxUp = false;
    QDeadlineTimer limitQuiet;
    QString startPage;
    QSize storedTabSize{-1, -1};
    ACardCheck* cardCheck = nullptr;

    // The user, the trusted applications, the ticket hosts and the portal server.
    TSessionCredentials credentials;
    // Tickets registered at that portal for the user's sessions.
    std::unique_ptr<TTicketPool> tickets;
    // The tabs' navigations that wait for a ticket of their own. Goes before the pool.
    std::unique_ptr<THeldNavigations> held;
    int loginMode = 0;
    // The number of the last navigation that a document held and the screen decided for.
    int lastRecord = 0;
    int logonCount = 0;
    std::string guiRequestId;
    QString requestText;

    QWebEngineScript formScript;
    std::unique_ptr<QPrinter> printer;
    QPointer<TBrowserControl> printingControl;

    QString versionText;
    QString launchArgumentText;
};
