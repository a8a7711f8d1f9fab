// A simulated M4.3 card in the in-process reader with a TM4_3 on it, for the tests of the M4
// command set and its secure messaging.
#pragma once

#include "../cardtest.h"
#include "../openssloracle.h"
#include "simcardbuilder.h"
#include "simdevice.h"
#include "simhex.h"
#include "simm4personality.h"
#include "tm4_3.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace m4test {

const std::string kLoc = ".\\src\\tm4_3user.cpp:";

// Keys of the card's secure-messaging key objects; three different thirds each.
const std::string kSigKey = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
const std::string kEncKey = "1032547698BADCFEEFCDAB89674523015A5A5A5AA5A5A5A5";
const std::string kZeroIv = "0000000000000000";
// PIN (code 1) and the write-access code (code 4).
const std::string kPin = "3132333431323334";
const std::string kWriteCode = "A1A2A3A4A5A6A7A8";

// Bytes 00 01 02 ... wrapping at 256: every offset shows in the data.
inline std::string countingHex(int bytes, int start = 0) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += intToHexPadded((start + i) % 256, 1);
    return out;
}

// One RSA key pair for the card's signing key, made once per test program.
inline const std::string& cardKey() {
    static const std::string key = oracle::newRsaKey(1024);
    return key;
}

inline std::unique_ptr<SimCard> m4Card() {
    return SimCardBuilder()
        .atr("3BF2180002C10A31FE58C80874")
        .personality(std::make_unique<SimM4Personality>())
        .code(1, kPin, 3)
        .code(4, kWriteCode, 3)
        .keyFile("3F00/0010",
                 {{SimM4Personality::macKey, kSigKey}, {SimM4Personality::cipherKey, kEncKey}})
        .df("3F00/0100")
        .transparent("3F00/0100/0101", countingHex(2072))
        .transparent("3F00/0100/0102", std::string(1200, '0'))
        .df("3F00/4000")
        .transparent("3F00/4000/4001", "0001")
        .keyFile("3F00/4000/4002", {{0x20, cardKey()}}, {},
                 SimAccessRules().use(SimAccess::afterCode(1)))
        .transparent("3F00/4000/4004", std::string(1200, '0'),
                     SimAccessRules().update(SimAccess::afterCode(4)))
        .build();
}

struct Bench {
    std::unique_ptr<SimCard> card = m4Card();
    SimDevice device;
    TM4_3 m4{&device, 0};
    Bench() {
        device.insertCard(*card);
        EXPECT_EQ(m4.open(), 1);
    }
    // Selects from the MF quietly and forgets the exchange.
    void at(const std::string& path) {
        std::string answer;
        for (std::size_t start = 0; start < path.size(); start += 5)
            m4.sendAPDU(answer, "00A4000C02" + path.substr(start, 4));
        device.log().clear();
    }
    std::vector<std::string> sent() { return device.log().commands(); }
    std::string file(const std::string& path) { return simhex::toHex(card->file(path)->body()); }
};

} // namespace m4test
