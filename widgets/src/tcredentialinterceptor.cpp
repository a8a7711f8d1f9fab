#include "tcredentialinterceptor.h"

#include "fdefaultwebscreen.h"

TCredentialInterceptor::TCredentialInterceptor(FDefaultWebScreen* screen)
    : QWebEngineUrlRequestInterceptor(screen), screen(screen) {}

void TCredentialInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (screen)
        screen->addCredentials(info);
}
