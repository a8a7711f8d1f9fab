// A timer on the GUI thread that records the largest gap between its ticks and the sum of the gaps
// over 150 ms: the proof that the window kept answering while a peer stalled, refused or flooded
// it. Many short holds freeze a window as surely as one long one, hence the sum. The bounds a test
// checks are wide on purpose; this says "not frozen", it measures nothing.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class Heartbeat : public QObject {
public:
    explicit Heartbeat(int intervalMs = 50) {
        timer.setInterval(intervalMs);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    }

    // Starts (or restarts) the recording; the first gap runs from now.
    void start() {
        largest = 0;
        held = 0;
        ticks = 0;
        last.start();
        since.start();
        timer.start();
    }

    void stop() {
        // The gap since the last tick counts too: a call that held the thread up to the end of
        // the recording would otherwise go unseen.
        if (timer.isActive())
            tick();
        timer.stop();
    }

    // Largest gap between two ticks (or between start and the first tick), in milliseconds.
    qint64 largestGapMs() const { return largest; }

    // Sum of the gaps longer than heldGapMs: the time the thread was held in long pieces.
    qint64 heldMs() const { return held; }

    // Milliseconds since start().
    qint64 elapsedMs() const { return since.elapsed(); }

    int tickCount() const { return ticks; }

    static constexpr qint64 heldGapMs = 150;

private:
    void tick() {
        const qint64 gap = last.restart();
        if (gap > largest)
            largest = gap;
        if (gap > heldGapMs)
            held += gap;
        ++ticks;
    }

    QTimer timer;
    QElapsedTimer last;
    QElapsedTimer since;
    qint64 largest = 0;
    qint64 held = 0;
    int ticks = 0;
};
