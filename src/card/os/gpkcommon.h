// Small helpers shared by the GPK command sets' sources.
#pragma once

#include "pxtoolbox.h"

#include <openssl/crypto.h>

#include <cctype>
#include <string>

namespace gpk {

inline bool isHex(const std::string& text) {
    for (unsigned char c : text)
        if (!std::isxdigit(c))
            return false;
    return true;
}

// Exactly `digits` hex digits.
inline bool isHexOf(const std::string& text, std::size_t digits) {
    return text.size() == digits && isHex(text);
}

inline bool isByte(int value) {
    return value >= 0 && value <= 255;
}

// A one-byte field of an APDU: two hex digits.
inline std::string byteHex(int value) {
    return intToHexPadded(value, 0);
}

// SW1 90 or 61: the card accepted the command.
inline bool swOk(const std::string& returnCode) {
    const std::string sw1 = returnCode.substr(0, 2);
    return sw1 == "90" || sw1 == "61";
}

inline std::string digitCount(const std::string& text) {
    return intToString(static_cast<int>(text.size()));
}

// Overwrites a secret before its memory is released or reused.
inline void wipe(std::string& secret) {
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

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

} // namespace gpk
