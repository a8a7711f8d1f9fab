// The logon's card work on a recognised card object, step by step, as the card stack run, its
// tests and its benchmark do it.
#pragma once

#include "acryptocard.h"

#include <cxxabi.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace stacklogon {

struct Step {
    std::string name;
    int result = 0;     // -1: not done, the card cannot do it
    std::string detail; // what the step read; never a PIN or key
};

// The hex SHA-1 hash of the text the run signs.
inline std::string sha1Hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : digest) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

// The class the card object was built as.
inline std::string className(const ACryptoCard& card) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(card).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(card).name());
}

inline const std::string kSignedText = "webdesk logon";

// open, getCardSN, verifyPIN, performSign on a SHA-1 hash (unless the card cannot sign),
// readCertType and readCertSerialNo (unless it keeps no certificate); then close. Every step
// runs, whatever the one before did.
// `done` sees each step as it ends (the benchmark counts the commands per step there).
inline std::vector<Step> run(ACryptoCard& card, std::string pin, bool signs, bool certificate,
                             const std::function<void(const Step&)>& done = {}) {
    std::vector<Step> steps;
    auto add = [&](Step step) {
        if (done)
            done(step);
        steps.push_back(std::move(step));
    };
    add({"open", card.open(), ""});
    std::string sn;
    const int snResult = card.getCardSN(sn);
    add({"getCardSN", snResult, sn});
    int known = 0;
    int tries = 0;
    const int verified = card.verifyPIN(known, tries, pin, "");
    add({"verifyPIN", verified, "PIN of " + std::to_string(pin.size()) + " digits"});
    OPENSSL_cleanse(pin.data(), pin.size());
    if (signs) {
        std::string sign;
        const int signed_ = card.performSign(sha1Hex(kSignedText), sign, 0);
        add({"performSign", signed_, std::to_string(sign.size() / 2) + " bytes of signature"});
    } else {
        add({"performSign", -1, "cannot sign"});
    }
    if (!certificate) {
        add({"readCertType", -1, "keeps no certificate"});
        add({"readCertSerialNo", -1, "keeps no certificate"});
        add({"close", card.close(), ""});
        return steps;
    }
    std::string type;
    const int typeResult = card.readCertType(type);
    add({"readCertType", typeResult, type});
    std::string serial;
    const int serialResult = card.readCertSerialNo(serial);
    add({"readCertSerialNo", serialResult, serial});
    add({"close", card.close(), ""});
    return steps;
}

} // namespace stacklogon
