// The screen's own loads that wait for the first ticket of a session. The first page of a logon
// is the one most likely to be a trusted application's: it waits for a ticket the portal knows
// rather than go without one, but never longer than one registration may take, counted from when
// that load began waiting, whatever loads come after it. A waiting load ends when its control is
// navigated otherwise, stopped or closed, and when the session or the applications are cleared.
// Used on one thread; the controls are any objects that navigate.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class TFirstTicketWait : public QObject {
    Q_OBJECT
public:
    // Whether the session's first ticket is still being registered.
    using UnderWay = std::function<bool()>;
    // Loads url in control.
    using Navigate = std::function<void(QObject* control, const QString& url)>;

    TFirstTicketWait(UnderWay underWay, Navigate navigate, QObject* parent = nullptr);

    // Loads url in control now or, while the first ticket is under way, once it is there or
    // boundMs from now have passed. Either way a load that control had waiting ends.
    void load(QObject* control, const QString& url, int boundMs);
    // The waiting load of control ends without going.
    void drop(const QObject* control);
    // Every waiting load ends without going.
    void clear();
    bool waiting(const QObject* control) const;
    // The first ticket's registration has ended, or the session changed: the waiting loads go
    // if it is no longer under way. They go from the event loop, never inside the caller.
    void releaseIfNotUnderWay();

private:
    struct Load {
        QPointer<QObject> control;
        QString url;
        QDeadlineTimer bound;
    };
    // The waiting loads go: all of them, or those whose bound has passed.
    void release(bool all);
    // Sets the timer for the earliest bound of the waiting loads.
    void arm();

    UnderWay underWay;
    Navigate navigate;
    QList<Load> loads;
    // Ends a load's wait, should the registration outlast its deadline.
    QTimer bound;
};
