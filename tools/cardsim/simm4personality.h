#pragma once

#include "simsecuritypersonality.h"

// The M4.3 and M4 cards (both speak the same commands). Beyond the shared security commands:
//  - READ BINARY answers at most 252 bytes per command (a larger Le, or Le 00, gets 6700);
//  - READ RECORD of a key file that holds an RSA private key and no records of its own shows
//    the public key: record 1 = 81 82 00 80 + the 128-byte modulus, record 2 = 82 82 00 14 +
//    the public exponent in 20 bytes (zeros in front);
//  - RESET SECURITY STATUS (80 EA 00 00 for the MF, 80 EA 00 80 for the current DF): forgets
//    every code presented, since the model keeps all codes at the MF;
//  - MSE (22): 00 22 03 xx restores environment xx, which drops the selected signing key;
//    00 22 01 B6 03 83 01 rr selects RSA key rr for PSO;
//  - VERIFY and CHANGE REFERENCE DATA answer 9000, 6300 (wrong code) or 6983 (blocked);
//  - secure messaging, CLA with low nibble C, on any command:
//      SIG: data 81 L data 8E 08 MAC, the retail MAC (key macKey, zero vector) over
//           ISO-padded (challenge of the command before + CLA INS P1 P2) followed by the
//           ISO-padded data object 81; a bad MAC or data object gets 6988;
//      ENC: data 86 L 01 cryptogram [Le], deciphered with triple DES CBC (key cipherKey,
//           zero vector) and stripped of its ISO padding; bad form or padding gets 6988.
//    The keys are the 24-byte key-file entries macKey and cipherKey, found as keyFileFor()
//    finds them (6A88 when missing). Answers go back in plain.
class SimM4Personality : public SimSecurityPersonality {
public:
    static constexpr int macKey = 0x11;
    static constexpr int cipherKey = 0x12;
    static constexpr int maxReadBytes = 252;

    SimM4Personality();
    void powerOn(SimCard& card) override;

protected:
    SimResponse handle(SimCard& card, const SimApdu& apdu) override;
    SimResponse readBinary(SimCard& card, const SimApdu& apdu) override;

private:
    SimResponse manageSecurityEnvironment(SimCard& card, const SimApdu& apdu);
    SimResponse resetSecurityStatus(SimCard& card, const SimApdu& apdu);
    // The command inside a secured one; nullopt with the refusal in `status`.
    std::optional<SimApdu> unwrap(SimCard& card, const SimApdu& apdu, std::uint16_t& status);
};
