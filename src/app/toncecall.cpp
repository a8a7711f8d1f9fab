#include "toncecall.h"

#include <QTimer>

void TOnceCall::arm(std::function<void()> then, int boundMs) {
    calls.push_back(std::move(then));
    QTimer::singleShot(boundMs, this, &TOnceCall::run);
}

void TOnceCall::run() {
    // Taken first: a call may itself run this again, or give another.
    std::vector<std::function<void()>> due;
    due.swap(calls);
    for (const std::function<void()>& then : due)
        then();
}
