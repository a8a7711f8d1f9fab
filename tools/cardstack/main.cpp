// webdesk-cardstack: the card stack end to end, one card family after the other. Each family's
// fixture card goes into "Virtual PCD 00 01" of a private pcscd (the program runs itself under
// tools/pcsc-sandbox.sh unless it already runs there), the card manager recognises it with the
// institution's card classes, the logon's card work runs on the card object, and the card comes
// out again. One line per step; exit status 0 when every step a card can do worked.

#include "pcscsandbox.h"
#include "simcardtext.h"
#include "stacklogon.h"
#include "tcryptocardmanager.h"
#include "tdevicemanager.h"
#include "tresourcemanager.h"
#include "vpcdbridge.h"

#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

const std::string cardReader = "Virtual PCD 00 01";

struct Family {
    const char* name;
    const char* file; // in tests/fixtures/cards/stack
    // The fixture card's PIN. It goes to the card only: the run prints its length alone.
    const char* pin;
    bool signs;
    bool certificate;
};

const Family families[] = {
    {"M4.3", "m4_3.card", "1234", true, true},
    {"M4", "m4.card", "1234", true, true},
    {"GPK8000", "gpk8000.card", "12345", true, true},
    {"GPK16000", "gpk16000.card", "1234", true, true},
    {"older GPK8000", "gpk8000-older.card", "1234", true, true},
    {"M3", "m3.card", "1234", true, true},
    {"GPK2000", "gpk2000.card", "1234", false, false},
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string lastError(TPXError& errors) {
    std::string location, message, desc;
    int errorNo = 0;
    if (!errors.getLastError(location, errorNo, message, desc))
        return "";
    return ": " + std::to_string(errorNo) + " " + message + (desc.empty() ? "" : " (" + desc + ")");
}

// Waits on pcscd's own events until the reader holds a card (or is empty), at most 5 s.
bool waitForReader(const std::string& reader, bool present) {
    TResourceManager resources;
    if (resources.establishContext() != SCARD_S_SUCCESS)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    unsigned long known = SCARD_STATE_UNAWARE;
    TReaderState state;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const LONG code = resources.getStatusChange(
            state, reader, static_cast<unsigned long>(left.count()), known);
        if (code == SCARD_S_SUCCESS && ((state.eventState & SCARD_STATE_PRESENT) != 0) == present)
            return true;
        if (code != SCARD_S_SUCCESS && code != SCARD_E_TIMEOUT)
            return false;
        known = state.eventState & ~static_cast<unsigned long>(SCARD_STATE_CHANGED);
    }
}

// The card classes trace to standard output; the run keeps their lines out of its own.
class QuietTrace {
public:
    QuietTrace() : saved(std::cout.rdbuf(sink.rdbuf())) {}
    ~QuietTrace() { std::cout.rdbuf(saved); }
    QuietTrace(const QuietTrace&) = delete;
    QuietTrace& operator=(const QuietTrace&) = delete;

private:
    std::ostringstream sink;
    std::streambuf* saved;
};

// Recognition and the logon's card work on the card in the reader. Returns the failed steps.
int logon(const Family& family) {
    const std::string tag = family.name;
    TDeviceManager devices;
    ADevice* dev = nullptr;
    if (devices.openDevice(&dev, cardReader) != 1) {
        say(tag + ": opening " + cardReader + " FAILED" + lastError(devices));
        return 1;
    }
    int failed = 0;
    {
        std::unique_ptr<QuietTrace> quiet = std::make_unique<QuietTrace>();
        TCryptoCardManager manager;
        ACryptoCard* ccard = nullptr;
        int recognised = 0;
        try {
            recognised = manager.openCryptoCard(&ccard, dev);
        } catch (const std::exception& e) {
            quiet.reset();
            say(tag + ": recognition FAILED: " + e.what());
            TDeviceManager::closeDevice(&dev);
            return 1;
        }
        if (recognised != 1) {
            quiet.reset();
            say(tag + ": recognition FAILED, state " + std::to_string(manager.getCardIdentified()) +
                lastError(manager));
            TDeviceManager::closeDevice(&dev);
            return 1;
        }
        const std::string cardClass = stacklogon::className(*ccard);
        const std::string profile = ccard->getProfileName();
        const std::string who = tag + " [" + cardClass + "]";
        quiet.reset();
        say(who + " recognise: card manager state " + std::to_string(manager.getCardIdentified()) +
            ", profile " + profile);
        quiet = std::make_unique<QuietTrace>();
        const auto steps = stacklogon::run(*ccard, family.pin, family.signs, family.certificate);
        std::string errors;
        if (!steps.empty())
            errors = lastError(*ccard);
        quiet.reset();
        for (const auto& step : steps) {
            std::string line = who + " " + step.name + ": ";
            if (step.result == 1)
                line += "ok";
            else if (step.result == -1)
                line += "not done: the " + tag + " " + step.detail;
            else
                line += "FAILED (" + std::to_string(step.result) + ")";
            if (step.result == 1 && !step.detail.empty())
                line += ", " + step.detail;
            say(line);
            if (step.result == 0)
                ++failed;
        }
        if (failed != 0 && !errors.empty())
            say(who + " last error" + errors);
        quiet = std::make_unique<QuietTrace>();
        manager.closeCryptoCard(&ccard);
    }
    TDeviceManager::closeDevice(&dev);
    return failed;
}

} // namespace

int main(int argc, char** argv) {
    enterPcscSandbox(argc, argv);
    const char* port = std::getenv("VPCD_PORT");
    // Reader 00 01 listens one port above reader 00 00.
    const auto readerPort = static_cast<unsigned short>((port ? std::atoi(port) : 35963) + 1);
    int failed = 0;
    for (const Family& family : families) {
        std::unique_ptr<SimCard> card;
        try {
            card = SimCardText::buildFromFile(std::string(STACK_CARDS) + "/" + family.file);
        } catch (const std::exception& e) {
            say(std::string(family.name) + ": loading " + family.file + " FAILED: " + e.what());
            ++failed;
            continue;
        }
        VpcdBridge bridge(*card, readerPort);
        if (!bridge.insert() || !waitForReader(cardReader, true)) {
            say(std::string(family.name) + ": inserting " + family.file + " FAILED");
            ++failed;
            continue;
        }
        say(std::string(family.name) + ": card " + family.file + " inserted into " + cardReader);
        failed += logon(family);
        bridge.remove();
        const bool out = waitForReader(cardReader, false);
        say(std::string(family.name) + ": card taken out" +
            (out ? "" : " (reader not empty: FAILED)"));
        if (!out)
            ++failed;
    }
    say(failed == 0 ? "card stack done"
                    : "card stack FAILED in " + std::to_string(failed) + " steps");
    return failed == 0 ? 0 : 1;
}
