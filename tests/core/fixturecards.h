// The fixture cards that the window and session-id tests put behind the private pcscd, and the
// public keys of their signing keys, written as PEM files for the test servers. Needs
// CARD_FIXTURES, the folder of the card texts.
#pragma once

#include "../card/openssloracle.h"
#include "almcardsecrets.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fixturecards {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Card {
    std::string fixture;
    std::string serial;
};
inline const Card kM4_3{"m4_3-profile", "4D34330000012345"};
inline const Card kGpk16000{"gpk16000-profile", "0102030405060708"};
inline const std::string kPin = "1234";

// Two-key triple DES of one block, by the openssl command.
inline std::string e2(const std::string& key16, const std::string& block) {
    return oracle::cipher("des-ede3", key16 + key16.substr(0, 16), "", block, true);
}

inline std::string replaceLine(const std::string& text, const std::string& prefix,
                               const std::string& line) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out += (l.rfind(prefix, 0) == 0 ? line : l) + "\n";
    return out;
}

// The fixture card's text. The M4.3 fixture holds codes derived from the test keys; the logon
// goes through the institution's card class, so its PIN, read code and secure-messaging keys
// are derived again from the institution's keys.
inline std::string cardText(const Card& card) {
    const std::string text = readFile(std::string(CARD_FIXTURES) + "/" + card.fixture + ".card");
    if (card.fixture != kM4_3.fixture)
        return text;
    const almsecrets::M4Keys& keys = almsecrets::m4_3;
    const std::string code1 = keys.code1;
    const std::string sn = card.serial;
    const std::string pinKey = e2(code1.substr(0, 32), sn) + e2(code1.substr(32, 32), sn);
    auto smKey = [&](const std::string& meta) {
        return e2(meta.substr(0, 32), sn) + e2(meta.substr(32, 32), sn) +
               e2(meta.substr(64, 32), sn);
    };
    std::string out =
        replaceLine(text, "code 1 ", "code 1 tries=3 : " + e2(pinKey, oracle::toHex("12341234")));
    out = replaceLine(out, "code 6 ", "code 6 tries=3 : " + e2(keys.code6, sn));
    return replaceLine(out, "keys 3F00/0010 ",
                       "keys 3F00/0010 : 0x11 = " + smKey(keys.meta11) +
                           " | 0x12 = " + smKey(keys.meta12));
}

// The public keys of the card's key files as PEM files in dir, by the openssl command.
inline std::vector<std::string> publicKeyFiles(const Card& card, const std::string& dir) {
    std::vector<std::string> files;
    std::istringstream in(readFile(std::string(CARD_FIXTURES) + "/" + card.fixture + ".card"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("keys 3F00/4000/", 0) != 0)
            continue;
        const std::size_t at = line.find("= 3082");
        if (at == std::string::npos)
            continue;
        const std::string rest = line.substr(at + 2);
        const std::string der = rest.substr(0, rest.find_first_not_of("0123456789ABCDEFabcdef"));
        const std::string pem = dir + "/" + card.fixture + std::to_string(files.size()) + ".pem";
        oracle::Scratch s;
        oracle::mustRun({"pkey", "-inform", "DER", "-in", s.write("key", oracle::toBytes(der)),
                         "-pubout", "-out", pem},
                        s.path("log"));
        files.push_back(pem);
    }
    return files;
}

} // namespace fixturecards
