// A timer on the GUI thread that records the largest gap between its ticks and the sum of the gaps
// over 150 ms: the proof that the window kept answering while a peer stalled, refused or flooded
// it. Many short holds freeze a window as surely as one long one, hence the sum. The bounds a test
// checks are wide on purpose; this says "not frozen", it measures nothing.
//
// A gap counts only the time the thread was not kept from running by the scheduler: the time it
// waited in the run queue during the gap (the second field of /proc/thread-self/schedstat, read at
// each tick on the thread that ticks) is taken off the wall-clock gap. What the code holds counts
// (a loop, a blocking wait, a lock held by another thread), a thread that merely waits for a CPU
// on a busy machine does not. Where the kernel keeps no such figure, the gaps are wall-clock gaps.
// A hold that spins on the clock until a deadline counts only for the CPU it got: beside busy
// threads it looks shorter than it is, and only a quiet run shows it whole.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

class Heartbeat : public QObject {
public:
    explicit Heartbeat(int intervalMs = 50) {
        timer.setInterval(intervalMs);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    }

    ~Heartbeat() override {
        if (schedstat >= 0)
            ::close(schedstat);
    }

    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // Starts (or restarts) the recording; the first gap runs from now. Called on the thread whose
    // answers it records: the thread the heartbeat lives on.
    void start() {
        // The file of the calling thread; read again at each tick, it tells that thread's figures.
        if (schedstat < 0)
            schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        largest = 0;
        held = 0;
        ticks = 0;
        waitedNs = runQueueWaitNs();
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

    // Milliseconds since start(), on the wall clock.
    qint64 elapsedMs() const { return since.elapsed(); }

    int tickCount() const { return ticks; }

    // Whether the gaps leave out the waits for a CPU (false: wall-clock gaps).
    bool countsRunQueueWaits() const { return schedstat >= 0; }

    static constexpr qint64 heldGapMs = 150;

private:
    // Nanoseconds the thread has waited in the run queue since it began; 0 when unknown.
    qint64 runQueueWaitNs() const {
        if (schedstat < 0)
            return 0;
        // "<on the CPU> <waiting in the run queue> <timeslices>", in nanoseconds.
        char text[128];
        const ssize_t n = ::pread(schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = '\0';
        char* end = nullptr;
        std::strtoull(text, &end, 10);
        return static_cast<qint64>(std::strtoull(end, nullptr, 10));
    }

    void tick() {
        const qint64 wallNs = last.nsecsElapsed();
        last.start();
        const qint64 waited = runQueueWaitNs();
        const qint64 gapNs = wallNs - (waited - waitedNs);
        waitedNs = waited;
        const qint64 gap = gapNs > 0 ? gapNs / 1000000 : 0;
        if (gap > largest)
            largest = gap;
        if (gap > heldGapMs)
            held += gap;
        ++ticks;
    }

    QTimer timer;
    QElapsedTimer last;
    QElapsedTimer since;
    int schedstat = -1;
    qint64 waitedNs = 0;
    qint64 largest = 0;
    qint64 held = 0;
    int ticks = 0;
};
