/*
 * Forwards the requests of one page to the screen.
 */
#include "tcredentialinterceptor.h"

#include "fdefaultwebscreen.h"
#include "tbrowserpage.h"

TCredentialInterceptor::TCredentialInterceptor(FDefaultWebScreen* screen)
    : QWebEngineUrlRequestInterceptor(nullptr), screen(screen) {}

void TCredentialInterceptor::setPage(TBrowserPage* browserPage) {
    page = browserPage;
}

void TCredentialInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    // Either pointer turns null when its object is destroyed; the request then continues
    // unchanged.
    if (screen && page)
        screen->addCredentials(info, page);
}
