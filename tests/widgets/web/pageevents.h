// What a tab's page goes through while it is watched: its loads, the main-frame navigations the
// screen decides and lets go, and an ended renderer. Printed for a page that is not shown in time,
// so that a failure says whether the engine started the load, ended it or never reported it.
#pragma once

#include "tbrowserpage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWebEngineLoadingInfo>

#include <string>

namespace webtest {

class PageEvents {
public:
    explicit PageEvents(TBrowserPage* page) : page(page) {
        clock.start();
        watching = {
            QObject::connect(page, &QWebEnginePage::loadingChanged,
                             [this](const QWebEngineLoadingInfo& info) {
                                 static const char* const states[] = {"started", "stopped",
                                                                      "succeeded", "failed"};
                                 const int at = int(info.status());
                                 add(QString("load ") +
                                     (at >= 0 && at < 4 ? states[at] : "in state ?") + " " +
                                     info.url().path() + " " + info.errorString());
                             }),
            QObject::connect(
                page, &TBrowserPage::beforeMainFrameNavigation,
                [this](const QUrl& to, QWebEnginePage::NavigationType type, int own, bool&) {
                    add("decides " + to.path() + " type " + QString::number(type) + " own " +
                        QString::number(own));
                }),
            QObject::connect(page, &TBrowserPage::beforeNavigate,
                             [this](const QUrl& to, bool mainFrame) {
                                 if (mainFrame)
                                     add("goes " + to.path());
                             }),
            QObject::connect(
                page, &QWebEnginePage::renderProcessTerminated,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                    add("renderer ended " + QString::number(status) + " " + QString::number(code));
                })};
    }
    ~PageEvents() {
        for (const auto& c : watching)
            QObject::disconnect(c);
    }
    PageEvents(const PageEvents&) = delete;
    PageEvents& operator=(const PageEvents&) = delete;

    // The events, one per line, each with the milliseconds since watching began, and the page's
    // state now.
    std::string text() const {
        QString state = "now: ";
        if (page)
            state += QString(page->isLoading() ? "loading" : "not loading") + ", asked for " +
                     page->requestedUrl().path() + ", shows " + page->url().path();
        else
            state += "the page is gone";
        return (events.isEmpty() ? QString("nothing reported") : events.join("\n  "))
                   .toStdString() +
               "\n  " + state.toStdString();
    }

private:
    void add(const QString& event) {
        events.append(QString::number(clock.elapsed()) + " " + event);
    }

    QPointer<TBrowserPage> page;
    QElapsedTimer clock;
    QStringList events;
    QList<QMetaObject::Connection> watching;
};

} // namespace webtest
