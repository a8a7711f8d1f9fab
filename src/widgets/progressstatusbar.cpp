/*
 * Keeps one process-wide object that drives a progress bar placed in another status bar. create()
 * makes it and instance() hands it out, or null before that. The bar and its owner are held by
 * guarded pointers, so progress and message calls do nothing once the window has gone.
 */
#include "progressstatusbar.h"

#include <QProgressBar>

#include <algorithm>

namespace {
ProgressStatusBar* theInstance = nullptr;
}

ProgressStatusBar* ProgressStatusBar::create(QStatusBar* owner) {
    // hadOwner tells an owner since deleted from one that was null at the start.
    if (theInstance && theInstance->hadOwner && !theInstance->owner) {
        delete theInstance;
        theInstance = nullptr;
    }
    if (!theInstance)
        theInstance = new ProgressStatusBar(owner);
    return theInstance;
}

ProgressStatusBar* ProgressStatusBar::instance() {
    return theInstance;
}

ProgressStatusBar::ProgressStatusBar(QStatusBar* owner)
    : QStatusBar(nullptr), bar(new QProgressBar(this)), owner(owner), hadOwner(owner != nullptr) {
    bar->setTextVisible(false);
    bar->show();
    if (!owner)
        return;
    const int width = owner->width();
    const int height = std::max(0, owner->height() - 20);
    bar->resize(width, height);
    owner->resize(width, height);
    owner->addPermanentWidget(bar, 0);
}

void ProgressStatusBar::setProgress(int progress, int total) {
    if (!bar)
        return;
    if (progress <= 0 || total <= 0) {
        bar->hide();
        return;
    }
    // The bar never starts visibly empty.
    int value = progress;
    // Below five percent, five percent is added: 2 of 100 shows as 7.
    if (static_cast<double>(progress) / total < 0.05)
        value = static_cast<int>(progress + total * 0.05);
    bar->show();
    bar->setMaximum(total);
    bar->setValue(value);
}

void ProgressStatusBar::message(std::string) {
    if (owner)
        owner->clearMessage();
}

void ProgressStatusBar::showOwner(bool show) {
    if (owner)
        owner->setVisible(show);
}
