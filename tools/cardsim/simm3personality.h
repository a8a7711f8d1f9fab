#pragma once

#include "simsecuritypersonality.h"

// The M3 card. Beyond the shared security commands:
//  - EXTERNAL AUTHENTICATE (00 82 00 P2, key number = P2 without bit 8): the response must be
//    as long as the modulus of the terminal's public key held under that number (DER, a
//    SubjectPublicKeyInfo or a whole key pair), and response ^ e mod n must give the challenge
//    of the command before, zeros in front; 9000 (the terminal then counts as authenticated
//    with that key until power off: access "code<N>+auth<K>"), else 6300 (6985 without a
//    challenge);
//  - MSE (00 22 41 B6 04 84 02 28 id): selects RSA key id for PSO;
//  - VERIFY answers 9000, 6300 (wrong code) or 6983 (blocked); CHANGE REFERENCE DATA answers
//    9000, 63Cx (wrong old code, x tries left), 6983 (blocked) and, for a code the card does
//    not hold, 6300.
class SimM3Personality : public SimSecurityPersonality {
public:
    SimM3Personality();

protected:
    std::uint16_t codeStatus(CodeUse use, CodeOutcome outcome,
                             const SimSecretCode* code) const override;

private:
    SimResponse externalAuthenticate(SimCard& card, const SimApdu& apdu);
    SimResponse manageSecurityEnvironment(SimCard& card, const SimApdu& apdu);
};
