/*
 * Times the gate's work on each request of one page and tallies the outcome. A main-frame request
 * is announced twice, before the gate sees it and after, the second time with whether it asked for
 * a signature. Until setPage has given a page, or once page or gate is gone, requests pass
 * unchanged and uncounted, and only the first signal is emitted.
 */
#include "tcredentialinterceptor.h"

#include "tbrowserpage.h"
#include "tcredentialgate.h"
#include "tstarttrace.h"

#include <QElapsedTimer>

#include <algorithm>

TCredentialInterceptor::TCredentialInterceptor(TCredentialGate* gate)
    : QWebEngineUrlRequestInterceptor(nullptr), gate(gate) {}

void TCredentialInterceptor::setPage(TBrowserPage* browserPage) {
    page = browserPage;
}

void TCredentialInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
        TStartTrace::mark("request", info.requestUrl());
        emit mainFrameRequest();
    }
    if (!gate || !page)
        return;
    const bool mainFrame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    // The gate asks the window for a signature while it looks at the request, on this thread.
    bool signing = false;
    QMetaObject::Connection asks;
    if (mainFrame)
        asks = connect(
            gate, &TCredentialGate::signingRequested, this, [&signing] { signing = true; },
            Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    const TCredentialGate::Sent sent = gate->addCredentials(info, page);
    // Read before the signal below, so that time spent in its slots is not counted.
    const qint64 took = timer.elapsed();
    if (mainFrame) {
        // The lambda writes to the local signing, so the connection must not outlive this call.
        disconnect(asks);
        emit mainFrameRequestSeen(info.requestUrl(), info.requestMethod() == "POST", signing);
    }
    // Sent back to its own address with its mark: the same request comes again at once.
    if (sent == TCredentialGate::Sent::marked) {
        // A sub-frame request marked once, then let go with a ticket, leaves marked, requests,
        // subFrameRequests and subFrameTickets each one higher.
        ++seen.marked;
        return;
    }
    ++seen.requests;
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
        ++seen.mainFrameRequests;
    } else if (sent == TCredentialGate::Sent::waiting) {
        ++seen.waited;
    } else if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame) {
        ++seen.subFrameRequests;
        seen.subFrameTickets += sent == TCredentialGate::Sent::ticketed;
    }
    seen.last = info.requestUrl();
    seen.lastMs = took;
    seen.longestMs = std::max(seen.longestMs, seen.lastMs);
}
