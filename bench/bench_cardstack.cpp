// The card stack's logon per card family on its fixture card (tests/fixtures/cards/stack) in the
// in-process reader: recognition by the card manager with the card classes, then the logon's
// card work (open, card serial number, PIN, signature of a SHA-1 hash, certificate type and
// serial number, close). Counts the commands from the simulator's log, per step, and prints them
// beside the fewest the operations allow; the time is set against a replay of the very same
// commands straight to the simulated reader, measured in the same run. Where a card runs the PIN
// under secure messaging with a fresh challenge (the GPK profiles), the replayed session fails
// there and the card refuses the signature, so that replay is cheaper than a real logon.

#include "pxtoolbox.h"
#include "simcardtext.h"
#include "simdevice.h"
#include "stacklogon.h"
#include "tcryptocardmanager.h"
#include "tgpk16000.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Family {
    const char* name;
    const char* file;
    const char* pin;
    bool signs;
    bool certificate;
    // The fewest commands: recognition, then open, getCardSN, verifyPIN, performSign,
    // readCertType, readCertSerialNo, close. Empty: measured in the run by the bare command set.
    std::vector<int> minimum;
    // The card's 3F11 meta key, for the bare-command reference of the GPK profiles.
    const char* meta = nullptr;
};

const std::vector<std::string> kSteps = {"recognise",        "open",        "getCardSN",
                                         "verifyPIN",        "performSign", "readCertType",
                                         "readCertSerialNo", "close"};

// The probe reads the issuer reference (4 commands) only on the ATRs it cannot tell apart
// otherwise: M4.3, the GPK8000 employee card and the GPK16000. The M4 family's steps need what
// bench_m4logon names; the older classes' steps are fixed command sequences, so their minimum is
// that sequence. The GPK profiles' minimum is their bare command set's logon, measured below.
Family kFamilies[] = {
    {"M4.3", "m4_3.card", "1234", true, true, {4, 4, 0, 1, 7, 0, 14, 1}},
    {"M4", "m4.card", "1234", true, true, {0, 4, 0, 1, 7, 0, 14, 1}},
    {"GPK8000", "gpk8000.card", "12345", true, true, {}, "1D7B4E92C06A3F85B2E9D41C7A068F3B"},
    {"GPK16000", "gpk16000.card", "1234", true, true, {}, "5D91F06C3A7E2B84C0E5D93A16F8B72D"},
    {"older GPK8000", "gpk8000-older.card", "1234", true, true, {0, 0, 4, 2, 6, 0, 8, 0}},
    {"M3", "m3.card", "1234", true, true, {0, 0, 4, 2, 5, 0, 14, 0}},
    {"GPK2000", "gpk2000.card", "1234", false, false, {0, 0, 4, 2, 0, 0, 0, 0}},
};

// The GPK profiles' logon in the fewest commands, through the bare command set (as
// bench_gpkprofiles does), step by step; the probe's 4 commands in front.
std::vector<int> gpkMinimum(const Family& family) {
    auto sim = SimCardText::buildFromFile(std::string(STACK_CARDS) + "/" + family.file);
    SimDevice device;
    device.insertCard(*sim);
    TGPK16000 gpk(&device, 0);
    std::vector<int> steps = {4};
    std::size_t before = 0;
    auto mark = [&](bool ok) {
        steps.push_back(ok ? static_cast<int>(device.log().size() - before) : -1000);
        before = device.log().size();
    };
    const std::string hash = stacklogon::sha1Hex(stacklogon::kSignedText);
    std::string serial, key, pinHex = binToHex(family.pin), flag, signature, certFile;
    if (pinHex.size() == 10)
        pinHex += pinHex.substr(0, 6);
    else if (pinHex.size() == 8)
        pinHex += pinHex;
    mark(gpk.open() == 1);
    mark(gpk.readCardSN(serial) == 1);
    mark(gpk.calculateCardSystemKey(key, family.meta, serial) == 1 &&
         gpk.activateSecMesState("3F11", key, 0, 0, "") == 1 && gpk.verifyCode(0, pinHex, 1) == 1);
    mark(gpk.select("3F00", 0, 0) == 1 && gpk.select("4000", 1, 0) == 1 &&
         gpk.select("4001", 2, 0) == 1 && gpk.readBinary(flag, 2, 0, 0, 4) == 1 &&
         gpk.rsaSign(signature, flag == "0001" ? "4002" : "4003", hash, 128, 0, 0) == 1);
    mark(true); // the certificate type comes with the serial number's read
    mark(gpk.select(flag == "0001" ? "4012" : "4013", 2, 0) == 1 &&
         gpk.readBinary(certFile, 35, 0, 0, 4) == 1);
    mark(gpk.close() == 1);
    OPENSSL_cleanse(pinHex.data(), pinHex.size());
    OPENSSL_cleanse(key.data(), key.size());
    return steps;
}

// The card classes trace to standard output; the benchmark keeps their lines out of its own.
struct QuietTrace {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    ~QuietTrace() { std::cout.rdbuf(saved); }
};

struct Counted {
    std::vector<std::size_t> perStep; // as kSteps
    std::vector<std::string> commands;
};
std::map<std::string, Counted> counted;

// One logon; false when a step the card can do failed.
bool logon(const Family& family, SimDevice& device, std::vector<std::size_t>& perStep) {
    QuietTrace quiet;
    perStep.clear();
    device.log().clear();
    TCryptoCardManager manager;
    ACryptoCard* ccard = nullptr;
    if (manager.openCryptoCard(&ccard, &device) != 1)
        return false;
    std::size_t before = 0;
    auto mark = [&] {
        perStep.push_back(device.log().size() - before);
        before = device.log().size();
    };
    mark();
    bool ok = true;
    stacklogon::run(*ccard, family.pin, family.signs, family.certificate,
                    [&](const stacklogon::Step& step) {
                        mark();
                        ok = ok && step.result != 0;
                    });
    manager.closeCryptoCard(&ccard);
    return ok;
}

void BM_StackLogon(benchmark::State& state, const Family* family) {
    auto sim = SimCardText::buildFromFile(std::string(STACK_CARDS) + "/" + family->file);
    SimDevice device;
    device.insertCard(*sim);
    std::vector<std::size_t> perStep;
    for (auto _ : state) {
        if (!logon(*family, device, perStep)) {
            state.SkipWithError("logon failed");
            return;
        }
    }
    counted[family->name] = {perStep, device.log().commands()};
    std::size_t total = 0;
    for (std::size_t n : perStep)
        total += n;
    int minimum = 0;
    for (int n : family->minimum)
        minimum += n;
    state.counters["commands"] = static_cast<double>(total);
    state.counters["minimum"] = minimum;
}

// The reference: the same commands sent straight to the simulated reader.
void BM_Replay(benchmark::State& state, const Family* family) {
    const auto found = counted.find(family->name);
    if (found == counted.end()) {
        state.SkipWithError("no logon recorded");
        return;
    }
    auto sim = SimCardText::buildFromFile(std::string(STACK_CARDS) + "/" + family->file);
    SimDevice device;
    device.insertCard(*sim);
    std::string answer;
    for (auto _ : state) {
        device.connect();
        for (const std::string& command : found->second.commands)
            device.transmit(answer, command);
        device.disconnect();
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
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
    for (Family& family : kFamilies)
        if (family.minimum.empty())
            family.minimum = gpkMinimum(family);
    for (const Family& family : kFamilies) {
        benchmark::RegisterBenchmark((std::string("logon/") + family.name).c_str(), BM_StackLogon,
                                     &family);
        benchmark::RegisterBenchmark((std::string("replay/") + family.name).c_str(), BM_Replay,
                                     &family);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ncommands per logon (recognition included), beside the fewest the operations "
                "allow; steps: ");
    for (const std::string& step : kSteps)
        std::printf("%s%s", step.c_str(), step == kSteps.back() ? "\n" : ", ");
    for (const Family& family : kFamilies) {
        const auto found = counted.find(family.name);
        if (found == counted.end())
            continue;
        std::size_t total = 0;
        int minimum = 0;
        std::string steps;
        for (std::size_t i = 0; i < found->second.perStep.size(); ++i) {
            total += found->second.perStep[i];
            steps += (i ? " " : "") + std::to_string(found->second.perStep[i]);
        }
        std::string minima;
        for (std::size_t i = 0; i < family.minimum.size(); ++i) {
            minimum += family.minimum[i];
            minima += (i ? " " : "") + std::to_string(family.minimum[i]);
        }
        const auto logon = reporter.seconds.find(std::string("logon/") + family.name);
        const auto replay = reporter.seconds.find(std::string("replay/") + family.name);
        const double ratio = logon != reporter.seconds.end() && replay != reporter.seconds.end() &&
                                     replay->second > 0
                                 ? logon->second / replay->second
                                 : 0;
        std::printf("%-14s %3zu commands [%s], minimum %3d [%s], time logon / replay %.2f\n",
                    family.name, total, steps.c_str(), minimum, minima.c_str(), ratio);
    }
    benchmark::Shutdown();
    return 0;
}
