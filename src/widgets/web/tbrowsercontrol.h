#pragma once

#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

class QWebChannel;
class QWebEngineScript;
class QWebEngineUrlRequestInterceptor;

// One browser tab: a web view with the few commands and events the web screen uses, so that
// the screen does not depend on more of the engine than it needs.
class TBrowserControl : public QWebEngineView {
    Q_OBJECT
public:
    enum Command { commandForward = 1, commandBack = 2 };

    struct Timings {
        // The tab's own load whose document has not committed this long after its request went
        // (not counting the time the window's thread waited for a CPU) is stopped and made
        // again, once; when that one has not committed either, the tab says so. Tests shorten
        // it.
        int commitBoundMs = 15000;
    };
    static Timings& timings();

    // Every request of the tab passes interceptor; the scripts of the page's application world
    // reach channel.
    TBrowserControl(QWebEngineUrlRequestInterceptor* interceptor, QWebChannel* channel,
                    QWidget* parent);

    void navigate(const QString& url);
    void stopLoading();
    void goBack();
    void goForward();
    void refresh();
    QString locationUrl() const;
    QString locationName() const;

signals:
    void newWindow(const QUrl& url);
    void commandStateChange(int command, bool enable);
    void titleChange(const QString& title);
    void progressChange(int progress, int progressMax);
    void statusTextChange(const QString& text);
    void windowClosing();
    void navigateComplete(bool ok);
    void beforeNavigate(const QUrl& url, bool isMainFrame);

private:
    void loadOwn();
    void ownLoadGoes(const QUrl& url);
    void startCommitBound();
    void ownLoadOverdue();
    void endOwnLoad();

    // The screen's own load (navigate) until its document commits: its address, whether its
    // request has gone (one the screen holds for a ticket goes only once that has come), and
    // whether it was made again.
    QUrl ownLoad;
    bool ownLoadWent = false;
    bool madeAgain = false;
    QTimer commitBound;
    // The window's thread's wait for a CPU when the bound began, and how much of it the bound
    // was lengthened by.
    qint64 cpuWaitAtStart = 0;
    qint64 cpuWaitCounted = 0;
};
