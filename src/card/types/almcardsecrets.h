// The institution's card keys, one set per card family, and the fills the institution's card
// classes share. Secrets: nothing here may reach an error entry, a trace or standard output.
#pragma once

#include <map>
#include <string>

namespace almsecrets {

// Keys of the M4.3 and M4 profiles: codes 1 (PIN meta key, also the PIN meta key member),
// 4 (write access) and 6 (read access), secure-messaging meta keys 0x11 and 0x12.
struct M4Keys {
    const char* code1;
    const char* code4;
    const char* code6;
    const char* meta11;
    const char* meta12;
};

extern const M4Keys m4_3;
extern const M4Keys m4;
extern const char employeeGPK8000SecMes3F11[];
extern const char studentGPK16000Code3[];
extern const char studentGPK16000Code5[];
extern const char studentGPK16000SecMes3F10[];
extern const char studentGPK16000SecMes3F11[];

// Writes the entries in the order the keys are listed; an entry already there is replaced.
void fillM4(const M4Keys& keys, std::map<int, std::string>& codes,
            std::map<int, std::string>& metaKeys, std::string& pinMetaKey);

// The issuer of the institution's cards, and the issuer reference its EF 0102 holds: the hex
// digits of the issuer id's characters ("DE1080D6"), then the card-type number.
inline constexpr char issuer[] = "RE1080D6";
inline std::string issuerReference(const std::string& cardTypeNumber) {
    return "4445313038304436" + cardTypeNumber;
}

} // namespace almsecrets
