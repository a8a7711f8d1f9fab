#pragma once

#include <QObject>

#include <functional>

// A call that runs once: at the first of run() or its bound, and never again. Before it is given
// a call, and once that has run, run() does nothing.
class TOnceCall : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Sets the call, and the bound after which it runs by itself.
    void arm(std::function<void()> then, int boundMs);

public slots:
    void run();

private:
    std::function<void()> call;
};
