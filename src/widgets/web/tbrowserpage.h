#pragma once

#include "trequestrecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

#include <optional>
#include <vector>

class TDocumentHolds;
class TTabNavigations;

// A page that reports every navigation before it starts and has its redirects checked against
// what the request redirected carried (its tab's navigations and their requests, TTabNavigations),
// so that a redirect cannot take them elsewhere.
class TBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    TBrowserPage(QWebEngineProfile* profile, QObject* parent);
    // Where the top document tells of the navigations it starts itself.
    void setDocumentHolds(TDocumentHolds* holds);

    // Every navigation of the tab, and what each of its requests carried, for the check of its
    // redirects.
    TTabNavigations& navigations() const { return *tabNavigations; }
    // Every request of the main frame: its redirects, and only they, come while it is under way,
    // until the document it brings begins.
    void noteMainFrameRequest(const QUrl& url);
    bool mainFrameRequestUnderWay() const { return requestUnderWay.has_value(); }
    // Where the page's sub-frames ask for their navigations' tickets.
    void setFrameAddress(const QUrl& address) { frameAsks = address; }
    QUrl frameAddress() const { return frameAsks; }
    // The page is a window that another page opened: its first navigation is that page's.
    void openedByPage() { firstOfWindow = true; }
    // Whether the screen's own load of url waits before it begins (for a ticket of its own): it
    // is then made once it may go, and the page before is left once.
    bool holdOwnLoad(const QUrl& url) {
        bool hold = false;
        emit beforeOwnLoad(url, hold);
        return hold;
    }
    // The screen's command for the tab (Stop, Back, Forward, Reload), before the tab makes it:
    // what was held or decided for its navigations ends as that command ends it.
    void screenCommand(WebAction action) { emit beforeScreenCommand(action); }
    // The form script of the page's documents, in place of the one before: with the address its
    // sub-frames ask at and hosts, the ticket hosts whose navigations they hold.
    void setFormScript(const QStringList& hosts);
    ~TBrowserPage() override;

signals:
    void beforeScreenCommand(QWebEnginePage::WebAction action);
    void beforeNavigate(const QUrl& url, bool isMainFrame);
    // A server redirect of a request that carried credentials, as records hold; refuse stops
    // it.
    void beforeRedirect(const QUrl& url, bool isMainFrame,
                        const std::vector<TRequestRecord>& records, bool& refuse);
    // A new main-frame navigation other than the screen's own loads that expect a ticket or a
    // post, and than the document's own made again for what the screen decided; hold cancels
    // it (the screen then loads it again itself).
    // The screen's own load of url is about to begin; hold keeps it from beginning (the screen
    // makes it later itself).
    void beforeOwnLoad(const QUrl& url, bool& hold);
    void beforeMainFrameNavigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool& hold);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    TTabNavigations* tabNavigations;
    QUrl frameAsks;
    // The name of the event by which the form script asks the page world's script to make a held
    // navigation again: no page's own script knows it.
    const QString pageWorldAsked;
    bool firstOfWindow = false;
    // The main frame's request under way, until the document it brings begins.
    std::optional<QUrl> requestUnderWay;
    void documentBegun(const QUrl& url);
};
