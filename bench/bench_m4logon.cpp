// The session-id client's logon (open, getCardSN, verifyPIN, performSign, readCertType,
// readCertSerialNo) through the M4.3 profile on the simulated fixture card, against a replay of
// the very same commands straight to the simulated reader. Prints the commands per logon beside
// the minimum the operations need, and the ratio of the two times.

#include "m4profilebench.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace {

const std::string kHash = "A9993E364706816ABA3E25717850C26C9CD0D89D";
// open 4, getCardSN 0, verifyPIN 1, performSign 7, readCertType 0, readCertSerialNo 14, close 1.
constexpr int kMinimumCommands = 27;

std::vector<std::string> logonCommands;

void logon(m4test::M4_3Card& card, benchmark::State& state) {
    std::string sn, signature, type, serial;
    if (card.open() != 1 || card.getCardSN(sn) != 1 || card.verifyPIN("1234", "") != 1 ||
        card.performSign(kHash, signature, 0) != 1 || card.readCertType(type) != 1 ||
        card.readCertSerialNo(serial) != 1 || card.close() != 1)
        state.SkipWithError("logon failed");
}

void BM_ProfileLogon(benchmark::State& state) {
    m4test::Bench<> b(m4test::fixtureText(m4test::kM4_3Text), false);
    for (auto _ : state) {
        b.clearLog();
        logon(b.profile, state);
    }
    logonCommands = b.sent();
    state.counters["commands"] = static_cast<double>(logonCommands.size());
    state.counters["minimum"] = kMinimumCommands;
}

void BM_ReplayedCommands(benchmark::State& state) {
    m4test::Bench<> b(m4test::fixtureText(m4test::kM4_3Text), false);
    if (logonCommands.empty()) {
        state.SkipWithError("no logon recorded");
        return;
    }
    std::string answer;
    for (auto _ : state) {
        b.device.connect();
        for (const std::string& command : logonCommands)
            b.device.transmit(answer, command);
        b.device.disconnect();
    }
}

// Keeps the time per logon of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_ProfileLogon", BM_ProfileLogon)->Iterations(200);
    benchmark::RegisterBenchmark("BM_ReplayedCommands", BM_ReplayedCommands)->Iterations(200);
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Defaults
                                                 : RatioReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto profile = reporter.seconds.find("BM_ProfileLogon/iterations:200");
    const auto replay = reporter.seconds.find("BM_ReplayedCommands/iterations:200");
    std::printf("commands per logon: %zu (minimum %d)\n", logonCommands.size(), kMinimumCommands);
    if (profile != reporter.seconds.end() && replay != reporter.seconds.end() && replay->second > 0)
        std::printf("ratio profile logon / replayed commands: %.3f\n",
                    profile->second / replay->second);
    benchmark::Shutdown();
    return 0;
}
