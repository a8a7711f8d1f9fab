// The test keys of the M4 profile tests and the card values derived from them, computed with
// the `openssl` command: the fixture cards hold these values, and the tests derive them again.
#pragma once

#include "../openssloracle.h"

#include <string>

namespace m4keys {

// Key numbers 1, 4 and 6 of keyMap (1 is also the PIN meta key), meta keys 0x11 and 0x12.
const std::string kKey1 = "2B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFE";
const std::string kKey4 = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
const std::string kKey6 = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
const std::string kMeta11 = "3C4FCF098815F7ABA6D2AE2816157E2B0123456789ABCDEFFEDCBA9876543210"
                            "89ABCDEF0123456776543210FEDCBA98";
const std::string kMeta12 = "C0FFEE00DEADBEEF1122334455667788A5A5A5A55A5A5A5A0F0F0F0FF0F0F0F0"
                            "1357924680ACE0BDDB0ECA0864297531";

// The fixture cards' serial numbers and holder PIN ("1234").
const std::string kSerialM4_3 = "4D34330000012345";
const std::string kSerialM4 = "4D34000000067890";
const std::string kPin = "1234";

// Two-key triple DES in ECB mode of one block: E_K(D) = DES_K1(DES^-1_K2(DES_K1(D))).
inline std::string e2(const std::string& key16, const std::string& block) {
    return oracle::cipher("des-ede3", key16 + key16.substr(0, 16), "", block, true);
}

inline std::string accessCode(const std::string& key, const std::string& serial) {
    return e2(key, serial);
}

inline std::string smKey(const std::string& metaKey, const std::string& serial) {
    return e2(metaKey.substr(0, 32), serial) + e2(metaKey.substr(32, 32), serial) +
           e2(metaKey.substr(64, 32), serial);
}

// The card PIN of a typed PIN of 4 to 8 characters: the characters repeated to 8 bytes,
// enciphered under the PIN key E_P1(SN) || E_P2(SN).
inline std::string cardPin(const std::string& typed, const std::string& serial) {
    std::string block = oracle::toHex(typed);
    block += block.substr(0, 16 - block.size());
    const std::string pinKey = e2(kKey1.substr(0, 32), serial) + e2(kKey1.substr(32, 32), serial);
    return e2(pinKey, block);
}

} // namespace m4keys
