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
    const FDefaultWebScreen::Sent sent = screen->addCredentials(info, page);
    // Sent back to its own address with its mark: the same request comes again at once.
    if (sent == FDefaultWebScreen::Sent::marked) {
        ++seen.marked;
        return;
    }
    ++seen.requests;
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
        ++seen.mainFrameRequests;
    } else if (sent == FDefaultWebScreen::Sent::waiting) {
        ++seen.waited;
    } else if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame) {
        ++seen.subFrameRequests;
        seen.subFrameTickets += sent == FDefaultWebScreen::Sent::ticketed;
    }
    seen.last = info.requestUrl();
    seen.lastMs = timer.elapsed();
    seen.longestMs = std::max(seen.longestMs, seen.lastMs);
}
