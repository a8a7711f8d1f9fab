// What the GPK profile tests share: the fixture cards in the simulated reader, a card class of
// their own with the test meta key, and the openssl oracle of the command-set tests.
#pragma once

#include "../cardtest.h"
#include "../os/gpktest.h"
#include "apxccgpk16000v4.h"
#include "apxccgpk8000v3.h"
#include "simcardtext.h"
#include "simdevice.h"
#include "simhex.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gpkprofiletest {

// The card class's meta key of 3F11 in the fixture cards (make-gpk-profile-cards.py).
inline const std::string kMeta3F11 = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";

inline const std::string kAtrGpk8000 = "3BA70040188065A208010152";
inline const std::string kAtrGpk16000V1 = "3BA70040188065A209010152";
inline const std::string kAtrRefused = "3BA70040188065A209010352";

// A card class as the card-recognition layer makes one: it names the profile and fills the
// key map; the test reads the members a card class may read.
class TestGpk8000 : public APXCCGPK8000V3 {
public:
    TestGpk8000(ADevice* device, int keepOpen, std::string meta = kMeta3F11)
        : APXCCGPK8000V3(device, keepOpen), meta(std::move(meta)) {
        setProfileName("testgpk8000");
        setSecrets();
    }
    int setSecrets() override {
        if (!meta.empty())
            secMesKeys["3F11"] = meta;
        return 1;
    }
    const std::string& chip() const { return cardType; }
    const std::string& cachedSerial() const { return cachedCardSN; }
    const std::string& atr() const { return ATR; }

private:
    std::string meta;
};

// An institution profile of the GPK16000 profile, with the keys of the fixture's student card.
struct Gpk16000Keys {
    std::map<int, std::string> codes{{3, "E54A0C7F93B1D268A0F7C35E1B49D6C2"},
                                     {5, "7F2C91E04B6DA38C5E0B72F9D13A46E8"}};
    std::map<std::string, std::string> metas{{"3F10", "0A6E3B9D72C1F54E8B3D06A9E27C1F45"},
                                             {"3F11", "5D91F06C3A7E2B84C0E5D93A16F8B72D"}};
};

class TestGpk16000 : public APXCCGPK16000V4 {
public:
    using Keys = Gpk16000Keys;
    TestGpk16000(ADevice* device, int keepOpen, Keys keys = Keys())
        : APXCCGPK16000V4(device, keepOpen), keys(std::move(keys)) {
        setProfileName("testgpk16000");
        setSecrets();
    }
    int setSecrets() override {
        for (const auto& [number, key] : keys.codes)
            codesMF[number] = key;
        for (const auto& [fid, key] : keys.metas)
            secMesKeys[fid] = key;
        return 1;
    }
    const std::string& chip() const { return chipName; }
    const std::string& cachedSerial() const { return cachedCardSN; }

private:
    Keys keys;
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The public records 2 and 3 that a GPK key file shows of its key 0 (a leading byte, then the
// value least significant byte first), from the openssl command.
inline std::vector<std::string> publicRecordsOf(SimCard& card, const std::string& path) {
    SimFile* file = card.file(path);
    const std::string modulus = gpktest::OpenSsl().modulusOfDer(simhex::toHex(file->keys().at(0)));
    return {"00" + swapByteOrder(modulus), "00010001"};
}

// A fixture card, optionally with another ATR.
inline std::unique_ptr<SimCard> fixtureCard(const std::string& name, const std::string& atr = "") {
    std::string text = readText(std::string(CARD_FIXTURES) + "/" + name);
    if (!atr.empty()) {
        const std::size_t at = text.find("\natr ");
        const std::size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, "atr " + atr);
    }
    return SimCardText::build(text);
}

// The profile on a fixture card in the simulated reader.
template <class Profile, const char* defaultCard> struct BenchOf {
    std::unique_ptr<SimCard> card;
    SimDevice device;
    Profile profile{&device, 0};

    explicit BenchOf(const std::string& name = defaultCard, const std::string& atr = "")
        : card(fixtureCard(name, atr)) {
        device.insertCard(*card);
    }
    // Opens the profile and forgets the exchange.
    void open() {
        EXPECT_EQ(profile.open(), 1);
        device.log().clear();
    }
    std::vector<std::string> sent() { return device.log().commands(); }
    std::string body(const std::string& path) { return simhex::toHex(card->file(path)->body()); }
    std::vector<cardtest::Entry> errors() { return cardtest::entries(profile); }
};

using Commands = std::vector<std::string>;

inline const Commands kOpen = {"00A40000023F00", "00A40100020100", "00A40200020101", "00B0000008"};
inline const Commands kToFlag = {"00A40000023F00", "00A40100024000", "00A40200024001",
                                 "00B0000002"};

inline Commands concat(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The READ BINARY pieces of `bytes` bytes in 4-byte units.
inline Commands reads(int bytes) {
    Commands out;
    for (int start = 0; start < bytes; start += 252)
        out.push_back("00B0" + intToHexPadded(start / 4, 2) +
                      intToHexPadded(std::min(252, bytes - start), 1));
    return out;
}

// No entry of the list carries any of the secrets.
inline void expectNoSecret(TPXError& list, const std::vector<std::string>& secrets) {
    for (const cardtest::Entry& e : cardtest::entries(list))
        for (const std::string& s : secrets)
            for (const std::string& field : {e.location, e.message, e.desc})
                EXPECT_EQ(field.find(s), std::string::npos) << e;
}

// A signature forged for exponent 3 without the private key: a cube root of the hash modulo
// 2^160, so that the cube ends in the hash and the bytes in front of it are whatever they are.
inline std::string forgeTail(const std::string& hashHex, const std::string& modHex) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* h = nullptr;
    BIGNUM* n = nullptr;
    BN_hex2bn(&h, hashHex.c_str());
    BN_hex2bn(&n, modHex.c_str());
    BIGNUM* s = BN_new();
    BIGNUM* cube = BN_new();
    BIGNUM* three = BN_new();
    BN_set_word(three, 3);
    BN_one(s);
    for (int bit = 1; bit < 160; ++bit) {
        BN_exp(cube, s, three, ctx);
        BN_sub(cube, cube, h);
        if (BN_is_bit_set(cube, bit))
            BN_set_bit(s, bit);
    }
    std::string out(256, '0');
    char* sHex = BN_bn2hex(s);
    const std::string digits(sHex);
    OPENSSL_free(sHex);
    out.replace(out.size() - digits.size(), digits.size(), digits);
    BN_mod_exp(cube, s, three, n, ctx);
    char* cHex = BN_bn2hex(cube);
    EXPECT_EQ(std::string(cHex).substr(std::strlen(cHex) - 40), hashHex) << "no tail forged";
    OPENSSL_free(cHex);
    for (BIGNUM* b : {h, n, s, cube, three})
        BN_free(b);
    BN_CTX_free(ctx);
    return out;
}

inline constexpr char kGpk8000Card[] = "gpk8000-profile.card";
inline constexpr char kGpk16000Card[] = "gpk16000-profile.card";
using Bench = BenchOf<TestGpk8000, kGpk8000Card>;
using Bench16 = BenchOf<TestGpk16000, kGpk16000Card>;

} // namespace gpkprofiletest
