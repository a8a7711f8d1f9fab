// Fixture cards of the institution: the profile fixture cards with their codes and keys derived
// by the `openssl` command from the institution's keys instead of the test keys, and the cards
// of the card stack run, one per card family, which the analyzer recognises as they are.
#pragma once

#include "../openssloracle.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace institutioncards {

// The institution's keys as issued (known answers, typed from the key table).
inline const std::string kM4_3Code1 =
    "7A19C04E5B2D88F13E6A0C9D47B25E81F0D3A6C29E4B7158D20F6E93C1A47B5D";
inline const std::string kM4_3Code4 = "4C8E1A7739B0D25EF61C83A94D0E7B52";
inline const std::string kM4_3Code6 = "A90D3F6B12C7E4859BD06A2F7E13C548";
inline const std::string kM4_3Meta11 =
    "3F7A9C1D64E2B8057AC31F9E82D4B60C59E17A3D0C8F42B6E1973DA5C04B8F2E"
    "61A7D93C05B8E4F217C6A30D9E5B1F84";
inline const std::string kM4_3Meta12 =
    "C65D9C94D76A20C8C42B3F71D9B4670D7C4C2B65F9B8C6388CC5C74B51D26A1A"
    "4A6D67E0E65B31C6B21D7B0C41F7D142";
inline const std::string kM4Code1 =
    "58C2A17F0E94B63D2AF7C15E8B06D9437C1E5A28F3B90D6E41A7C82F9D05E3B6";
inline const std::string kM4Code4 = "B36F0A1D8E25C47A91D3E6B0572F8C4E";
inline const std::string kM4Code6 = "06E9C3B5A18D72F4E0B7D1C6392A58F1";
inline const std::string kM4Meta11 =
    "92C5E08B7D13A6F4C1E92B57D0A86F3E4B1C9D27E5F0836A2D7B4C19E86F05A3"
    "D1C7B92E40F86A5D3B1E7C92A04F6D8B";
inline const std::string kM4Meta12 =
    "6B0F3D8A2C9E7145B3D06FA1E8C4927D5A3F1B6E0C8D2947F1A5C3E06B9D7F2A"
    "8E41C5B3D09F7A26E5C1B84D3F06A9E7";
inline const std::string kGPK8000Meta3F11 = "1D7B4E92C06A3F85B2E9D41C7A068F3B";

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture(const std::string& file) {
    return readFile(std::string(CARD_FIXTURES) + "/" + file);
}

// The card text with every line that starts with `prefix` replaced by `line`.
inline std::string withLine(const std::string& text, const std::string& prefix,
                            const std::string& line) {
    std::string out;
    std::istringstream in(text);
    bool found = false;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(prefix, 0) == 0) {
            l = line;
            found = true;
        }
        out += l + "\n";
    }
    if (!found)
        throw std::runtime_error("no line starting with " + prefix);
    return out;
}

inline std::string serialOf(const std::string& text) {
    const std::string prefix = "ef 3F00/0100/0101 : ";
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        throw std::runtime_error("card without EF 0101");
    return text.substr(at + prefix.size(), 16);
}

// Two-key triple DES of one block, by the `openssl` command.
inline std::string e2(const std::string& key16, const std::string& block) {
    return oracle::cipher("des-ede3", key16 + key16.substr(0, 16), "", block, true);
}

// An M4 family fixture card with its codes and secure-messaging keys derived from the
// institution's keys instead of the test keys.
inline std::string m4InstitutionCard(const std::string& file, const std::string& code1,
                                     const std::string& code6, const std::string& meta11,
                                     const std::string& meta12) {
    std::string text = fixture(file);
    const std::string sn = serialOf(text);
    const std::string pinKey = e2(code1.substr(0, 32), sn) + e2(code1.substr(32, 32), sn);
    const std::string pinBlock = oracle::toHex("12341234");
    auto smKey = [&](const std::string& meta) {
        return e2(meta.substr(0, 32), sn) + e2(meta.substr(32, 32), sn) +
               e2(meta.substr(64, 32), sn);
    };
    text = withLine(text, "code 1 ", "code 1 tries=3 : " + e2(pinKey, pinBlock));
    text = withLine(text, "code 6 ", "code 6 tries=3 : " + e2(code6, sn));
    text = withLine(text, "keys 3F00/0010 ",
                    "keys 3F00/0010 : 0x11 = " + smKey(meta11) + " | 0x12 = " + smKey(meta12));
    return text;
}

// The GPK8000 fixture card with its 3F11 key derived from the institution's meta key.
inline std::string gpk8000InstitutionCard() {
    std::string text = fixture("gpk8000-profile.card");
    const std::string sn = serialOf(text);
    const std::string swapped = kGPK8000Meta3F11.substr(16) + kGPK8000Meta3F11.substr(0, 16);
    return withLine(text, "keys 3F00/3F11 ",
                    "keys 3F00/3F11 : 0 = " + e2(kGPK8000Meta3F11, sn) + e2(swapped, sn));
}

// The card text without its leading comment lines, under a new header.
inline std::string withHeader(const std::string& text, const std::string& header) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == '#') {
        const auto end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return header + text.substr(at);
}

struct StackCard {
    const char* family;
    const char* file; // in tests/fixtures/cards/stack
    const char* source;
    const char* change;
    std::string (*derive)();
    const char* cardClass; // the class the card manager builds for it
    const char* pin;
    bool signs;       // the GPK2000 cannot sign
    bool certificate; // nor does it keep a certificate
};

// The cards of the card stack run. The older GPK8000 and the M3 fixture cards carry the ATR the
// older classes' own tests were written with; here they get the one the analyzer knows them by.
inline const std::vector<StackCard>& stackCards() {
    static const std::vector<StackCard> cards = {
        {"M4.3", "m4_3.card", "m4_3-profile.card",
         "codes 1 and 6 and keys 0x11 and 0x12 derived with the institution's M4.3 keys",
         [] {
             return m4InstitutionCard("m4_3-profile.card", kM4_3Code1, kM4_3Code6, kM4_3Meta11,
                                      kM4_3Meta12);
         },
         "TALMCCStudentM4_3", "1234", true, true},
        {"M4", "m4.card", "m4-profile.card",
         "codes 1 and 6 and keys 0x11 and 0x12 derived with the institution's M4 keys",
         [] {
             return m4InstitutionCard("m4-profile.card", kM4Code1, kM4Code6, kM4Meta11, kM4Meta12);
         },
         "TALMCCStudentM4", "1234", true, true},
        {"GPK8000", "gpk8000.card", "gpk8000-profile.card",
         "key 0 of 3F11 derived with the institution's meta key", gpk8000InstitutionCard,
         "TAlmCCEmployeeV1", "12345", true, true},
        {"GPK16000", "gpk16000.card", "gpk16000-profile.card",
         "unchanged (its codes and keys are the institution's)",
         [] { return fixture("gpk16000-profile.card"); }, "TALMCCStudGPK16000", "1234", true, true},
        {"older GPK8000", "gpk8000-older.card", "gpk8000-older.card",
         "the ATR of the analyzer's GPK8000 row",
         [] {
             return withLine(fixture("gpk8000-older.card"), "atr ", "atr 3BA70040188065A209010152");
         },
         "TAlmCCGPK8000V1", "1234", true, true},
        {"M3", "m3.card", "m3.card", "the ATR of the analyzer's M3 row",
         [] { return withLine(fixture("m3.card"), "atr ", "atr 3BE200FFC110315255C80133"); },
         "TAlmCCM3", "1234", true, true},
        {"GPK2000", "gpk2000.card", "gpk2000.card", "unchanged",
         [] { return fixture("gpk2000.card"); }, "TAlmCCGPK2000", "1234", false, false},
    };
    return cards;
}

// The stored text of a stack card, as the generator writes it.
inline std::string stackCardText(const StackCard& card) {
    return withHeader(card.derive(), std::string("# The ") + card.family +
                                         " card of the card stack run: " + card.source + ", " +
                                         card.change +
                                         ".\n# Written by make-stack-cards; do not edit.\n");
}

} // namespace institutioncards
