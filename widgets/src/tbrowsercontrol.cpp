/*
 * Wraps a web view so that its user sees one small set of signals and navigation calls. The
 * constructor creates the page, attaches the web channel and relays the signals of page, view and
 * history actions; the remaining methods forward to the view.
 */
#include "tbrowsercontrol.h"

#include "tbrowserpage.h"

#include <QAction>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>

TBrowserControl::TBrowserControl(QWebEngineProfile* profile, QWebChannel* channel, QWidget* parent)
    : QWebEngineView(parent) {
    auto* browserPage = new TBrowserPage(profile, this);
    // The channel is exposed only in the application world, so scripts of the page itself cannot
    // reach it.
    browserPage->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    setPage(browserPage);

    connect(
        browserPage, &QWebEnginePage::newWindowRequested, this,
        [this](QWebEngineNewWindowRequest& request) { emit newWindow(request.requestedUrl()); });
    QAction* back = browserPage->action(QWebEnginePage::Back);
    QAction* forward = browserPage->action(QWebEnginePage::Forward);
    // The changed signal carries no detail and fires for any property of the action, so the
    // enabled state is read anew each time.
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
    connect(this, &QWebEngineView::loadFinished, this, &TBrowserControl::navigateComplete);
    connect(browserPage, &TBrowserPage::beforeNavigate, this, &TBrowserControl::beforeNavigate);
}

void TBrowserControl::navigate(const QString& url) {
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
