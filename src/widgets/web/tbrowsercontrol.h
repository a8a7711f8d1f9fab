#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <optional>

class QLabel;
class QWebChannel;
class TDocumentHolds;
class TTabNavigations;
class QWebEngineNewWindowRequest;
class QWebEngineScript;
class QWebEngineUrlRequestInterceptor;

// One browser tab: a web view with the few commands and events the web screen uses, so that
// the screen does not depend on more of the engine than it needs.
class TBrowserControl : public QWebEngineView {
    Q_OBJECT
public:
    enum Command { commandForward = 1, commandBack = 2 };

    struct Timings {
        // A tab whose render process ends again this soon after the last end is not loaded
        // again by itself: it says so. Tests shorten it.
        int endedAgainMs = 60000;
    };
    static Timings& timings();

    // Every request of the tab passes interceptor; the scripts of the page's application world
    // reach channel.
    TBrowserControl(QWebEngineUrlRequestInterceptor* interceptor, QWebChannel* channel,
                    QWidget* parent);
    ~TBrowserControl() override;
    // Where the tab's top document tells of the navigations it holds itself (see TBrowserPage).
    void setDocumentHolds(TDocumentHolds* holds);

    void navigate(const QString& url);
    // The tab becomes the window that another tab's page asked for: the engine's navigation goes
    // on in it as the page made it. Only inside the handler of newWindow.
    void openWindow(QWebEngineNewWindowRequest& request);
    void stopLoading();
    void goBack();
    void goForward();
    void refresh();
    QString locationUrl() const;
    QString locationName() const;

signals:
    // Handled at once: the request is void once the handler returned.
    void newWindow(QWebEngineNewWindowRequest& request);
    void commandStateChange(int command, bool enable);
    void titleChange(const QString& title);
    void progressChange(int progress, int progressMax);
    void statusTextChange(const QString& text);
    void windowClosing();
    void navigateComplete(bool ok);
    void beforeNavigate(const QUrl& url, bool isMainFrame);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWebEngineUrlRequestInterceptor* requestInterceptor;
    // The screen's own load of url (again: made once more, as it did not commit in its bound),
    // which the tab's navigations keep until its document commits (TTabNavigations::screensLoad):
    // made now, or once its ticket has come.
    void loadOwn(const QUrl& url, bool again);
    TTabNavigations& tabNavigations() const;

    // The page's render process ended: what the tab does about it is decided now, from what the
    // tab knew then, and done from the event loop.
    void renderEnded();
    // The tab shows label in its tab and over its page, with the address that ended.
    void sayEnded(const QString& label, const QUrl& address);
    void navigationBegins();
    // The main frame's last request, and whether it was a post or asked the window for a
    // signature: the tab never sends such a one again by itself.
    QUrl lastRequest;
    bool lastRequestPost = false;
    bool lastRequestSigning = false;
    // Since the render process last ended.
    QElapsedTimer lastEnd;
    // Counts the navigations the tab begins, so that one after an end replaces what the end
    // would have loaded.
    quint64 navigations = 0;
    QLabel* endedNote = nullptr;
};
