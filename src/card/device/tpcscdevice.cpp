/*
 * Talks to one card reader through a resource manager it does not own, and records PC/SC failures
 * in the inherited error list. connect() obtains the handle that transmit() and control() pass on;
 * both hand their result to keepAnswer(), which stores the copy that getControlAnswer() returns.
 * updateStatus() works with the reader's name instead of the handle and keeps the ATR and status
 * for their getters.
 */
#include "tpcscdevice.h"

#include "pxtoolbox.h"
#include "tresourcemanager.h"
#include "twipeguard.h"

#include <reader.h>

#include <algorithm>
#include <cstdint>

namespace {

const std::string location = ".\\src\\tpcscdevice.cpp:";

// ISO VERIFY with a placeholder PIN block that a PIN-pad reader replaces with the digits typed
// on its keypad, followed by the reader's own parameter bytes.
const char pinPadTemplate[] = "00 20 00 00 08 30 30 30 30 00 00 00 00 0082040004040200040900000000";
// pcsc-lite's number for the escape function 2; a PIN-pad reader may want the code of its
// verify feature instead.
constexpr unsigned long pinPadControlCode = SCARD_CTL_CODE(2);

} // namespace

TPCSCDevice::TPCSCDevice(TResourceManager* resman, int readernr) : resourceManager(resman) {
    resourceManager->listReaders();
    const std::vector<std::string> readers = resourceManager->getReaderList();
    // With two readers, 0 and 1 pass, while 2 or -1 leaves readerName empty with an error entry.
    // The constructor does not throw, so the caller has to check.
    if (readernr < 0 || static_cast<std::size_t>(readernr) >= readers.size()) {
        setLastError(location + "TPCSCDevice(TResourceManager* resman,int readernr)", 1,
                     "could not find Reader", "readernr: " + intToString(readernr));
        return;
    }
    readerName = readers[static_cast<std::size_t>(readernr)];
}

TPCSCDevice::TPCSCDevice(TResourceManager* resman, std::string readerName)
    : resourceManager(resman), readerName(std::move(readerName)) {}

TPCSCDevice::~TPCSCDevice() {
    // The guard wipes at the end of this body, while the member still exists; members are
    // destroyed only after it.
    TWipeGuard wipeAnswer(lastAnswer);
}

void TPCSCDevice::recordPcscError(const char* signature, int errorNo, LONG code) {
    // pcsc-lite's codes are 32-bit values in a 64-bit long.
    const auto code32 = static_cast<std::uint32_t>(code);
    // A code above 2147483647 is passed as a negative int with the same 32 bits: 0x8010000C
    // becomes -2146435060.
    setLastError(location + signature, errorNo, "PCSCError",
                 "PCSCError-Nr " + intToHex(static_cast<int>(code32)));
}

int TPCSCDevice::connect() {
    // Handle 0 means not connected; a second connect() keeps the existing connection and reports
    // success.
    if (cardHandle != 0)
        return 1;
    // A local handle, so that a failed attempt leaves cardHandle at 0.
    SCARDHANDLE handle = 0;
    LONG code = resourceManager->connect(&handle, readerName);
    if (code != SCARD_S_SUCCESS) {
        recordPcscError("connect()", 0, code);
        return 0;
    }
    cardHandle = handle;
    return 1;
}

int TPCSCDevice::disconnect() {
    if (cardHandle == 0)
        return 1;
    LONG code = resourceManager->disconnect(cardHandle, SCARD_LEAVE_CARD);
    // Cleared before the result is checked: even after a failed disconnect the old handle is not
    // used again, and the next connect() asks for a new one.
    cardHandle = 0;
    if (code != SCARD_S_SUCCESS) {
        recordPcscError("disconnect()", 0, code);
        return 0;
    }
    return 1;
}

int TPCSCDevice::transmit(std::string& answer, std::string command) {
    // Wipes this function's own copy of the command on return; the caller's string is not touched.
    TWipeGuard wipeCommand(command);
    // Commands may be written with blanks for reading: "00 A4" goes out as "00A4".
    command.erase(std::remove(command.begin(), command.end(), ' '), command.end());
    LONG code = resourceManager->transmit(cardHandle, command, answer);
    return keepAnswer(answer, code, "transmit(string &answer, string command)", 0);
}

int TPCSCDevice::keepAnswer(std::string& answer, LONG code, const char* signature, int errorNo) {
    int result = 1;
    if (code != SCARD_S_SUCCESS) {
        recordPcscError(signature, errorNo, code);
        answer = "";
        result = 0;
    } else {
        for (char& c : answer)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    }
    // The kept answer may hold what a card decrypted: the old one leaves no copy behind.
    if (!lastAnswer.empty())
        OPENSSL_cleanse(lastAnswer.data(), lastAnswer.size());
    // After a failed call this stores the empty text, so getControlAnswer() does not return an
    // older answer.
    lastAnswer = answer;
    return result;
}

// The answer is not handed back here, but getControlAnswer() returns it afterwards.
int TPCSCDevice::transmit(std::string command) {
    std::string answer;
    return transmit(answer, std::move(command));
}

int TPCSCDevice::updateStatus(unsigned long& status, std::string& atr) {
    LONG code = resourceManager->getStatusChange(readerState, readerName, 0, 0);
    int result = 1;
    if (code != SCARD_S_SUCCESS) {
        recordPcscError("updateStatus(unsigned long &status,string &atr)", 0, code);
        atr = "";
        result = 0;
    } else {
        atr = toUpper(readerState.atr);
    }
    // The parameters hide the members of the same name, hence this->. A failure empties the stored
    // ATR as well, while the status is taken from readerState in both cases.
    this->atr = atr;
    status = readerState.eventState;
    this->status = status;
    return result;
}

int TPCSCDevice::updateStatus() {
    unsigned long scratchStatus = 0;
    std::string scratchAtr;
    return updateStatus(scratchStatus, scratchAtr);
}

std::string TPCSCDevice::getReaderName() {
    return readerName;
}

std::string TPCSCDevice::getATR() {
    return atr;
}

std::string TPCSCDevice::getControlAnswer() {
    return lastAnswer;
}

unsigned long TPCSCDevice::getStatus() {
    return status;
}

// Needs a connection from connect() first. The caller gets only 1 or 0 and fetches the reader's
// reply with getControlAnswer(); error entries carry number 10 here, against 0 for transmit().
int TPCSCDevice::control() {
    std::string answer;
    LONG code = resourceManager->control(cardHandle, pinPadControlCode,
                                         removeBlanks(pinPadTemplate), answer);
    return keepAnswer(answer, code,
                      "control(string &answer, unsigned long controlCode, string command)", 10);
}
