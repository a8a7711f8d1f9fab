/*
 * Adds to the shared security commands a terminal authentication by RSA, the choice of a signing
 * key, and this card's own status words for changing a code. EXTERNAL AUTHENTICATE depends on a
 * challenge from the command before and records its success in the card, where access checks can
 * use it. The signing key choice is passed to the base class.
 */
#include "simm3personality.h"

#include "simcard.h"
#include "simcrypto.h"
#include "simstatus.h"

#include <openssl/crypto.h>

SimM3Personality::SimM3Personality() {
    setHandler(0x82, [this](SimCard& c, const SimApdu& a) { return externalAuthenticate(c, a); });
    setHandler(0x22,
               [this](SimCard& c, const SimApdu& a) { return manageSecurityEnvironment(c, a); });
}

// Only two results of a code change differ from the shared mapping. An unknown code is answered
// without touching the pointer, but for Wrong the caller must pass a real code.
std::uint16_t SimM3Personality::codeStatus(CodeUse use, CodeOutcome outcome,
                                           const SimSecretCode* code) const {
    if (use == CodeUse::Change && outcome == CodeOutcome::Unknown)
        return simsw::verificationFailed;
    if (use == CodeUse::Change && outcome == CodeOutcome::Wrong)
        return simsw::triesLeft(code->triesLeft());
    return SimSecurityPersonality::codeStatus(use, outcome, code);
}

SimResponse SimM3Personality::externalAuthenticate(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0x00)
        return sw(simsw::wrongP1P2);
    if (apdu.data.empty() || apdu.hasLe)
        return sw(simsw::wrongLength);
    const int number = apdu.p2 & 0x7F;
    SimFile* file = card.keyFileFor(number);
    // at() throws when the number is absent, so this relies on keyFileFor returning only a file
    // that holds the key.
    simcrypto::Key key =
        file == nullptr ? nullptr : simcrypto::rsaPublicKey(file->keys().at(number));
    if (!key)
        return sw(simsw::referenceNotFound);
    const std::string& challenge = challengeBefore();
    if (challenge.empty())
        return sw(simsw::conditionsNotSatisfied);
    const std::size_t size = simcrypto::modulusBytes(key.get());
    // The second test also keeps the zero padding below from having a negative length.
    if (apdu.data.size() != size || challenge.size() > size)
        return sw(simsw::wrongLength);
    // A response at or above the modulus is no result of the private operation.
    std::string n = simcrypto::modulus(key.get());
    // With equal lengths, the byte-by-byte string comparison orders the values as big-endian
    // numbers, so the modulus is padded in front to full size.
    n.insert(0, size - n.size(), '\0');
    if (apdu.data.compare(n) >= 0)
        return sw(simsw::verificationFailed);
    // The challenge is right-aligned: 8 bytes under a 128-byte modulus need 120 leading zeros. The
    // whole block is compared, so a result with other bytes in front fails.
    const std::string expected = std::string(size - challenge.size(), '\0') + challenge;
    const std::string result = simcrypto::publicOperation(key.get(), apdu.data);
    if (CRYPTO_memcmp(result.data(), expected.data(), size) != 0)
        return sw(simsw::verificationFailed);
    card.setAuthenticated(number);
    return sw(simsw::ok);
}

SimResponse SimM3Personality::manageSecurityEnvironment(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0x41 || apdu.p2 != 0xB6)
        return sw(simsw::wrongP1P2);
    if (apdu.hasLe)
        return sw(simsw::wrongLength);
    // 84 02 28 id: the private key reference.
    if (apdu.data.size() != 4 || apdu.data.compare(0, 3, "\x84\x02\x28") != 0)
        return sw(simsw::wrongData);
    const int reference = static_cast<std::uint8_t>(apdu.data[3]);
    if (!hasPrivateKey(card, reference))
        return sw(simsw::referenceNotFound);
    selectSigningKey(reference);
    return sw(simsw::ok);
}
