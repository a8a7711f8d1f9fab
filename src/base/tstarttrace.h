// The client's start, step by step, for the benchmark that compares it with a bare web view
// (bench/bench_road, the road "firstpage"). When the environment variable WEBDESK_START_TRACE
// names a file, the first mark of each step appends one line "STEP MS CPU" to it: the
// milliseconds since the process started, as the kernel counts its start (a tick, 10 ms, of
// resolution for the start; the steps among themselves to the microsecond), and the CPU time in
// milliseconds that the marking thread (the window's, but for a request's step) has used so far.
// Without the variable a mark costs one test of a flag. The steps are names and addresses' origins
// only: nothing of a session or a card goes there.
#pragma once

class QUrl;

class TStartTrace {
public:
    // Thread-safe; a step marked before is not marked again.
    static void mark(const char* step);
    // The step at an address: its name followed by the address's scheme, host and port (the
    // first tab's first load may go elsewhere than the start page).
    static void mark(const char* step, const QUrl& address);
    // Milliseconds since the process started.
    static double msSinceProcessStart();
    // Milliseconds of CPU time the calling thread has used.
    static double threadCpuMs();
};
