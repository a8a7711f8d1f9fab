/*
 * Runs one card session over a device borrowed from the caller. open connects, refreshes the
 * status and rejects an absent card; commands then go out as hex through the two-argument
 * sendAPDU, and the three-argument form adds the split into data and status word by
 * getAnswerParts. Methods return 1 or 0 and record a failure with setLastError. The ATR is cached
 * between calls and emptied by close and by a failed open.
 */
#include "tsmartcard.h"

#include "pxtoolbox.h"
#include "tpxconstructorexception.h"
#include "twipeguard.h"

#include <algorithm>

namespace {
const string kLocation = ".\\src\\tsmartcard.cpp:";
const char kNullDevice[] = "SCDevice is NULL. Check state of param device you used for constructor";

// Setting the texts can itself throw, for instance when memory runs out. Then a second exception
// with number 2 is thrown; its number is assigned before its texts, so it survives even if those
// fail as well.
[[noreturn]] void throwConstructorError(int errorNo, const char* message) {
    TPXConstructorException e;
    try {
        e.set("TSmartcard", "TSmartCard(ADevice* device,int keepOpen)", errorNo, message, "");
    } catch (...) {
        TPXConstructorException fallback;
        fallback.errorNo = 2;
        try {
            fallback.set("TSmartcard", "TSmartCard(ADevice* device,int keepOpen)", 2,
                         "unknown exception", "");
        } catch (...) {
        }
        throw fallback;
    }
    throw e;
}
} // namespace

TSmartCard::TSmartCard(ADevice* device, int keepOpen) : keepOpen(keepOpen), device(device) {
    if (device == nullptr)
        throwConstructorError(0, "Not allowed: device is NULL!");
    if (keepOpen != 0 && keepOpen != 1)
        throwConstructorError(1, "ParamError: keepOpen must be 0 or 1");
}

TSmartCard::~TSmartCard() {
    // With keepOpen 1 the connection outlives the session and is left to the device's owner. close
    // catches exceptions from the device, as none may leave a destructor.
    if (keepOpen == 0)
        close();
}

int TSmartCard::open() {
    const string location = kLocation + "open()";
    if (device == nullptr) {
        setLastError(location, 0, kNullDevice, "");
        atr.clear();
        return 0;
    }
    if (device->connect() != 1) {
        setLastError(location, 1, "Call of method SCDevice->connect() failed", "");
        atr.clear();
        return 0;
    }
    if (device->updateStatus() != 1) {
        setLastError(location, 2, "Call of method SCDevice->updateStatus() failed", "");
        atr.clear();
        return 0;
    }
    // Tested after updateStatus, so that the bit reflects the card now and not an earlier query.
    if ((device->getStatus() & 0x10) != 0) {
        setLastError(location, 3, "Card absent or swallowed", "");
        atr.clear();
        return 0;
    }
    return 1;
}

int TSmartCard::close() {
    const string location = kLocation + "close()";
    int result = 0;
    try {
        if (device == nullptr) {
            setLastError(location, 0,
                         "SCDevice is NULL; Check state of param device you used for constructor",
                         "");
        } else if (device->disconnect() != 1) {
            setLastError(location, 1, "Call of method SCDevice->disconnect() failed", "");
        } else {
            result = 1;
        }
    } catch (...) {
        setLastError(location, 2, "Unknown exception", "");
        result = 0;
    }
    // Emptied on each outcome, since another card may be in the reader by the next open.
    atr.clear();
    return result;
}

int TSmartCard::getATR(string& atrOut, int readFromCache) {
    if (device == nullptr) {
        setLastError(kLocation + "getATR(string &atr,int readFromCache)", 0, kNullDevice, "");
        atr.clear();
        return 0;
    }
    atrOut.clear();
    // Any value other than 1, or an empty cache, asks the device and refreshes the cache. An empty
    // ATR from the device still returns 1, so the text itself has to be checked.
    if (readFromCache == 1 && !atr.empty()) {
        atrOut = atr;
        return 1;
    }
    atr = toUpper(device->getATR());
    atrOut = atr;
    return 1;
}

int TSmartCard::sendAPDU(string& answer, string command) {
    const string location = kLocation + "sendAPDU(string &answer,string command)";
    if (device == nullptr) {
        setLastError(location, 0, kNullDevice, "");
        answer.clear();
        return 0;
    }
    // Commands carry codes and keys: every copy here is wiped, and blanks go in place.
    TWipeGuard wipeCommand(command);
    command.erase(std::remove(command.begin(), command.end(), ' '), command.end());
    // The length travels as one byte: a longer command would reach the card cut short.
    if (command.size() > 2 * maxCommandBytes) {
        setLastError(location, 2, "command too long: at most 255 bytes can be sent",
                     "command bytes: " + intToString(static_cast<int>((command.size() + 1) / 2)));
        answer.clear();
        return 0;
    }
    if (device->transmit(answer, command) != 1) {
        setLastError(location, 1, "call of method (SCDevice->transmit(answer,command) failed", "");
        answer.clear();
        return 0;
    }
    // Uppercase without blanks, so that status words compare as plain text: 6a 82 becomes 6A82.
    answer.erase(std::remove(answer.begin(), answer.end(), ' '), answer.end());
    for (char& c : answer)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return 1;
}

int TSmartCard::getAnswerParts(string& data, string& returnCode, string answer) {
    TWipeGuard wipeAnswer(answer);
    answer.erase(std::remove(answer.begin(), answer.end(), ' '), answer.end());
    if (answer.size() < 4 || answer.size() % 2 != 0) {
        setLastError(kLocation + "getAnswerParts(string &data,string &returnCode,string answer)", 0,
                     "param answer too short (2 bytes minimum) or has uneven nr. of characters",
                     "answer: " + answer);
        data.clear();
        returnCode.clear();
        return 0;
    }
    // The last four digits are the status word: 6F0A9000 gives 9000 and data 6F0A, a bare 9000
    // gives empty data.
    returnCode = answer.substr(answer.size() - 4);
    data = answer.substr(0, answer.size() - 4);
    return 1;
}

int TSmartCard::sendAPDU(string& data, string& returnCode, string command) {
    const string location = kLocation + "sendAPDU(string &data,string &returnCode, string command)";
    string answer;
    TWipeGuard wipeAnswer(answer);
    // A result of 1 means only that an exchange took place; a refusal such as 6A82 arrives in
    // returnCode for the caller to judge. The move spares another copy of the command.
    if (sendAPDU(answer, std::move(command)) != 1) {
        setLastError(location, 0, "call of method sendAPDU(answer,command) failed", "");
        data.clear();
        returnCode.clear();
        return 0;
    }
    if (getAnswerParts(data, returnCode, answer) != 1) {
        setLastError(location, 1, "call of method getReturnCode(data,returnCode,answer) failed",
                     "");
        data.clear();
        returnCode.clear();
        return 0;
    }
    return 1;
}
