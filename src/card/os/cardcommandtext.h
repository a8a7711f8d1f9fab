// Small pieces that the card command sets share when they build commands as hex text and judge
// the card's status words.
#pragma once

#include "pxtoolbox.h"

#include <openssl/crypto.h>

#include <string>

namespace cardcommand {

// One byte as two hex digits (more for values above 255: check with isByte first).
inline std::string byteHex(int value) {
    return intToHexPadded(value, 0);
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

// Overwrites text that held a key or a code, then empties it.
inline void wipe(std::string& secret) {
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace cardcommand
