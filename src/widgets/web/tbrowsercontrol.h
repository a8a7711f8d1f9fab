#pragma once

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
};
