#include "tbrowsercontrol.h"

#include "tbrowserpage.h"
#include "tcredentialinterceptor.h"
#include "tdocumentholds.h"
#include "tnavigationrecord.h"
#include "tstarttrace.h"
#include "ttabnavigations.h"

#include <QAction>
#include <QLabel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

TBrowserControl::TBrowserControl(QWebEngineUrlRequestInterceptor* interceptor, QWebChannel* channel,
                                 QWidget* parent)
    : QWebEngineView(parent), requestInterceptor(interceptor) {
    // The engine's default profile is ready when the first view is: a profile of its own would
    // cost every start a new browser context. It keeps nothing on disk.
    auto* browserPage = new TBrowserPage(QWebEngineProfile::defaultProfile(), this);
    browserPage->setUrlRequestInterceptor(interceptor);
    browserPage->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    setPage(browserPage);

    connect(browserPage, &QWebEnginePage::newWindowRequested, this, &TBrowserControl::newWindow);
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
    // stalled too, so the tab then says so rather than spin without a word. The load's navigation
    // keeps its bound (TTabNavigations::screensLoad); the tab tells it what the engine did.
    TTabNavigations& own = browserPage->navigations();
    connect(&own, &TTabNavigations::screensLoadOverdue, this, [this](const QUrl& url, bool again) {
        if (!again) {
            stop();
            loadOwn(url, true);
            return;
        }
        emit titleChange(tr("Keine Antwort von ") + url.host());
    });
    connect(browserPage, &TBrowserPage::beforeNavigate, &own,
            [&own](const QUrl& url, bool isMainFrame) {
                if (isMainFrame)
                    own.mainFrameGoes(url);
            });
    // The bound counts from when the request actually left (the engine may start it late), and
    // again from each of its redirects.
    if (auto* requests = qobject_cast<TCredentialInterceptor*>(interceptor))
        connect(requests, &TCredentialInterceptor::mainFrameRequest, &own,
                &TTabNavigations::mainFrameRequestLeft);
    // A committed document gets a title at once (its address until it names one); the address
    // shown is no sign: the engine may show the one asked for before its document commits.
    connect(browserPage, &QWebEnginePage::titleChanged, &own, &TTabNavigations::loadCommitted);
    connect(browserPage, &QWebEnginePage::loadingChanged, &own,
            [&own](const QWebEngineLoadingInfo& info) {
                // A stop ends the first request: the user's, or the page's held navigation that
                // ends the one under way.
                const auto status = info.status();
                if (status != QWebEngineLoadingInfo::LoadStartedStatus)
                    own.loadEnded(status == QWebEngineLoadingInfo::LoadStoppedStatus);
            });

    // A page whose render process ended shows nothing until something loads it: the tab loads
    // it again by itself, once, or says why not.
    connect(browserPage, &QWebEnginePage::renderProcessTerminated, this,
            &TBrowserControl::renderEnded);
    if (auto* own = qobject_cast<TCredentialInterceptor*>(interceptor))
        connect(own, &TCredentialInterceptor::mainFrameRequestSeen, this,
                [this](const QUrl& url, bool post, bool signing) {
                    lastRequest = url;
                    lastRequestPost = post;
                    lastRequestSigning = signing;
                });
    connect(browserPage, &TBrowserPage::beforeNavigate, this,
            [this](const QUrl&, bool isMainFrame) {
                if (isMainFrame)
                    navigationBegins();
            });
    // What the tab said goes with the next page: a load that begins, or one under way when the
    // process ended that the engine still brought.
    connect(this, &QWebEngineView::loadStarted, this, [this] {
        if (endedNote)
            endedNote->hide();
    });
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok && endedNote)
            endedNote->hide();
    });
    TStartTrace::mark("first view made");
}

TBrowserControl::~TBrowserControl() {
    // The page outlives this part of the control.
    disconnect(page(), nullptr, this, nullptr);
    disconnect(&tabNavigations(), nullptr, this, nullptr);
}

TTabNavigations& TBrowserControl::tabNavigations() const {
    return static_cast<TBrowserPage*>(page())->navigations();
}

void TBrowserControl::setDocumentHolds(TDocumentHolds* holds) {
    static_cast<TBrowserPage*>(page())->setDocumentHolds(holds);
}

TBrowserControl::Timings& TBrowserControl::timings() {
    static Timings t;
    return t;
}

void TBrowserControl::navigate(const QString& url) {
    TStartTrace::mark("start page asked");
    navigationBegins();
    loadOwn(QUrl::fromUserInput(url), false);
}

void TBrowserControl::openWindow(QWebEngineNewWindowRequest& request) {
    auto* browserPage = static_cast<TBrowserPage*>(page());
    browserPage->openedByPage();
    request.openIn(browserPage);
    // The page now shows the engine's contents of the new window, which know nothing of what was
    // set on the ones they replaced but for the channel and the scripts; its navigation starts
    // only once this returns.
    browserPage->setUrlRequestInterceptor(requestInterceptor);
}

void TBrowserControl::loadOwn(const QUrl& url, bool again) {
    // Decided before it begins: one that waits for its ticket is made once it may go.
    const bool held = static_cast<TBrowserPage*>(page())->holdOwnLoad(url);
    tabNavigations().screensLoad(url, again);
    if (!held)
        load(url);
}

void TBrowserControl::stopLoading() {
    static_cast<TBrowserPage*>(page())->screenCommand(QWebEnginePage::Stop);
    navigationBegins();
    tabNavigations().endScreensLoad();
    stop();
}

void TBrowserControl::goBack() {
    static_cast<TBrowserPage*>(page())->screenCommand(QWebEnginePage::Back);
    navigationBegins();
    tabNavigations().endScreensLoad();
    back();
}

void TBrowserControl::goForward() {
    static_cast<TBrowserPage*>(page())->screenCommand(QWebEnginePage::Forward);
    navigationBegins();
    tabNavigations().endScreensLoad();
    forward();
}

void TBrowserControl::refresh() {
    static_cast<TBrowserPage*>(page())->screenCommand(QWebEnginePage::Reload);
    navigationBegins();
    tabNavigations().endScreensLoad();
    reload();
}

QString TBrowserControl::locationUrl() const {
    return url().toString();
}

QString TBrowserControl::locationName() const {
    return title();
}

void TBrowserControl::navigationBegins() {
    ++navigations;
    // It replaces the one its document held.
    tabNavigations().navigationBegins();
}

void TBrowserControl::renderEnded() {
    const bool soon = lastEnd.isValid() && lastEnd.elapsed() < timings().endedAgainMs;
    lastEnd.start();
    auto* browserPage = static_cast<TBrowserPage*>(page());
    const quint64 at = navigations;
    // Done from the event loop, not inside the engine's report; a navigation begun meanwhile
    // goes instead.
    const auto later = [this, at](auto then) {
        QTimer::singleShot(0, this, [this, at, then] {
            if (navigations == at)
                then();
        });
    };
    const auto say = [&](const QString& label, const QUrl& address) {
        later([this, label, address] { sayEnded(label, address); });
    };
    const auto loadAgain = [&](const QUrl& address) {
        later([this, address] { loadOwn(address, false); });
    };

    // The ended document cannot make the navigation it held any more: the tab loads it itself
    // as the member's next page, as the document would have. A post's body ended with the
    // document.
    if (const std::optional<TTabNavigations::DocumentsNavigation> held =
            browserPage->navigations().documentsNavigation()) {
        if (!held->post && !soon) {
            loadAgain(held->url);
            return;
        }
        // Its ticket's registration is no longer wanted.
        browserPage->navigations().dropHeldTop();
        say(held->post ? tr("Die Seite wurde beendet; das Formular wurde nicht gesendet")
                       : tr("Die Seite wurde beendet; der Link wurde nicht geöffnet"),
            held->url);
        return;
    }
    // The screen's own load waits for its ticket: it goes by itself once that has come.
    if (browserPage->navigations().screensLoadHeld())
        return;
    // The page under way, else the one shown.
    const QUrl own = browserPage->navigations().screensLoadUrl();
    QUrl address = !own.isEmpty()                            ? own
                   : browserPage->mainFrameRequestUnderWay() ? lastRequest
                                                             : url();
    tabNavigations().endScreensLoad();
    // Only a request that the tab may send again by itself is sent again: a post would send its
    // form twice, a signing request would ask the window for a second signature.
    const bool lastOne = TNavigationRecord::bare(address) == TNavigationRecord::bare(lastRequest);
    if (lastOne && lastRequestPost)
        say(tr("Die Seite wurde beendet; das Formular wurde nicht erneut gesendet"), address);
    else if (lastOne && lastRequestSigning)
        say(tr("Die Seite wurde beendet; die Anfrage wurde nicht erneut gesendet"), address);
    else if (soon || address.isEmpty())
        say(tr("Die Seite wurde beendet"), address);
    else
        loadAgain(address);
}

void TBrowserControl::sayEnded(const QString& label, const QUrl& address) {
    // A widget of the client's own: it needs no render process, which may not start at all.
    if (!endedNote) {
        endedNote = new QLabel(this);
        endedNote->setObjectName(QStringLiteral("pageEnded"));
        endedNote->setTextFormat(Qt::PlainText);
        endedNote->setAlignment(Qt::AlignCenter);
        endedNote->setWordWrap(true);
        endedNote->setAutoFillBackground(true);
        endedNote->setBackgroundRole(QPalette::Base);
    }
    endedNote->setText(label + QStringLiteral(".\n\n") + address.toDisplayString());
    endedNote->setGeometry(rect());
    endedNote->raise();
    endedNote->show();
    emit titleChange(label);
}

void TBrowserControl::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    if (endedNote)
        endedNote->setGeometry(rect());
}
