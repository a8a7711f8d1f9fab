#pragma once

#include <QObject>

#include <functional>
#include <vector>

// Calls that run once: at the first of run() or a bound, and never again. Each call given runs
// in the order given; one given after the others ran waits for the next run() or its own bound.
class TOnceCall : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Adds a call, and the bound after which it and those before it run by themselves.
    void arm(std::function<void()> then, int boundMs);

public slots:
    void run();

private:
    std::vector<std::function<void()>> calls;
};
