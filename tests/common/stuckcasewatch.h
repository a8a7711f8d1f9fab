// A watch over the cases of a test program: a case that runs far longer than any case takes on a
// busy machine says where the GUI thread is, before the test's time-out ends the program without
// a word: where it waits in the kernel and its call stack (the names that the libraries export).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

class StuckCaseWatch : public ::testing::EmptyTestEventListener {
public:
    StuckCaseWatch() : guiThread(static_cast<pid_t>(::syscall(SYS_gettid))) {
        // backtrace() loads its unwinder on first use, which a signal handler must not do.
        void* frame = nullptr;
        ::backtrace(&frame, 1);
        // Installed for good: a report that the thread takes late must never meet the default
        // action, which ends the program.
        struct sigaction report = {};
        report.sa_handler = printStack;
        report.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR2, &report, nullptr);
        watching = std::thread([this] { watch(); });
    }
    ~StuckCaseWatch() override {
        done = true;
        watching.join();
    }
    StuckCaseWatch(const StuckCaseWatch&) = delete;
    StuckCaseWatch& operator=(const StuckCaseWatch&) = delete;

    void OnTestStart(const ::testing::TestInfo& info) override {
        const std::lock_guard<std::mutex> lock(mutex);
        name = std::string(info.test_suite_name()) + "." + info.name();
        started = std::chrono::steady_clock::now();
        running = true;
        reported = 0;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }

private:
    // Longer than the slowest case of a loaded run (about 4 minutes) and within the web
    // programs' time-out of 10 minutes.
    static constexpr int reportAtS[] = {360, 540};

    static inline std::atomic<bool> printed{false};

    static void printStack(int) {
        void* frames[64];
        const int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, STDOUT_FILENO);
        printed = true;
    }

    static std::string firstLine(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    void watch() {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::string stuck;
            long long seconds = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (!running || reported >= int(std::size(reportAtS)))
                    continue;
                seconds = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();
                if (seconds < reportAtS[reported])
                    continue;
                ++reported;
                stuck = name;
            }
            const std::string task = "/proc/self/task/" + std::to_string(guiThread);
            std::printf("[ STUCK    ] %s has run %lld s; the GUI thread waits in %s; its stack:\n",
                        stuck.c_str(), seconds, firstLine(task + "/wchan").c_str());
            std::fflush(stdout);
            printed = false;
            ::syscall(SYS_tgkill, ::getpid(), guiThread, SIGUSR2);
            // The stack whole before anything else of the watch is printed.
            for (int i = 0; i < 250 && !printed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const pid_t guiThread;
    std::mutex mutex;
    std::string name;
    std::chrono::steady_clock::time_point started;
    bool running = false;
    int reported = 0;
    std::atomic<bool> done{false};
    std::thread watching;
};
