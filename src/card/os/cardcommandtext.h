// Small pieces that the card command sets share when they build commands as hex text and judge
// the card's status words.
#pragma once

#include "pxtoolbox.h"
#include "pxwipe.h"
#include "tsmartcard.h"

#include <cctype>
#include <string>

namespace cardcommand {

// One byte as two hex digits (more for values above 255: check with isByte first).
inline std::string byteHex(int value) {
    return intToHexPadded(value, 0);
}

inline bool isHex(const std::string& text) {
    for (unsigned char c : text)
        if (!std::isxdigit(c))
            return false;
    return true;
}

inline bool isByte(int value) {
    return value >= 0 && value <= 255;
}

inline std::string sizeText(const std::string& s) {
    return intToString(static_cast<int>(s.size()));
}

// The status words with SW1 90 or 61.
inline bool sw1Ok(const std::string& returnCode) {
    const std::string sw1 = returnCode.substr(0, 2);
    return sw1 == "90" || sw1 == "61";
}

using ::wipe;

// Wipes a local secret when it goes out of scope, on every return path.
class Wiped {
public:
    explicit Wiped(std::string& secret) : secret(secret) {}
    ~Wiped() { wipe(secret); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    std::string& secret;
};

// The texts of the two entries a failed exchange records: the send itself failed, or the card
// refused the command (its description is returnCodeLabel followed by the status word). The
// command sets word them differently, so each passes its own.
struct FailureTexts {
    const char* sendFailed;
    const char* refused;
    const char* returnCodeLabel;
};

// Sends command and accepts SW1 90 or 61. On a failed send the entry sendErrorNo, on any other
// status word the entry refusedErrorNo is recorded at where; either way answer is emptied.
inline int sendChecked(TSmartCard& card, std::string& answer, const std::string& command,
                       const std::string& where, int sendErrorNo, int refusedErrorNo,
                       const FailureTexts& texts) {
    std::string returnCode;
    if (card.sendAPDU(answer, returnCode, command) != 1) {
        card.setLastError(where, sendErrorNo, texts.sendFailed, "");
        answer.clear();
        return 0;
    }
    if (!sw1Ok(returnCode)) {
        card.setLastError(where, refusedErrorNo, texts.refused, texts.returnCodeLabel + returnCode);
        answer.clear();
        return 0;
    }
    return 1;
}

// The answer to VERIFY by the code rule: only the whole "9000" counts (61xx is no
// verification), 6983 tells a blocked code and 6300 a wrong one.
inline int judgeVerifyAnswer(TPXError& errors, const std::string& where,
                             const std::string& returnCode, const std::string& idText,
                             int& codeStateIsKnown, int& triesLeft) {
    if (returnCode == "9000")
        return 1;
    if (returnCode == "6983") {
        codeStateIsKnown = 1;
        triesLeft = 0;
        errors.setLastError(where, 40, "Code blocked for Object with ID codeID",
                            "codeID: " + idText);
    } else if (returnCode == "6300") {
        errors.setLastError(where, 50, "Authentication failed. Wrong code.", "codeID: " + idText);
    } else {
        errors.setLastError(where, 60, "Card returncode denotes failure.",
                            "Returncode:" + returnCode);
    }
    return 0;
}

} // namespace cardcommand
