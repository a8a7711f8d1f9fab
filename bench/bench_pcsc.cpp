// 1000 SELECT round trips through TPCSCDevice::transmit against the same through bare
// SCardTransmit, in one run through a private pcscd with vpcd and a simulated card. Runs itself
// beside its own pcscd (tools/pcsc-sandbox.sh); prints the ratio of the two and the round-trip
// times.

#include "pcscsandbox.h"
#include "simcardbuilder.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// Used by both benchmarks and by waitForCard, so all three address the same reader.
const char* const readerName = "Virtual PCD 00 00";
// SELECT of the MF without FCI: the card answers 9000 alone.
const char* const selectHex = "00A4000C023F00";
// The same seven bytes as selectHex. Change both together, or the ratio compares two different
// commands.
const unsigned char selectBytes[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};

void BM_TPCSCDeviceTransmit(benchmark::State& state) {
    TDeviceManager manager;
    ADevice* dev = nullptr;
    // If opening fails, connect is not tried and dev may still be null. Connecting lies outside
    // the timed loop.
    if (!manager.openDevice(&dev, std::string(readerName)) || !dev->connect()) {
        TDeviceManager::closeDevice(&dev);
        state.SkipWithError("cannot connect through TPCSCDevice");
        return;
    }
    std::string answer;
    for (auto _ : state) {
        // Command and answer are hex text here, so the conversion in both directions is part of
        // the measured cost; the bare side handles raw bytes.
        if (!dev->transmit(answer, selectHex) || answer != "9000") {
            // SkipWithError only marks the run as failed, so the break is needed; the cleanup
            // after the loop still runs.
            state.SkipWithError("SELECT failed");
            break;
        }
    }
    dev->disconnect();
    TDeviceManager::closeDevice(&dev);
}

void BM_SCardTransmit(benchmark::State& state) {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // When no context can be made, SCardConnect is skipped and the release below gets a zero
    // handle, which it merely rejects.
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS ||
        SCardConnect(context, readerName, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                     &card, &protocol) != SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        state.SkipWithError("cannot connect through SCardConnect");
        return;
    }
    // Built from the protocol that SCardConnect negotiated, since either T=0 or T=1 was allowed.
    const SCARD_IO_REQUEST pci{protocol, sizeof(SCARD_IO_REQUEST)};
    // Room for the longest short answer: 256 data bytes and the two status bytes.
    unsigned char answer[258];
    for (auto _ : state) {
        // SCardTransmit takes the capacity in length and leaves the received count there, so it
        // must be reset on each pass; otherwise the second would offer only 2 bytes.
        DWORD length = sizeof answer;
        if (SCardTransmit(card, &pci, selectBytes, sizeof selectBytes, nullptr, answer, &length) !=
                SCARD_S_SUCCESS ||
            length != 2 || answer[0] != 0x90) {
            state.SkipWithError("SELECT failed");
            break;
        }
    }
    // Leaves the card without a reset, so the next run does not start with one caused here.
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
}

// Keeps the best (least disturbed) round trip of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates are not single runs, failed runs have no usable time, and zero iterations
            // would divide by zero below.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            // The accumulated time covers the whole run: 0.45 s over 1000 iterations is 0.00045 s
            // each.
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            // function_name lacks the suffixes for iterations and real time, so all three rounds
            // share one key. emplace keeps an existing entry: 450, 430 and 440 us end as 430.
            auto [it, fresh] = best.emplace(run.run_name.function_name, seconds);
            if (!fresh && seconds < it->second)
                it->second = seconds;
        }
    }
    std::map<std::string, double> best;
};

// Inserting the card at the bridge is not enough, as pcscd notices it later. The deadline is
// checked between calls that may block for a second, so a failure can take about 6 s.
bool waitForCard() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    // A zeroed current state means "unaware", so the first call returns at once and finds a card
    // that is already there.
    SCARD_READERSTATE state{};
    state.szReader = readerName;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool present = false;
    while (!present && std::chrono::steady_clock::now() < deadline) {
        if (SCardGetStatusChange(context, 1000, &state, 1) == SCARD_S_SUCCESS) {
            present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            // Handing back the state just seen makes the next call wait for a change; left at
            // "unaware", it would return at once and the loop would spin.
            state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
    }
    SCardReleaseContext(context);
    return present;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before VPCD_PORT is read and before any PC/SC call, so that these meet the private
    // pcscd.
    enterPcscSandbox(argc, argv);
    const char* port = std::getenv("VPCD_PORT");
    // An ISO 7816-4 card with its MF alone: all that SELECT of the MF needs.
    auto card = SimCardBuilder().atr("3B 02 14 50").build();
    // card is declared before the bridge that works on it, and so is destroyed after it.
    VpcdBridge bridge(*card, static_cast<unsigned short>(port ? std::atoi(port) : 35963));
    if (!bridge.insert() || !waitForCard()) {
        std::fprintf(stderr, "bench_pcsc: the simulated card did not reach %s\n", readerName);
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    // Alternately, three runs each, so that a slow phase of the machine does not land on one
    // side only.
    for (int round = 0; round < 3; ++round) {
        // Runs go in the order of registration. The iteration count is fixed so both sides do
        // equal work, and real time is used because a round trip is mostly waiting, which CPU time
        // would miss.
        benchmark::RegisterBenchmark("BM_SCardTransmit", BM_SCardTransmit)
            ->Iterations(1000)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_TPCSCDeviceTransmit", BM_TPCSCDeviceTransmit)
            ->Iterations(1000)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // The defaults include colour, whose escape codes do not belong in a file or pipe.
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Defaults
                                                 : RatioReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto bare = reporter.best.find("BM_SCardTransmit");
    const auto ours = reporter.best.find("BM_TPCSCDeviceTransmit");
    // A side is missing when all its runs failed or a filter left it out; then no ratio is
    // printed.
    if (bare != reporter.best.end() && ours != reporter.best.end()) {
        std::printf("\nSELECT round trip: SCardTransmit %.1f us, TPCSCDevice::transmit %.1f us\n",
                    bare->second * 1e6, ours->second * 1e6);
        // The best times of each side: 450 us against 430 us prints 1.047.
        std::printf("ratio TPCSCDevice::transmit / SCardTransmit: %.3f (target <= 1.1)\n",
                    ours->second / bare->second);
    }
    // Only after all runs, since every one of them needs the card in the reader.
    bridge.remove();
    return 0;
}
