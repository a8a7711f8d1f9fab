// What a tab's page goes through while it is watched: its loads, the main-frame navigations the
// screen decides and lets go, and an ended renderer. Printed for a page that is not shown in time,
// so that a failure says whether the engine started the load, ended it or never reported it.
#pragma once

#include "tbrowserpage.h"
#include "waituntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWebEngineLoadingInfo>

#include <memory>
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
                                     info.url().path() +
                                     // The engine fills it for a load that succeeded too.
                                     (at == 1 || at == 3 ? " " + info.errorString() : QString()));
                             }),
            QObject::connect(page, &TBrowserPage::beforeMainFrameNavigation,
                             [this](const QUrl& to, QWebEnginePage::NavigationType type, bool&) {
                                 add("decides " + to.path() + " type " + QString::number(type));
                             }),
            QObject::connect(page, &TBrowserPage::beforeOwnLoad,
                             [this](const QUrl& to, bool&) { add("own load " + to.path()); }),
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
    // state now: whether its renderer runs a script within 5 s, and what the system says of
    // that process.
    std::string text() {
        QString state = "now: ";
        if (page) {
            state += QString(page->isLoading() ? "loading" : "not loading") + ", asked for " +
                     page->requestedUrl().path() + ", shows " + page->url().path() +
                     ", lifecycle state " + QString::number(int(page->lifecycleState()));
            QElapsedTimer answer;
            answer.start();
            // Shared: the answer may come after the wait.
            const auto answered = std::make_shared<bool>(false);
            page->runJavaScript("1", [answered](const QVariant&) { *answered = true; });
            waitUntil([&] { return *answered || !page; }, 5000);
            state += *answered ? ", its renderer ran a script in " +
                                     QString::number(answer.elapsed()) + " ms"
                               : QString(", its renderer ran no script in 5 s");
            if (page) {
                const qint64 pid = page->renderProcessPid();
                QFile stat("/proc/" + QString::number(pid) + "/stat");
                // The fields after the name: state (3), user and system time in ticks (14, 15).
                const QStringList fields =
                    stat.open(QIODevice::ReadOnly)
                        ? QString::fromLatin1(stat.readAll()).section(')', -1).split(' ')
                        : QStringList();
                state += ", renderer " + QString::number(pid) +
                         (fields.size() > 13 ? " in state " + fields[1] + ", CPU ticks " +
                                                   fields[12] + "+" + fields[13]
                                             : QString(" not found"));
            }
        } else {
            state += "the page is gone";
        }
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
