/*
 * Holds page loads back while a caller-supplied check says so, then passes them to navigate. The
 * waiting loads share one list and one single-shot timer, which arm() sets for the earliest
 * deadline after load, drop and release change the list. A load leaves by its deadline, by a
 * release of all, or unsent through drop and clear.
 */
#include "tfirstticketwait.h"

#include <algorithm>
#include <utility>

TFirstTicketWait::TFirstTicketWait(UnderWay underWay, Navigate navigate, QObject* parent)
    : QObject(parent), underWay(std::move(underWay)), navigate(std::move(navigate)) {
    bound.setSingleShot(true);
    // The bound is a floor the waiting loads keep: a coarse timer may end up to 5% early.
    bound.setTimerType(Qt::PreciseTimer);
    connect(&bound, &QTimer::timeout, this, [this] { release(false); });
}

void TFirstTicketWait::load(QObject* control, const QString& url, int boundMs) {
    // Runs even when the new load goes at once, or an older waiting one could navigate the control
    // afterwards.
    drop(control);
    if (!underWay()) {
        navigate(control, url);
        return;
    }
    loads.append({control, url, QDeadlineTimer(boundMs, Qt::PreciseTimer)});
    arm();
}

void TFirstTicketWait::drop(const QObject* control) {
    loads.removeIf([&](const Load& load) { return load.control == control || !load.control; });
    arm();
}

void TFirstTicketWait::clear() {
    loads.clear();
    bound.stop();
}

bool TFirstTicketWait::waiting(const QObject* control) const {
    return std::any_of(loads.begin(), loads.end(),
                       [&](const Load& load) { return load.control && load.control == control; });
}

void TFirstTicketWait::releaseIfNotUnderWay() {
    if (loads.isEmpty())
        return;
    // underWay is asked when the queued call runs, since its answer may have changed by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!underWay())
                release(true);
        },
        Qt::QueuedConnection);
}

void TFirstTicketWait::release(bool all) {
    // Taken out first: a navigation may come back here.
    QList<Load> due;
    QList<Load> rest;
    for (Load& load : loads)
        (all || load.bound.hasExpired() ? due : rest).append(std::move(load));
    // List and timer are settled before the first navigate, so a load added from inside one is
    // kept.
    loads = std::move(rest);
    arm();
    for (const Load& load : due)
        if (load.control)
            navigate(load.control, load.url);
}

void TFirstTicketWait::arm() {
    if (loads.isEmpty()) {
        bound.stop();
        return;
    }
    const auto earliest =
        std::min_element(loads.begin(), loads.end(), [](const Load& a, const Load& b) {
            return a.bound.deadlineNSecs() < b.bound.deadlineNSecs();
        });
    // Rounded up, so that the timer never ends before the bound.
    const qint64 ns = std::max<qint64>(earliest->bound.remainingTimeNSecs(), 0);
    // 2,000,001 ns left gives 3 ms; 0 fires on the next event loop pass.
    bound.start(static_cast<int>((ns + 999'999) / 1'000'000));
}
