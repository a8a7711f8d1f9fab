/*
 * Appends a line for each newly marked start step to a trace file, with the time since the process
 * started and the calling thread's CPU time. The mark() with an address extends the step's name
 * and hands it to the plain mark(), which measures first and then, under a lock, drops repeats and
 * writes. The file's path and the set of marked steps live in one static object created on first
 * use.
 */
#include "tstarttrace.h"

#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace {

struct Trace {
    Trace() {
        // Read once, when trace() is first called; unset or empty leaves path empty, which
        // switches marking off.
        const char* file = std::getenv("WEBDESK_START_TRACE");
        if (file && *file)
            path = file;
    }
    std::string path;
    std::mutex lock;
    std::set<std::string> marked;
};

Trace& trace() {
    static Trace t;
    return t;
}

// The process's start in seconds on the boot-time clock: field 22 of /proc/self/stat, in clock
// ticks since boot.
double processStart() {
    char text[1024] = {};
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // One byte less than the zeroed buffer is read, so the text stays terminated.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    // Counted after the command name in parentheses, which is field 2.
    const char* at = std::strrchr(text, ')');
    if (!at)
        return 0;
    // Skips the parenthesis and the blank to field 3; 19 steps of one blank each then reach field
    // 22.
    at += 2;
    for (int field = 3; field < 22 && at; ++field) {
        at = std::strchr(at, ' ');
        if (at)
            ++at;
    }
    // At 100 ticks a second, 250000 ticks give 2500 seconds.
    return at ? std::strtod(at, nullptr) / static_cast<double>(::sysconf(_SC_CLK_TCK)) : 0;
}

} // namespace

double TStartTrace::msSinceProcessStart() {
    static const double started = processStart();
    // This clock counts from boot, as the start tick does, so the two can be subtracted.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - started) *
           1000;
}

double TStartTrace::threadCpuMs() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return (static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9) * 1000;
}

void TStartTrace::mark(const char* step, const QUrl& address) {
    if (trace().path.empty())
        return;
    const QUrl origin = address.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                         QUrl::RemoveQuery | QUrl::RemoveFragment);
    mark((std::string(step) + ' ' + origin.toString().toStdString()).c_str());
}

void TStartTrace::mark(const char* step) {
    Trace& t = trace();
    if (t.path.empty())
        return;
    // Both times are taken before the lock, so waiting for another thread's mark is not counted.
    const double ms = msSinceProcessStart();
    const double cpu = threadCpuMs();
    std::lock_guard<std::mutex> guard(t.lock);
    // A start has a few dozen steps; a client that runs on marks nothing more.
    if (t.marked.size() >= 64 || !t.marked.insert(step).second)
        return;
    // The step is already in the set, so a failed open is not tried again for it.
    const int fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[256];
    const int length = std::snprintf(line, sizeof line, "%s %.3f %.3f\n", step, ms, cpu);
    if (length > 0) {
        // snprintf returns the length the whole line would need: for 300 the buffer holds 255
        // characters, and only those are written.
        const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
        [[maybe_unused]] const ssize_t written = ::write(fd, line, size);
    }
    ::close(fd);
}
