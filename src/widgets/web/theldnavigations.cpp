#include "theldnavigations.h"

#include <algorithm>
#include <utility>

THeldNavigations::THeldNavigations(QObject* parent) : QObject(parent) {
    bound.setSingleShot(true);
    // The bound is a floor the navigations keep: a coarse timer may end up to 5% early.
    bound.setTimerType(Qt::PreciseTimer);
    connect(&bound, &QTimer::timeout, this, &THeldNavigations::boundPassed);
}

void THeldNavigations::hold(QObject* control, quint64 registration, const QString& ticket,
                            int boundMs, Go go) {
    drop(control);
    held.append(
        {control, registration, ticket, QDeadlineTimer(boundMs, Qt::PreciseTimer), std::move(go)});
    arm();
}

void THeldNavigations::drop(const QObject* control) {
    QList<quint64> gone;
    held.removeIf([&](const Held& h) {
        const bool drop = h.control == control || !h.control;
        if (drop)
            gone.append(h.registration);
        return drop;
    });
    arm();
    for (const quint64 registration : gone)
        emit dropped(registration);
}

void THeldNavigations::clear() {
    const QList<Held> gone = std::exchange(held, {});
    bound.stop();
    for (const Held& h : gone)
        emit dropped(h.registration);
}

bool THeldNavigations::waiting(const QObject* control) const {
    return std::any_of(held.begin(), held.end(),
                       [&](const Held& h) { return h.control && h.control == control; });
}

void THeldNavigations::registrationEnded(quint64 registration, bool sent) {
    const auto at = std::find_if(held.begin(), held.end(),
                                 [&](const Held& h) { return h.registration == registration; });
    if (at == held.end())
        return;
    // Taken out first: going may come back here.
    const Held done = std::move(*at);
    held.erase(at);
    arm();
    if (done.control)
        done.go(sent ? done.ticket : QString());
    else
        // Its navigation went with its tab or frame: nothing will carry the ticket.
        emit dropped(registration);
}

void THeldNavigations::boundPassed() {
    QList<Held> due;
    QList<Held> rest;
    for (Held& h : held)
        (h.bound.hasExpired() ? due : rest).append(std::move(h));
    held = std::move(rest);
    arm();
    for (const Held& h : due) {
        if (h.control)
            h.go(QString());
        // The navigation went without it: the registration is no longer wanted.
        emit dropped(h.registration);
    }
}

void THeldNavigations::arm() {
    if (held.isEmpty()) {
        bound.stop();
        return;
    }
    const auto earliest =
        std::min_element(held.begin(), held.end(), [](const Held& a, const Held& b) {
            return a.bound.deadlineNSecs() < b.bound.deadlineNSecs();
        });
    // Rounded up, so that the timer never ends before the bound.
    const qint64 ns = std::max<qint64>(earliest->bound.remainingTimeNSecs(), 0);
    bound.start(static_cast<int>((ns + 999'999) / 1'000'000));
}
