#pragma once

#include "simisopersonality.h"

#include <map>
#include <memory>
#include <string>

// The GPK2000, GPK8000 and GPK16000 card operating systems. On top of the ISO commands (with
// READ/UPDATE BINARY offsets in 4-byte units):
//
//   80 28 SELECT FILE KEY     P1 key number, P2 SFID of the key file (+ 0x20 for a level,
//                             which the card accepts and ignores), data the terminal random.
//                             Answers 61 0C; GET RESPONSE gives cryptogram (4) || card random
//                             (8). Session key = E(K1K2, card random) || E(K2K1, card random);
//                             cryptogram = bytes 4-7 of E(session key, terminal random).
//   04 20 VERIFY              the 8-byte block deciphered as E(session key, block), then as
//                             00 20.
//   80/84 24 SET SECRET CODE  P1 00 change, 01 unblock; data old || new, 4 bytes each, two
//                             digits to a byte; 84 deciphers the 8 bytes as 04 20 does.
//   04 B0 secure READ BINARY  Le = n + 3: n data bytes, then the first 3 bytes of the MAC of
//                             command || data.
//   04 D6 secure UPDATE       Lc = n + 3: n data bytes, then the last 3 bytes of the MAC of
//                             the command without them; a wrong checksum answers 6988.
//   80 A6 SELECT CRYPTO CONTEXT  P1 SFID of an RSA key file, P2 12.
//   80 DA PUT CRYPTO DATA     P1 11, P2 n, data 55 n message: the card takes SHA-1 of it.
//   80 EA INIT HASHED DATA    data a 20-byte SHA-1 hash, least significant byte first.
//   80 86 PK SIGN             P1 00, P2 00, Le the modulus length: the signature, least
//                             significant byte first.
//   80 D2 GENERATE KEY        P1 SFID (+ 0x80 to keep the public key in records 2 and 3),
//                             P2 11. GPK8000: no Le; the public key comes with GET RESPONSE
//                             00 C0 00 00 82 once the card is ready (6985 before). GPK16000:
//                             Le 82, the public key comes at once.
//
// MAC: CBC with two-key triple DES on every block, zero IV, the data padded with zero bytes
// to whole blocks (none when it fills them already).
//
// Readings of this simulator where the card's side is not observable from the host:
//  - Secret codes are stored as the 8 bytes that plain VERIFY presents. SET SECRET CODE carries
//    digits: each digit d stands for the byte 0x30 + d, so a code of eight ASCII digits can be
//    presented both ways; a code whose bytes are not of that form can only be verified.
//  - The enciphered code block is deciphered with triple-DES encryption under the session key,
//    the inverse of the host's decryption.
//  - Signatures are PKCS #1 v1.5 with the SHA-1 DigestInfo (what `openssl dgst -sha1 -verify`
//    checks); only 20-byte hashes are accepted; a signature consumes the hash.
//  - PUT CRYPTO DATA hashes one command's message; INIT HASHED DATA and PUT CRYPTO DATA need a
//    crypto context.
//  - An RSA key file holds its private key as DER at key number 0; the public records are
//    record 2 = 00 || modulus (LSB first), record 3 = 00 || exponent (LSB first). The key
//    answer is 00 80 || modulus (LSB first). Generated keys are 1024-bit with exponent 65537,
//    drawn from OpenSSL's generator (the one part of a card that is not deterministic).
//  - SELECT FILE KEY, SELECT CRYPTO CONTEXT and GENERATE KEY find the key file by its SFID
//    among the files of the current DF, then of the MF. Without a session key the secure
//    commands answer 6982; a failed SELECT FILE KEY ends the session.
//  - Signing needs the "use" access of the key file, key generation its "update" access,
//    SELECT FILE KEY the "use" access of the secret-key file.
class SimGpkPersonality : public SimIsoPersonality {
public:
    enum class KeyGeneration { None, Polled, Direct };
    struct Options {
        KeyGeneration keyGeneration = KeyGeneration::None;
        // Polled: how many GET RESPONSEs are answered "not ready" before the public key;
        // -1: never ready.
        int notReadyPolls = 0;
        // Secret code -> the code that unblocks it with SET SECRET CODE P1 01.
        std::map<int, int> unblockingCodes;
    };

    explicit SimGpkPersonality(Options options);

    static std::unique_ptr<SimGpkPersonality> gpk2000();
    static std::unique_ptr<SimGpkPersonality> gpk8000(int notReadyPolls = 0);
    static std::unique_ptr<SimGpkPersonality> gpk16000();

    void powerOn(SimCard& card) override;

protected:
    int dataUnit() const override { return 4; }
    SimResponse readBinary(SimCard& card, const SimApdu& apdu) override;
    SimResponse updateBinary(SimCard& card, const SimApdu& apdu) override;
    SimResponse verify(SimCard& card, const SimApdu& apdu) override;
    SimResponse getResponse(SimCard& card, const SimApdu& apdu) override;

private:
    SimResponse selectFileKey(SimCard& card, const SimApdu& apdu);
    SimResponse setSecretCode(SimCard& card, const SimApdu& apdu);
    SimResponse selectCryptoContext(SimCard& card, const SimApdu& apdu);
    SimResponse putCryptoData(SimCard& card, const SimApdu& apdu);
    SimResponse initHashedData(SimCard& card, const SimApdu& apdu);
    SimResponse pkSign(SimCard& card, const SimApdu& apdu);
    SimResponse generateKey(SimCard& card, const SimApdu& apdu);

    // The 8 bytes of an enciphered code block in plain.
    std::string decipherCode(const std::string& block) const;
    void endSession();

    Options options;
    std::string sessionKey; // 16 bytes, or empty
    SimFile* cryptoContext = nullptr;
    std::string hash; // 20 bytes, most significant first, or empty
    std::string pendingKeyAnswer;
    int pollsAnswered = 0;
};
