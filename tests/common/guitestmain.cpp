// main() for widget and web-view tests: an offscreen QApplication around the GoogleTest run.
// The platform is set here, not in the environment, because test discovery runs the binary
// at build time.
#include "enginestall.h"
#include "stuckcasewatch.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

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
            const std::string name = enginestall::fullName(info);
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
