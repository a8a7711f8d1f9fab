// The heartbeat the window checks rely on: what the thread it watches does counts, the time that
// thread only waits for a CPU does not. Each row runs a heartbeat on a thread of its own, pinned to
// one core, quiet or beside two busy loops pinned to the same core.
#include "heartbeat.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

namespace {

int firstCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            return cpu;
    return 0;
}

void pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Milliseconds the calling thread has waited in the run queue.
double runQueueWaitMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long onCpu = 0, waiting = 0;
    in >> onCpu >> waiting;
    return waiting / 1e6;
}

// Loops that keep a core busy until they go.
class BusyLoops {
public:
    BusyLoops(int core, int count) {
        for (int i = 0; i < count; ++i)
            loops.emplace_back([this, core] {
                pinTo(core);
                while (!done.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops() {
        done = true;
        for (std::thread& loop : loops)
            loop.join();
    }

private:
    std::atomic<bool> done{false};
    std::vector<std::thread> loops;
};

enum class Hold { none, busy, sleep };

struct Recorded {
    qint64 largestGapMs = 0;
    qint64 heldMs = 0;
    qint64 elapsedMs = 0;
    double waitedMs = 0;         // in the run queue while recording
    qint64 wallLargestGapMs = 0; // between the ticks of a timer beside it, on the wall clock
    bool countsWaits = false;
};

// A heartbeat on a thread of its own on core, for recordMs; 100 ms in, the thread is held for
// 400 ms as hold says (400 ms of its own CPU time in a loop, or asleep). With idle, the thread
// runs only when its core has nothing else to run.
Recorded record(int core, Hold hold, bool idle, int recordMs = 1500) {
    Recorded result;
    std::thread watched([&] {
        pinTo(core);
        if (idle) {
            sched_param none{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        }
        QEventLoop loop;
        Heartbeat heartbeat;
        QElapsedTimer wall;
        QTimer beside;
        beside.setInterval(50);
        beside.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beside, &QTimer::timeout, [&] {
            result.wallLargestGapMs = std::max(result.wallLargestGapMs, wall.restart());
        });
        QTimer::singleShot(100, [hold] {
            if (hold == Hold::busy) {
                const double from = threadCpuMs();
                while (threadCpuMs() - from < 400) {
                }
            } else if (hold == Hold::sleep) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        });
        QTimer::singleShot(recordMs, &loop, &QEventLoop::quit);
        const double waitedBefore = runQueueWaitMs();
        heartbeat.start();
        wall.start();
        beside.start();
        loop.exec();
        heartbeat.stop();
        result.wallLargestGapMs = std::max(result.wallLargestGapMs, wall.elapsed());
        result.waitedMs = runQueueWaitMs() - waitedBefore;
        result.largestGapMs = heartbeat.largestGapMs();
        result.heldMs = heartbeat.heldMs();
        result.elapsedMs = heartbeat.elapsedMs();
        result.countsWaits = heartbeat.countsRunQueueWaits();
    });
    watched.join();
    return result;
}

} // namespace

TEST(Heartbeat, CountsWhatTheThreadHoldsNotItsWaitForACpu) {
    const int core = firstCore();
    struct Row {
        const char* name;
        Hold hold;
        int busyLoops; // beside the watched thread on its core
        bool idle;     // the watched thread runs only when its core is free
    } rows[] = {
        {"nothing held, quiet", Hold::none, 0, false},
        {"a 400 ms loop, quiet", Hold::busy, 0, false},
        {"a 400 ms sleep, quiet", Hold::sleep, 0, false},
        {"a 400 ms loop beside two busy loops", Hold::busy, 2, false},
        {"a 400 ms sleep beside two busy loops", Hold::sleep, 2, false},
        {"nothing held, starved by four busy loops", Hold::none, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BusyLoops loops(core, row.busyLoops);
        const Recorded r = record(core, row.hold, row.idle);
        std::cout << "[ FIGURES  ] " << row.name << ": largest gap " << r.largestGapMs
                  << " ms, held " << r.heldMs << " ms over " << r.elapsedMs << " ms, " << r.waitedMs
                  << " ms in the run queue, largest gap on the wall clock " << r.wallLargestGapMs
                  << " ms\n";
        ASSERT_TRUE(r.countsWaits) << "no run-queue figures for the thread";
        if (row.hold == Hold::none) {
            // Not a hold. A host that runs this machine beside others may keep the thread off its
            // CPU now and then without the kernel counting a wait for it (150 ms seen on a busy
            // machine): that is no hold either, but it is not seen here.
            EXPECT_LT(r.heldMs, 400) << "largest gap " << r.largestGapMs << " ms";
        } else {
            // The hold whole, and not what the busy loops took from it.
            EXPECT_GE(r.largestGapMs, 400);
            EXPECT_GE(r.heldMs, 400);
            EXPECT_LT(r.heldMs, 400 + Heartbeat::heldGapMs)
                << "counted the waits for a CPU as held";
        }
        if (row.idle) {
            // Else the row shows nothing: on the wall clock the thread stood still for long.
            EXPECT_GT(r.wallLargestGapMs, Heartbeat::heldGapMs) << "the thread was not starved";
        }
    }
}
