#pragma once

#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>

class FDefaultWebScreen;
class TBrowserPage;

// Hands the web screen every request of one tab's page before it leaves, so that the screen can
// add the session credentials of trusted applications.
class TCredentialInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit TCredentialInterceptor(FDefaultWebScreen* screen);
    void setPage(TBrowserPage* page);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QPointer<FDefaultWebScreen> screen;
    QPointer<TBrowserPage> page;
};
