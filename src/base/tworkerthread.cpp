/*
 * Gives a worker thread's loop and its controllers shared flags, interval and status under one
 * mutex. stop() also wakes a pausing loop, and startRunning() respects a stop that came first.
 */
#include "tworkerthread.h"

#include <QMutexLocker>

TWorkerThread::TWorkerThread(int interval) : interval(interval) {}

void TWorkerThread::stop() {
    QMutexLocker locker(&mutex);
    running = 0;
    stopping = true;
    wakeUp.wakeAll();
}

void TWorkerThread::setInterval(int seconds) {
    QMutexLocker locker(&mutex);
    interval = seconds;
}

void TWorkerThread::getStatus(std::string& text, int& code) {
    QMutexLocker locker(&mutex);
    text = statusText.toLatin1().toStdString();
    code = statusCode;
}

int TWorkerThread::isRunning() {
    QMutexLocker locker(&mutex);
    return running;
}

int TWorkerThread::isEnabled() {
    QMutexLocker locker(&mutex);
    return enabled;
}

void TWorkerThread::setEnabled(int on) {
    QMutexLocker locker(&mutex);
    enabled = on;
}

void TWorkerThread::lock() {
    mutex.lock();
}

void TWorkerThread::unlock() {
    mutex.unlock();
}

void TWorkerThread::startRunning() {
    // Takes no lock itself: the caller already holds this non-recursive mutex, and locking again
    // would deadlock.
    running = stopping ? 0 : 1;
}
