// What a tab's page goes through while it is watched: its loads, the main-frame navigations the
// screen decides and lets go, and an ended renderer. Printed for a page that is not shown in time,
// so that a failure says whether the engine started the load, ended it or never reported it.
#pragma once

#include "tbrowserpage.h"
#include "waituntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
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
               "\n  " + state.toStdString() +
               "\n  the engine's processes: " + engineProcesses().toStdString();
    }

private:
    // The engine's helper processes of this program (those it started and those they forked),
    // each with its kind, its state and where it waits in the kernel: whether a renderer for a
    // load that is not committed was started at all, and whether its maker is stuck.
    static QString engineProcesses() {
        const auto read = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QString self = QString::number(QCoreApplication::applicationPid());
        // The fields after the name of each process found: state (3), parent (4).
        QMap<QString, QStringList> found;
        // Two rounds: the helpers this program started, then the processes they forked.
        for (int round = 0; round < 2; ++round) {
            for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
                if (pid.toLongLong() <= 0 || found.contains(pid))
                    continue;
                const QStringList fields =
                    QString::fromLatin1(read("/proc/" + pid + "/stat")).section(')', -1).split(' ');
                if (fields.size() < 3 || (fields[2] != self && !found.contains(fields[2])) ||
                    !read("/proc/" + pid + "/cmdline").contains("QtWebEngineProcess"))
                    continue;
                found.insert(pid, fields);
            }
        }
        QStringList lines;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            const QString& pid = it.key();
            const QStringList& fields = it.value();
            QString kind = "?";
            for (const QByteArray& arg : read("/proc/" + pid + "/cmdline").split('\0'))
                if (arg.startsWith("--type="))
                    kind = QString::fromLatin1(arg.mid(7));
            // A process a zygote forked keeps its maker's arguments.
            if (kind == "zygote" && found.contains(fields[2]))
                kind = "forked by a zygote";
            // The innermost kernel calls of its main thread, names only.
            QStringList calls;
            for (const QByteArray& frame : read("/proc/" + pid + "/stack").split('\n'))
                if (!frame.isEmpty() && calls.size() < 4)
                    calls << QString::fromLatin1(frame).section(' ', 1, 1).section('+', 0, 0);
            lines << pid + " " + kind + " (parent " + fields[2] + ") in state " + fields[1] +
                         ", waits in " + QString::fromLatin1(read("/proc/" + pid + "/wchan")) +
                         " (" + calls.join(" < ") + ")";
        }
        return lines.isEmpty() ? QString("none") : "\n    " + lines.join("\n    ");
    }

    void add(const QString& event) {
        events.append(QString::number(clock.elapsed()) + " " + event);
    }

    QPointer<TBrowserPage> page;
    QElapsedTimer clock;
    QStringList events;
    QList<QMetaObject::Connection> watching;
};

} // namespace webtest
