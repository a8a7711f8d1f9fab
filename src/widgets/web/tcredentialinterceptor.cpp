#include "tcredentialinterceptor.h"

#include "fdefaultwebscreen.h"
#include "tbrowserpage.h"

#include <QElapsedTimer>

#include <algorithm>

TCredentialInterceptor::TCredentialInterceptor(FDefaultWebScreen* screen)
    : QWebEngineUrlRequestInterceptor(nullptr), screen(screen) {}

void TCredentialInterceptor::setPage(TBrowserPage* browserPage) {
    page = browserPage;
}

void TCredentialInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!screen || !page)
        return;
    QElapsedTimer timer;
    timer.start();
    screen->addCredentials(info, page);
    ++seen.requests;
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
        ++seen.mainFrameRequests;
    seen.last = info.requestUrl();
    seen.lastMs = timer.elapsed();
    seen.longestMs = std::max(seen.longestMs, seen.lastMs);
}
