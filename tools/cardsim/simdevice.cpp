/*
 * Carries hex command strings to a simulated card and brings hex answers back, turning each
 * failure into an error entry with a PC/SC code and a return value of 0. The tap knows whether a
 * card is present, while two flags describe the session. connect() needs a present card, and
 * exchanges then work until the card goes or the session is disconnected.
 */
#include "simdevice.h"

#include "pxtoolbox.h"

namespace {
const std::string kLocation = ".\\tools\\cardsim\\simdevice.cpp:";
}

SimDevice::SimDevice(std::string readerName) : readerName(std::move(readerName)) {}

void SimDevice::insertCard(SimCardLink& card) {
    // Runs even when the same card is inserted again, so an open connection is marked lost and the
    // new power-on does not revive it.
    removeCard();
    tap.setCard(&card);
    cardAtr = binToHex(tap.powerOn());
}

void SimDevice::removeCard() {
    if (tap.card() != nullptr && !tap.removed())
        tap.powerOff();
    tap.setCard(nullptr);
    cardAtr.clear();
    if (connected)
        connectionLost = true;
}

bool SimDevice::cardPresent() const {
    return tap.card() != nullptr && !tap.removed();
}

void SimDevice::pcscError(const std::string& signature, int errorNo, int code) {
    setLastError(kLocation + signature, errorNo, "PCSCError", "PCSCError-Nr " + intToHex(code));
}

int SimDevice::connect() {
    // An open connection is left as it is, so a lost one stays lost until disconnect() and a new
    // connect().
    if (connected)
        return 1;
    if (!cardPresent()) {
        pcscError("connect()", 0, errNoSmartcard);
        return 0;
    }
    connected = true;
    connectionLost = false;
    return 1;
}

int SimDevice::disconnect() {
    connected = false;
    connectionLost = false;
    return 1;
}

int SimDevice::transmit(std::string& answer, std::string command) {
    const std::string signature = "transmit(string &answer, string command)";
    answer.clear();
    lastAnswer.clear();
    command = removeBlanks(command);
    int code = 0;
    // The order decides which error is reported: a missing connection comes before a lost card,
    // and that before a command longer than 510 hex digits (255 bytes).
    if (!connected)
        code = errInvalidHandle;
    else if (connectionLost || !cardPresent())
        code = errRemovedCard;
    else if (command.size() > 2 * maxCommandBytes)
        code = errInvalidParameter;
    if (code == 0) {
        const std::string reply = tap.transmit(hexToBin(command));
        if (reply.empty()) {
            // The card has gone in the middle of the exchange.
            cardAtr.clear();
            connectionLost = true;
            code = errRemovedCard;
        } else if (reply.size() > maxAnswerBytes) {
            // The command has already gone through the tap; only its answer is withheld, and the
            // connection stays usable.
            code = errInsufficientBuffer;
        } else {
            answer = binToHex(reply);
        }
    }
    if (code != 0) {
        pcscError(signature, 0, code);
        return 0;
    }
    lastAnswer = answer;
    return 1;
}

int SimDevice::transmit(std::string command) {
    std::string scratch;
    return transmit(scratch, std::move(command));
}

int SimDevice::updateStatus(unsigned long& statusOut, std::string& atrOut) {
    // getStatus() and getATR() return these stored values, so they change only here and not when a
    // card comes or goes.
    status = cardPresent() ? statePresent : stateEmpty;
    atr = cardPresent() ? cardAtr : std::string();
    statusOut = status;
    atrOut = atr;
    return 1;
}

int SimDevice::updateStatus() {
    unsigned long s = 0;
    std::string a;
    return updateStatus(s, a);
}

int SimDevice::control() {
    lastAnswer.clear();
    if (!connected) {
        pcscError("control(string &answer, unsigned long controlCode, string command)", 10,
                  errInvalidHandle);
        return 0;
    }
    pcscError("control(string &answer, unsigned long controlCode, string command)", 10,
              errUnsupportedFeature);
    return 0;
}
