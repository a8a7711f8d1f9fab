// What the GPK profile tests share: the fixture cards in the simulated reader, a card class of
// their own with the test meta key, and the openssl oracle of the command-set tests.
#pragma once

#include "../cardtest.h"
#include "../os/gpktest.h"
#include "apxccgpk8000v3.h"
#include "simcardtext.h"
#include "simdevice.h"
#include "simhex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The public records 2 and 3 that a GPK key file shows of its key 0 (a leading byte, then the
// value least significant byte first), from the openssl command.
inline void showPublicRecords(SimCard& card, const std::string& path) {
    SimFile* file = card.file(path);
    ASSERT_NE(file, nullptr) << path;
    const auto key = file->keys().find(0);
    if (key == file->keys().end())
        return;
    const std::string modulus = gpktest::OpenSsl().modulusOfDer(simhex::toHex(key->second));
    ASSERT_EQ(modulus.size(), 256u);
    file->records() = {std::string(1, '\0'), simhex::toBytes("00" + swapByteOrder(modulus)),
                       simhex::toBytes("00010001")};
}

// A fixture card, optionally with another ATR.
inline std::unique_ptr<SimCard> fixtureCard(const std::string& name, const std::string& atr = "") {
    std::string text = readText(std::string(CARD_FIXTURES) + "/" + name);
    if (!atr.empty()) {
        const std::size_t at = text.find("\natr ");
        const std::size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, "atr " + atr);
    }
    auto card = SimCardText::build(text);
    showPublicRecords(*card, "3F00/4000/4002");
    showPublicRecords(*card, "3F00/4000/4003");
    return card;
}

// The profile on a fixture card in the simulated reader.
struct Bench {
    std::unique_ptr<SimCard> card;
    SimDevice device;
    TestGpk8000 profile{&device, 0};

    explicit Bench(const std::string& name = "gpk8000-profile.card", const std::string& atr = "")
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

} // namespace gpkprofiletest
