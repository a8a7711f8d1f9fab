#pragma once

#include "simisopersonality.h"
#include "simsecretcode.h"

#include <cstdint>
#include <optional>
#include <string>

// The security commands that the M4.3, M4 and M3 cards share, on top of ISO 7816-4:
//  - GET CHALLENGE (84): Le random bytes (1 to 255; Le 00 is refused with 6700); a challenge
//    is good for the very next command only, whatever that command is;
//  - VERIFY (20) and CHANGE REFERENCE DATA (24, old and new code of equal length in one data
//    field), code number = P2 without bit 8; the status words come from codeStatus();
//  - PERFORM SECURITY OPERATION, compute digital signature (2A 9E 9A): a PKCS #1 v1.5
//    signature with the SHA-1 DigestInfo over a 20-byte hash, with the RSA private key (DER in
//    a key file) that the derived card's MANAGE SECURITY ENVIRONMENT selected; Le is the
//    modulus length (or 00); the key file's "use" access condition guards it.
// Derived cards add their MSE, which calls selectSigningKey(), and override handle() for
// secure messaging.
class SimSecurityPersonality : public SimIsoPersonality {
public:
    SimSecurityPersonality();

    // Passes the challenge of the command before on to this one, then calls handle().
    SimResponse process(SimCard& card, const SimApdu& apdu) final;
    void powerOn(SimCard& card) override;

protected:
    enum class CodeUse { Verify, Change };
    enum class CodeOutcome { Verified, Wrong, Blocked, Unknown };

    static CodeOutcome outcomeOf(SimSecretCode::Result result);

    // One command after the challenge hand-over; the default runs the instruction table.
    virtual SimResponse handle(SimCard& card, const SimApdu& apdu);
    // The answer to a code outcome: 9000, 6300 wrong, 6983 blocked, 6A88 no such code.
    virtual std::uint16_t codeStatus(CodeUse use, CodeOutcome outcome,
                                     const SimSecretCode* code) const;

    SimResponse verify(SimCard& card, const SimApdu& apdu) override;
    virtual SimResponse changeReferenceData(SimCard& card, const SimApdu& apdu);
    virtual SimResponse getChallenge(SimCard& card, const SimApdu& apdu);
    virtual SimResponse computeSignature(SimCard& card, const SimApdu& apdu);

    // The challenge handed out by the command just before this one; empty when that was no
    // GET CHALLENGE.
    const std::string& challengeBefore() const { return previousChallenge; }
    void selectSigningKey(std::optional<int> reference) { signingKey = reference; }
    // True when the key that keyFileFor() finds under `reference` is an RSA private key.
    static bool hasPrivateKey(SimCard& card, int reference);

private:
    std::string challenge;
    std::string previousChallenge;
    std::optional<int> signingKey;
};
