// The logon's card sequence (open, card serial number, PIN, signature of a host-made hash,
// certificate type and serial number) through the GPK profiles on their fixture cards in the
// in-process reader, against the reference of the same run: the fewest commands that carry the
// same logon, sent through the bare command set (serial number, PIN under its session, back to
// the MF and into DF 4000, the flag, the signature with the key found by its short identifier,
// the certificate serial number). Prints the commands per logon beside that minimum and the ratio
// of the times.

#include "apxccgpk16000v4.h"
#include "apxccgpk8000v3.h"
#include "pxtoolbox.h"
#include "simcardtext.h"
#include "simdevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The cards' keys, as their card classes hold them (tests/fixtures/cards).
const std::string kMeta8000 = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
const std::string kMeta16000 = "5D91F06C3A7E2B84C0E5D93A16F8B72D";
const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";

class Gpk8000Card : public APXCCGPK8000V3 {
public:
    Gpk8000Card(ADevice* device, int keepOpen) : APXCCGPK8000V3(device, keepOpen) { setSecrets(); }
    int setSecrets() override {
        secMesKeys["3F11"] = kMeta8000;
        return 1;
    }
};

class Gpk16000Card : public APXCCGPK16000V4 {
public:
    Gpk16000Card(ADevice* device, int keepOpen) : APXCCGPK16000V4(device, keepOpen) {
        setSecrets();
    }
    int setSecrets() override {
        secMesKeys["3F11"] = kMeta16000;
        return 1;
    }
};

struct CardCase {
    const char* file;
    std::string pin;
    std::string meta;
};

const CardCase kCases[] = {{"gpk8000-profile.card", "12345", kMeta8000},
                           {"gpk16000-profile.card", "1234", kMeta16000}};

std::unique_ptr<SimCard> card(const CardCase& c) {
    return SimCardText::buildFromFile(std::string(CARD_FIXTURES) + "/" + c.file);
}

template <class Profile> void BM_ProfileLogon(benchmark::State& state) {
    const CardCase& c = kCases[state.range(0)];
    auto sim = card(c);
    SimDevice device;
    device.insertCard(*sim);
    std::size_t commands = 0;
    for (auto _ : state) {
        device.log().clear();
        Profile profile(&device, 0);
        std::string serial, signature, type, certSN;
        int known = 0, tries = 0;
        if (profile.open() != 1 || profile.getCardSN(serial) != 1 ||
            profile.verifyPIN(known, tries, c.pin, "") != 1 ||
            profile.performSign(kHash, signature, 0) != 1 || profile.readCertType(type) != 1 ||
            profile.readCertSerialNo(certSN) != 1) {
            state.SkipWithError("logon failed");
            break;
        }
        commands = device.log().size();
    }
    state.counters["apdus"] = static_cast<double>(commands);
}

// The reference: the same logon in the fewest commands.
void BM_MinimalLogon(benchmark::State& state) {
    const CardCase& c = kCases[state.range(0)];
    auto sim = card(c);
    SimDevice device;
    device.insertCard(*sim);
    std::size_t commands = 0;
    for (auto _ : state) {
        device.log().clear();
        TGPK16000 gpk(&device, 0);
        std::string serial, key, pinHex = binToHex(c.pin), flag, signature, certFile;
        if (pinHex.size() == 10)
            pinHex += pinHex.substr(0, 6);
        else if (pinHex.size() == 8)
            pinHex += pinHex;
        if (gpk.open() != 1 || gpk.readCardSN(serial) != 1 ||
            gpk.calculateCardSystemKey(key, c.meta, serial) != 1 ||
            gpk.activateSecMesState("3F11", key, 0, 0, "") != 1 ||
            gpk.verifyCode(0, pinHex, 1) != 1 || gpk.select("3F00", 0, 0) != 1 ||
            gpk.select("4000", 1, 0) != 1 || gpk.select("4001", 2, 0) != 1 ||
            gpk.readBinary(flag, 2, 0, 0, 4) != 1 ||
            gpk.rsaSign(signature, flag == "0001" ? "4002" : "4003", kHash, 128, 0, 0) != 1 ||
            gpk.select(flag == "0001" ? "4012" : "4013", 2, 0) != 1 ||
            gpk.readBinary(certFile, 35, 0, 0, 4) != 1) {
            state.SkipWithError("minimal logon failed");
            break;
        }
        commands = device.log().size();
    }
    state.counters["apdus"] = static_cast<double>(commands);
}

// Keeps the time per logon and the commands of each run for the comparison at the end.
class CountReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double seconds = 0;
        double apdus = 0;
    };
    std::map<std::string, Result> results;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const auto apdus = run.counters.find("apdus");
            results[run.benchmark_name()] = {
                run.real_accumulated_time / static_cast<double>(run.iterations),
                apdus == run.counters.end() ? 0 : static_cast<double>(apdus->second)};
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("minimal/gpk8000", BM_MinimalLogon)->Arg(0);
    benchmark::RegisterBenchmark("minimal/gpk16000", BM_MinimalLogon)->Arg(1);
    benchmark::RegisterBenchmark("profile/gpk8000", BM_ProfileLogon<Gpk8000Card>)->Arg(0);
    benchmark::RegisterBenchmark("profile/gpk16000", BM_ProfileLogon<Gpk16000Card>)->Arg(1);
    CountReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* cardName : {"gpk8000", "gpk16000"}) {
        const auto profile = reporter.results.find(std::string("profile/") + cardName + "/0");
        const auto minimal = reporter.results.find(std::string("minimal/") + cardName + "/0");
        auto other = [&](const char* kind) {
            return reporter.results.find(std::string(kind) + "/" + cardName + "/1");
        };
        auto p = profile != reporter.results.end() ? profile : other("profile");
        auto m = minimal != reporter.results.end() ? minimal : other("minimal");
        if (p == reporter.results.end() || m == reporter.results.end() || m->second.seconds <= 0)
            continue;
        std::printf("%s logon: %.0f commands (minimum %.0f), time ratio profile / minimum %.2f\n",
                    cardName, p->second.apdus, m->second.apdus,
                    p->second.seconds / m->second.seconds);
    }
    benchmark::Shutdown();
    return 0;
}
