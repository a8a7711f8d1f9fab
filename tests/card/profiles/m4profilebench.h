// The M4 profiles on their fixture cards in the in-process reader. The profiles are abstract;
// the test card classes fill them with the test keys, as the card classes do with theirs.
#pragma once

#include "../cardtest.h"
#include "apxccm4_3v4.h"
#include "apxccm4v4.h"
#include "m4testkeys.h"
#include "simcardtext.h"
#include "simdevice.h"
#include "simhex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace m4test {

// Gives the tests the key members and fills them with the test keys.
template <class Profile> class TestCard : public Profile {
public:
    TestCard(ADevice* device, int keepOpen) : Profile(device, keepOpen) { setSecrets(); }
    int setSecrets() override {
        this->keyMap[1] = m4keys::kKey1;
        this->PINMetaKey = m4keys::kKey1;
        this->keyMap[4] = m4keys::kKey4;
        this->keyMap[6] = m4keys::kKey6;
        this->metaKeyMap[0x11] = m4keys::kMeta11;
        this->metaKeyMap[0x12] = m4keys::kMeta12;
        return 1;
    }
    std::map<int, std::string>& keys() { return this->keyMap; }
    std::map<int, std::string>& metaKeys() { return this->metaKeyMap; }
    std::string& cachedSN() { return this->cachedCardSN; }
    void setPinLength(int n) { this->pinLength = n; }
};

using M4_3Card = TestCard<APXCCM4_3V4>;
using M4Card = TestCard<APXCCM4V4>;

inline std::string fixturePath(const std::string& name) {
    return std::string(CARD_FIXTURES) + "/" + name;
}

inline std::string fixtureText(const std::string& name) {
    std::ifstream in(fixturePath(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fixture's text with the first `from` replaced by `to`: the weakened cards of the failure
// paths ("ef 3F00/4000/4010 read=code6" -> "ef 3F00/4000/4010 read=free").
inline std::string withReplaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::invalid_argument("not in the card text: " + from);
    return text.replace(at, from.size(), to);
}

inline const char* kM4_3Text = "m4_3-profile.card";
inline const char* kM4Text = "m4-profile.card";

template <class Card = M4_3Card> struct Bench {
    std::unique_ptr<SimCard> card;
    SimDevice device;
    Card profile{&device, 0};

    explicit Bench(const std::string& text = fixtureText(kM4_3Text), bool open = true)
        : card(SimCardText::build(text)) {
        device.insertCard(*card);
        if (open) {
            EXPECT_EQ(profile.open(), 1) << dump();
            device.log().clear();
        }
    }
    std::vector<std::string> sent() { return device.log().commands(); }
    std::vector<cardtest::Entry> errors() { return cardtest::entries(profile); }
    std::string dump() {
        std::string d;
        profile.getErrorDump(d, 0, " / ");
        return d;
    }
    std::string file(const std::string& path) { return simhex::toHex(card->file(path)->body()); }
    void setFile(const std::string& path, const std::string& hex) {
        card->file(path)->body() = simhex::toBytes(hex);
    }
    // The card's answer to a command sent beside the profile, not logged.
    void clearLog() { device.log().clear(); }
};

// Location text of the M4.3 profile.
inline std::string loc(const std::string& signature) {
    return "apxccm4_3v4:" + signature;
}

} // namespace m4test
