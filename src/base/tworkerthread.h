// What every worker thread has: the lock behind lock() and unlock() that guards its fields, the
// flags running (the loop runs while it is 1) and enabled (the loop does its work only while it
// is 1), the interval in seconds between two cycles, a status text and code, and the stop flag
// with the wake-up that cuts a pause short. A thread is ended by stop() and wait(), never
// terminated; each subclass stops and waits in its own destructor, while its members still exist.
#pragma once

#include "tpxerror.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <string>

class TWorkerThread : public QThread, public virtual TPXError {
public:
    explicit TWorkerThread(int interval);

    virtual void stop();
    virtual void setInterval(int seconds);
    virtual void getStatus(std::string& text, int& code);
    virtual int isRunning();
    virtual int isEnabled();
    virtual void setEnabled(int on);
    virtual void lock();
    virtual void unlock();

protected:
    // The first step of run(), with the lock held: a stop that came before the thread got going
    // still ends it.
    void startRunning();

    QMutex mutex;
    // Cuts a pause short when the thread is stopped.
    QWaitCondition wakeUp;
    int running = 0;
    int enabled = 0;
    int interval;
    QString statusText;
    int statusCode = 0;
    // Set by stop(): unlike running, it is not cleared again by a loop that starts late.
    bool stopping = false;
};
