// webdesk-carddemo: the card reader stack at work, from the reader list to a removed card.
// It puts the simulated sample card into "Virtual PCD 00 01" of a private pcscd (it runs itself
// under tools/pcsc-sandbox.sh unless it already runs there), opens the reader that holds a card,
// reads and verifies through the ISO layer, takes the card out again and prints one line per
// step. Exit status 0 when every step worked.

#include "pcscsandbox.h"
#include "pxtoolbox.h"
#include "simcardtext.h"
#include "tdevicemanager.h"
#include "tiso7816card.h"
#include "tresourcemanager.h"
#include "vpcdbridge.h"

#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

const std::string cardReader = "Virtual PCD 00 01";
// Code 1 of the sample card. It goes to the card only: the demo prints its length alone.
const std::string sampleCode = "3132333435363738";

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int fail(const std::string& step, TPXError* errors = nullptr) {
    std::string why;
    if (errors != nullptr) {
        std::string location, message, desc;
        int errorNo = 0;
        if (errors->getLastError(location, errorNo, message, desc))
            why = ": " + location + " | " + intToString(errorNo) + " | " + message + " | " + desc;
    }
    std::fprintf(stderr, "webdesk-carddemo: %s failed%s\n", step.c_str(), why.c_str());
    return 1;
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

std::string statusText(unsigned long status, const std::string& atr) {
    std::string text = "0x" + intToHexPadded(static_cast<int>(status), 2);
    if (status & SCARD_STATE_PRESENT)
        text += " (card present), ATR " + atr;
    else if (status & SCARD_STATE_EMPTY)
        text += " (empty), ATR \"" + atr + "\"";
    return text;
}

// The bytes as text where they are printable, for a line that people read.
std::string printable(const std::string& hex) {
    std::string text;
    for (char c : hexToBin(hex))
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    return text;
}

std::string lastDesc(TPXError& errors) {
    std::string location, message, desc;
    int errorNo = 0;
    errors.getLastError(location, errorNo, message, desc);
    return desc;
}

// The steps on the card, through the ISO layer on the device.
int session(ADevice& dev, VpcdBridge& bridge) {
    TISO7816Card iso(&dev, 0);
    std::string atr, data;
    if (iso.open() != 1 || iso.getATR(atr, 0) != 1)
        return fail("opening the card session", &iso);
    say("card session opened, ATR " + atr);

    if (iso.select("3F00", 0, 0x0C) != 1 || iso.select("0100", 1, 0x0C) != 1 ||
        iso.select("0101", 2, 0x0C) != 1)
        return fail("selecting EF 0101", &iso);
    if (iso.readBinary(data, 6, 0, 0) != 1)
        return fail("reading EF 0101", &iso);
    say("EF 3F00/0100/0101 selected, READ BINARY of 6 bytes: " + data + " \"" + printable(data) +
        "\"");

    if (iso.select("0103", 2, 0x0C) != 1)
        return fail("selecting EF 0103", &iso);
    if (iso.readRecord(data, 1, 0) != 0)
        return fail("refusing the guarded record before VERIFY");
    say("EF 3F00/0100/0103 selected, READ RECORD 1 before VERIFY refused: " + lastDesc(iso));
    if (iso.verifyCode(1, sampleCode) != 1)
        return fail("verifying code 1", &iso);
    say("VERIFY of code 1 (" + intToString(static_cast<int>(sampleCode.size() / 2)) +
        " bytes) accepted");
    if (iso.readRecord(data, 1, 0) != 1)
        return fail("reading record 1", &iso);
    say("READ RECORD 1 after VERIFY: " + data);

    unsigned long status = 0;
    if (dev.updateStatus(status, atr) != 1)
        return fail("asking the reader's status", dynamic_cast<TPXError*>(&dev));
    say("updateStatus with the card in: " + statusText(status, atr));
    bridge.remove();
    if (!waitForReader(cardReader, false))
        return fail("waiting for pcscd to see the card removed");
    say("card removed from " + cardReader);
    if (dev.updateStatus(status, atr) != 1)
        return fail("asking the reader's status", dynamic_cast<TPXError*>(&dev));
    say("updateStatus after the removal: " + statusText(status, atr));
    return (status & SCARD_STATE_EMPTY) != 0 ? 0 : fail("seeing the reader empty");
}

int runDemo(VpcdBridge& bridge) {
    TDeviceManager manager;
    std::string readers;
    for (const std::string& name : manager.getDeviceList())
        readers += (readers.empty() ? "" : ", ") + name;
    say("readers: " + readers);

    ADevice* dev = nullptr;
    if (manager.openDevice(&dev, std::string()) != 1)
        return fail("opening the reader with a card", &manager);
    say("device opened by empty name: " + dev->getReaderName());
    const int result = session(*dev, bridge);
    TDeviceManager::closeDevice(&dev);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    enterPcscSandbox(argc, argv);
    const char* port = std::getenv("VPCD_PORT");
    std::unique_ptr<SimCard> card;
    try {
        card = SimCardText::buildFromFile(SAMPLE_CARD);
    } catch (const std::invalid_argument& e) {
        return fail(std::string("loading the sample card: ") + e.what());
    }
    // Reader 00 01 listens one port above reader 00 00.
    VpcdBridge bridge(*card, static_cast<unsigned short>((port ? std::atoi(port) : 35963) + 1));
    if (!bridge.insert() || !waitForReader(cardReader, true))
        return fail("inserting the simulated card");
    say("simulated card " + std::string(SAMPLE_CARD_NAME) + " inserted into " + cardReader);
    const int result = runDemo(bridge);
    bridge.remove();
    say(result == 0 ? "card demo done" : "card demo FAILED");
    return result;
}
