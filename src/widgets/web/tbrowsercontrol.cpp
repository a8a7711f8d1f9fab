#include "tbrowsercontrol.h"

#include "tbrowserpage.h"
#include "tstarttrace.h"

#include <QAction>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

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
    TStartTrace::mark("first view made");
}

void TBrowserControl::navigate(const QString& url) {
    TStartTrace::mark("start page asked");
    load(QUrl::fromUserInput(url));
}

void TBrowserControl::stopLoading() {
    stop();
}

void TBrowserControl::goBack() {
    back();
}

void TBrowserControl::goForward() {
    forward();
}

void TBrowserControl::refresh() {
    reload();
}

QString TBrowserControl::locationUrl() const {
    return url().toString();
}

QString TBrowserControl::locationName() const {
    return title();
}
