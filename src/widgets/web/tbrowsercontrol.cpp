#include "tbrowsercontrol.h"

#include "tbrowserpage.h"
#include "tcredentialinterceptor.h"
#include "tstarttrace.h"

#include <QAction>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <cstdio>

namespace {

// How long the calling thread has waited for a CPU while it could have run, in ms (Linux's
// scheduler statistics; 0 where there are none).
qint64 cpuWaitMs() {
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    FILE* stats = std::fopen("/proc/thread-self/schedstat", "r");
    if (!stats)
        return 0;
    const bool read = std::fscanf(stats, "%llu %llu", &running, &waiting) == 2;
    std::fclose(stats);
    return read ? qint64(waiting / 1000000) : 0;
}

} // namespace

TBrowserControl::TBrowserControl(QWebEngineUrlRequestInterceptor* interceptor, QWebChannel* channel,
                                 QWidget* parent)
    : QWebEngineView(parent) {
    // The engine's default profile is ready when the first view is: a profile of its own would
    // cost every start a new browser context. It keeps nothing on disk.
    auto* browserPage = new TBrowserPage(QWebEngineProfile::defaultProfile(), this);
    browserPage->setUrlRequestInterceptor(interceptor);
    browserPage->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    setPage(browserPage);

    connect(
        browserPage, &QWebEnginePage::newWindowRequested, this,
        [this](QWebEngineNewWindowRequest& request) { emit newWindow(request.requestedUrl()); });
    QAction* back = browserPage->action(QWebEnginePage::Back);
    QAction* forward = browserPage->action(QWebEnginePage::Forward);
    connect(back, &QAction::changed, this,
            [this, back] { emit commandStateChange(commandBack, back->isEnabled()); });
    connect(forward, &QAction::changed, this,
            [this, forward] { emit commandStateChange(commandForward, forward->isEnabled()); });
    connect(this, &QWebEngineView::titleChanged, this, &TBrowserControl::titleChange);
    connect(this, &QWebEngineView::loadProgress, this,
            [this](int progress) { emit progressChange(progress, 100); });
    connect(browserPage, &QWebEnginePage::linkHovered, this, &TBrowserControl::statusTextChange);
    connect(browserPage, &QWebEnginePage::windowCloseRequested, this,
            &TBrowserControl::windowClosing);
    // A finished or failed load hides the bar; otherwise it stays full for the rest of the
    // session.
    connect(this, &QWebEngineView::loadFinished, this, [this] { emit progressChange(0, 100); });
    connect(this, &QWebEngineView::loadFinished, this, &TBrowserControl::navigateComplete);
    connect(browserPage, &QWebEnginePage::loadingChanged, this,
            [](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                    TStartTrace::mark("navigation started", info.url());
                else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                    TStartTrace::mark("page loaded", info.url());
            });
    connect(browserPage, &TBrowserPage::beforeNavigate, this, &TBrowserControl::beforeNavigate);

    // Under load the engine now and then starts the tab's own load, sends its request and gets
    // the answer, but never commits the document: the tab would stay loading on the page before
    // for good. The load is made again once; where it was seen, the same address loaded again
    // stalled too, so the tab then says so rather than spin without a word.
    commitBound.setSingleShot(true);
    connect(&commitBound, &QTimer::timeout, this, &TBrowserControl::ownLoadOverdue);
    connect(browserPage, &TBrowserPage::beforeNavigate, this,
            [this](const QUrl& url, bool isMainFrame) {
                if (isMainFrame)
                    ownLoadGoes(url);
            });
    // The bound counts from when the request actually left (the engine may start it late), and
    // again from each of its redirects.
    if (auto* requests = qobject_cast<TCredentialInterceptor*>(interceptor))
        connect(requests, &TCredentialInterceptor::mainFrameRequest, this, [this] {
            if (ownLoadWent)
                startCommitBound();
        });
    // A committed document gets a title at once (its address until it names one); the address
    // shown is no sign: the engine may show the one asked for before its document commits.
    connect(browserPage, &QWebEnginePage::titleChanged, this, [this] {
        if (ownLoadWent)
            endOwnLoad();
    });
    connect(browserPage, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                // A stop ends the first request: the user's, or the page's held navigation that
                // ends the one under way. Once the load is made again, only its own end counts,
                // since the stop of the first may come after it.
                const auto status = info.status();
                if (ownLoadWent && status != QWebEngineLoadingInfo::LoadStartedStatus &&
                    (status != QWebEngineLoadingInfo::LoadStoppedStatus || !madeAgain))
                    endOwnLoad();
            });
    TStartTrace::mark("first view made");
}

TBrowserControl::Timings& TBrowserControl::timings() {
    static Timings t;
    return t;
}

void TBrowserControl::navigate(const QString& url) {
    TStartTrace::mark("start page asked");
    ownLoad = QUrl::fromUserInput(url);
    madeAgain = false;
    loadOwn();
}

void TBrowserControl::loadOwn() {
    ownLoadWent = false;
    commitBound.stop();
    load(ownLoad);
}

void TBrowserControl::ownLoadGoes(const QUrl& url) {
    if (ownLoad.isEmpty() || ownLoadWent)
        return;
    // The engine writes the address in its own form: an empty path as "/", a host in Unicode
    // as its "xn--" form.
    const auto form = [](const QUrl& u) {
        QUrl adjusted = u.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
        if (adjusted.path().isEmpty())
            adjusted.setPath(QStringLiteral("/"));
        return adjusted.toEncoded();
    };
    // Another navigation of the tab went before it: the own load was replaced while the screen
    // held it.
    if (form(url) != form(ownLoad)) {
        endOwnLoad();
        return;
    }
    ownLoadWent = true;
    startCommitBound();
}

void TBrowserControl::startCommitBound() {
    cpuWaitAtStart = cpuWaitMs();
    cpuWaitCounted = 0;
    commitBound.start(timings().commitBoundMs);
}

void TBrowserControl::ownLoadOverdue() {
    // The engine commits the document on this thread: the time it waited for a CPU on a loaded
    // machine is no time the engine had, and does not count.
    const qint64 waited = cpuWaitMs() - cpuWaitAtStart;
    if (waited - cpuWaitCounted > 0) {
        commitBound.start(int(waited - cpuWaitCounted));
        cpuWaitCounted = waited;
        return;
    }
    if (!madeAgain) {
        madeAgain = true;
        stop();
        loadOwn();
        return;
    }
    const QString host = ownLoad.host();
    endOwnLoad();
    emit titleChange(tr("Keine Antwort von ") + host);
}

void TBrowserControl::endOwnLoad() {
    ownLoad.clear();
    ownLoadWent = false;
    commitBound.stop();
}

void TBrowserControl::stopLoading() {
    endOwnLoad();
    stop();
}

void TBrowserControl::goBack() {
    endOwnLoad();
    back();
}

void TBrowserControl::goForward() {
    endOwnLoad();
    forward();
}

void TBrowserControl::refresh() {
    endOwnLoad();
    reload();
}

QString TBrowserControl::locationUrl() const {
    return url().toString();
}

QString TBrowserControl::locationName() const {
    return title();
}
