#include "tfirstticketwait.h"

#include <algorithm>
#include <utility>

TFirstTicketWait::TFirstTicketWait(UnderWay underWay, Navigate navigate, QObject* parent)
    : QObject(parent), underWay(std::move(underWay)), navigate(std::move(navigate)) {
    bound.setSingleShot(true);
    // The bound is a floor the waiting loads keep: a coarse timer may end up to 5% early.
    bound.setTimerType(Qt::PreciseTimer);
    connect(&bound, &QTimer::timeout, this, &TFirstTicketWait::release);
}

void TFirstTicketWait::load(QObject* control, const QString& url, int boundMs) {
    drop(control);
    if (!underWay()) {
        navigate(control, url);
        return;
    }
    loads.append({control, url});
    bound.start(boundMs);
}

void TFirstTicketWait::drop(const QObject* control) {
    loads.removeIf([&](const Load& load) { return load.control == control || !load.control; });
    if (loads.isEmpty())
        bound.stop();
}

void TFirstTicketWait::clear() {
    loads.clear();
    bound.stop();
}

bool TFirstTicketWait::waiting(const QObject* control) const {
    return std::any_of(loads.begin(), loads.end(),
                       [&](const Load& load) { return load.control && load.control == control; });
}

void TFirstTicketWait::check() {
    if (loads.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!underWay())
                release();
        },
        Qt::QueuedConnection);
}

void TFirstTicketWait::release() {
    bound.stop();
    // Taken out first: a navigation may come back here.
    const QList<Load> due = std::exchange(loads, {});
    for (const Load& load : due)
        if (load.control)
            navigate(load.control, load.url);
}
