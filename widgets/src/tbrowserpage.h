#pragma once

#include <QWebEnginePage>

// A page that reports every navigation before it starts, the hook where the web screen looks
// for signing requests in trusted addresses.
class TBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    TBrowserPage(QWebEngineProfile* profile, QObject* parent);

signals:
    void beforeNavigate(const QUrl& url, bool isMainFrame);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};
