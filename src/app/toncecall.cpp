#include "toncecall.h"

#include <QTimer>

void TOnceCall::arm(std::function<void()> then, int boundMs) {
    call = std::move(then);
    QTimer::singleShot(boundMs, this, &TOnceCall::run);
}

void TOnceCall::run() {
    if (!call)
        return;
    // Taken first: the call may itself run this again.
    const std::function<void()> then = std::move(call);
    call = nullptr;
    then();
}
