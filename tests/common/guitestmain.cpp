// main() for widget and web-view tests: an offscreen QApplication around the GoogleTest run.
// The platform is set here, not in the environment, because test discovery runs the binary
// at build time.
#include "enginestall.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The cases that failed where the engine itself stalled (enginestall.h), as a filter; empty when
// none did, or when one failed on its own.
std::string stalledFailures() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.ad_hoc_test_result().Failed())
        return {};
    std::string filter;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!info.result()->Failed())
                continue;
            const std::string name = std::string(info.test_suite_name()) + "." + info.name();
            if (!enginestall::stalledCases().count(name))
                return {};
            filter += (filter.empty() ? "" : ":") + name;
        }
    }
    return filter;
}

// Those cases once more, in a new process with an engine of its own; returns only when that
// cannot be.
void runAgain(const std::vector<std::string>& args, const std::string& filter) {
    std::cout << "[ ENGINE   ] the engine stalled in " << filter
              << ": those cases run once more in a new process" << std::endl;
    qputenv("WEBDESK_ENGINE_STALLED_BEFORE", "1");
    // The cases are named; the shard they came from is not to be cut again.
    qunsetenv("GTEST_TOTAL_SHARDS");
    qunsetenv("GTEST_SHARD_INDEX");
    std::vector<std::string> again;
    for (const std::string& arg : args)
        if (arg.rfind("--gtest_filter=", 0) != 0)
            again.push_back(arg);
    again.push_back("--gtest_filter=" + filter);
    std::vector<char*> argv;
    for (std::string& arg : again)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // What this run printed is kept: exec drops what stdio still buffers.
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::perror("the cases could not run once more");
}

// A case that runs far longer than any case takes on a busy machine says where the GUI thread
// is, before the test's time-out ends the program without a word: where it waits in the kernel
// and its call stack (the names that the libraries export).
class StuckCaseWatch : public ::testing::EmptyTestEventListener {
public:
    StuckCaseWatch() : guiThread(static_cast<pid_t>(::syscall(SYS_gettid))) {
        // backtrace() loads its unwinder on first use, which a signal handler must not do.
        void* frame = nullptr;
        ::backtrace(&frame, 1);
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

    static void printStack(int) {
        void* frames[64];
        const int n = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, n, STDOUT_FILENO);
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
            struct sigaction report = {}, before = {};
            report.sa_handler = printStack;
            ::sigaction(SIGUSR2, &report, &before);
            ::syscall(SYS_tgkill, ::getpid(), guiThread, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            ::sigaction(SIGUSR2, &before, nullptr);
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to run as root with its sandbox on.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // As given: QApplication and GoogleTest take their own arguments out.
    const std::vector<std::string> args(argv, argv + argc);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Owned by GoogleTest's listener list once appended; released before the run ends.
    auto* watch = new StuckCaseWatch;
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(watch);
    const int result = RUN_ALL_TESTS();
    delete listeners.Release(watch);
    if (result != 0 && qEnvironmentVariableIsEmpty("WEBDESK_ENGINE_STALLED_BEFORE")) {
        if (const std::string filter = stalledFailures(); !filter.empty())
            runAgain(args, filter);
    }
    return result;
}
