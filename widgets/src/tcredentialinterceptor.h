#pragma once

#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>

class FDefaultWebScreen;

// Hands the web screen every request of its tabs before it leaves, so that the screen can add
// the session credentials of trusted applications.
class TCredentialInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit TCredentialInterceptor(FDefaultWebScreen* screen);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QPointer<FDefaultWebScreen> screen;
};
