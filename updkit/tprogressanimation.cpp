#include "tprogressanimation.h"

#include <QProgressDialog>
#include <cstdlib>

namespace {
constexpr int kRestMs = 800;
}

TProgressAnimation::TProgressAnimation(QProgressDialog* dialog, int totalSteps)
    : dialog(dialog), totalSteps(totalSteps) {
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] { step(); });
}

void TProgressAnimation::start() {
    stopped = false;
    next = 1;
    timer.start(0);
}

void TProgressAnimation::stop() {
    stopped = true;
    timer.stop();
}

void TProgressAnimation::step() {
    if (stopped)
        return;
    // The bar stops one short of the total: only the end of the installation sets the total,
    // which hides the dialog.
    if (next >= totalSteps) {
        next = 1;
        timer.start(kRestMs);
        return;
    }
    dialog->setValue(next++);
    timer.start(std::rand() % 500);
}
