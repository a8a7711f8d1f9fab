// The institution's five card classes: what their constructors fix, their keys, and a PIN
// verification and a user-data access on fixture cards whose codes the `openssl` command derived
// from the institution's keys.
#include "almcryptocardfactory.h"
#include "institutioncards.h"
#include "simcardtext.h"
#include "simdevice.h"
#include "talmccemployeem4_3.h"
#include "talmccemployeev1.h"
#include "talmccstudentm4.h"
#include "talmccstudentm4_3.h"
#include "talmccstudgpk16000.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using IntMap = std::map<int, std::string>;
using TextMap = std::map<std::string, std::string>;

using namespace institutioncards;

namespace {

// What the constructors fixed and setSecrets filled, read through each class.
template <class Card> struct M4View : Card {
    using Card::Card;
    std::string reference() const { return this->issuerReference; }
    IntMap codes() const { return this->keyMap; }
    IntMap metaKeys() const { return this->metaKeyMap; }
    std::string pinMetaKey() const { return this->PINMetaKey; }
};
struct GPK8000View : TAlmCCEmployeeV1 {
    using TAlmCCEmployeeV1::TAlmCCEmployeeV1;
    std::string reference() const { return expectedIssuerReference; }
    TextMap keys() const { return secMesKeys; }
};
struct GPK16000View : TALMCCStudGPK16000 {
    using TALMCCStudGPK16000::TALMCCStudGPK16000;
    std::string reference() const { return issuerReference; }
    IntMap codes() const { return codesMF; }
    TextMap keys() const { return secMesKeys; }
};

template <class View>
void expectM4(View& card, const std::string& reference, const std::string& c1,
              const std::string& c4, const std::string& c6, const std::string& m11,
              const std::string& m12) {
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(card.reference(), reference);
        EXPECT_EQ(card.codes(), (IntMap{{1, c1}, {4, c4}, {6, c6}}));
        EXPECT_EQ(card.metaKeys(), (IntMap{{0x11, m11}, {0x12, m12}}));
        EXPECT_EQ(card.pinMetaKey(), c1);
        // A second fill leaves the same entries.
        EXPECT_EQ(card.setSecrets(), 1);
    }
}

TEST(InstitutionProfiles, ConstructorsFixNameIssuerReferenceAndKeys) {
    SimDevice device;
    CaptureStdout();
    {
        M4View<TALMCCStudentM4_3> card(&device, 0);
        EXPECT_EQ(card.getProfileName(), "almccstudentm4");
        expectM4(card, "444531303830443610010004", kM4_3Code1, kM4_3Code4, kM4_3Code6, kM4_3Meta11,
                 kM4_3Meta12);
    }
    {
        M4View<TALMCCEmployeeM4_3> card(&device, 0);
        EXPECT_EQ(card.getProfileName(), "almccemployeeM4_3");
        expectM4(card, "444531303830443610010004", kM4_3Code1, kM4_3Code4, kM4_3Code6, kM4_3Meta11,
                 kM4_3Meta12);
    }
    {
        M4View<TALMCCStudentM4> card(&device, 0);
        EXPECT_EQ(card.getProfileName(), "almccstudentm4");
        expectM4(card, "444531303830443610010004", kM4Code1, kM4Code4, kM4Code6, kM4Meta11,
                 kM4Meta12);
    }
    {
        GPK8000View card(&device, 0);
        EXPECT_EQ(card.getProfileName(), "almccemployeev1");
        EXPECT_EQ(card.reference(), "444531303830443610010003");
        EXPECT_EQ(card.keys(), (TextMap{{"3F11", kGPK8000Meta3F11}}));
        EXPECT_EQ(card.setSecrets(), 1);
        EXPECT_EQ(card.keys(), (TextMap{{"3F11", kGPK8000Meta3F11}}));
    }
    {
        GPK16000View card(&device, 0);
        EXPECT_EQ(card.getProfileName(), "TALMCCStudGPK16000");
        EXPECT_EQ(card.reference(), "444531303830443610010105");
        const IntMap codes = {{3, "E54A0C7F93B1D268A0F7C35E1B49D6C2"},
                              {5, "7F2C91E04B6DA38C5E0B72F9D13A46E8"}};
        const TextMap keys = {{"3F10", "0A6E3B9D72C1F54E8B3D06A9E27C1F45"},
                              {"3F11", "5D91F06C3A7E2B84C0E5D93A16F8B72D"}};
        EXPECT_EQ(card.codes(), codes);
        EXPECT_EQ(card.keys(), keys);
        EXPECT_EQ(card.setSecrets(), 1);
        EXPECT_EQ(card.codes(), codes);
        EXPECT_EQ(card.keys(), keys);
    }
    const std::string out = GetCapturedStdout();
    for (const std::string& key : {kM4_3Code1, kM4Code1, kM4_3Meta12, kGPK8000Meta3F11})
        EXPECT_EQ(out.find(key), std::string::npos);
}

TEST(InstitutionProfiles, ProfileConstructorFailurePassesThrough) {
    EXPECT_THROW(TALMCCStudentM4_3(nullptr, 0), TPXConstructorException);
    EXPECT_THROW(TAlmCCEmployeeV1(nullptr, 0), TPXConstructorException);
    SimDevice device;
    EXPECT_THROW(TALMCCStudGPK16000(&device, 2), TPXConstructorException);
}

struct PinRow {
    const char* name;
    AlmCardClass cardClass;
    std::function<std::string()> cardText;
    const char* pin;
    // A user-data access that the class's keys open; nullptr when the row has none.
    std::function<int(ACryptoCard&)> access;
};

void PrintTo(const PinRow& row, std::ostream* os) {
    *os << row.name;
}

const PinRow kPinRows[] = {
    {"studentM4_3", AlmCardClass::StudentM4_3,
     [] {
         return m4InstitutionCard("m4_3-profile.card", kM4_3Code1, kM4_3Code6, kM4_3Meta11,
                                  kM4_3Meta12);
     },
     "1234", [](ACryptoCard& c) { return dynamic_cast<TALMCCStudentM4_3&>(c).accessReadUser(); }},
    {"employeeM4_3", AlmCardClass::EmployeeM4_3,
     [] {
         return m4InstitutionCard("m4_3-profile.card", kM4_3Code1, kM4_3Code6, kM4_3Meta11,
                                  kM4_3Meta12);
     },
     "1234", [](ACryptoCard& c) { return dynamic_cast<TALMCCEmployeeM4_3&>(c).accessReadUser(); }},
    {"studentM4", AlmCardClass::StudentM4,
     [] { return m4InstitutionCard("m4-profile.card", kM4Code1, kM4Code6, kM4Meta11, kM4Meta12); },
     "1234", [](ACryptoCard& c) { return dynamic_cast<TALMCCStudentM4&>(c).accessReadUser(); }},
    // The 3F11 key only enciphers the PIN presentation; what it opens is code 0, which guards
    // the signing key.
    {"employeeGPK8000", AlmCardClass::EmployeeV1, gpk8000InstitutionCard, "12345",
     [](ACryptoCard& c) {
         const std::string hash = "A9993E364706816ABA3E25717850C26C9CD0D89D"; // SHA-1 of "abc"
         std::string sign, mod, exp;
         if (c.performSign(hash, sign, 0) != 1 || c.readPublicKey(mod, exp) != 1)
             return 0;
         return oracle::verifySha1Signature(mod, exp, hash, sign) ? 1 : 0;
     }},
    {"studentGPK16000", AlmCardClass::StudGPK16000, [] { return fixture("gpk16000-profile.card"); },
     "1234", [](ACryptoCard& c) { return dynamic_cast<TALMCCStudGPK16000&>(c).accessReadUser(); }},
};

class InstitutionPin : public testing::TestWithParam<PinRow> {};

TEST_P(InstitutionPin, VerifiesThePinAndOpensAccessWithTheInstitutionsKeys) {
    const PinRow& row = GetParam();
    auto sim = SimCardText::build(row.cardText());
    SimDevice device;
    device.insertCard(*sim);
    CaptureStdout();
    std::unique_ptr<ACryptoCard> card(createAlmCryptoCard(row.cardClass, &device, 0));
    ASSERT_EQ(card->open(), 1);
    int known = 0;
    int tries = 0;
    EXPECT_EQ(card->verifyPIN(known, tries, "9999", ""), 0);
    EXPECT_EQ(card->verifyPIN(known, tries, row.pin, ""), 1);
    if (row.access) {
        EXPECT_EQ(row.access(*card), 1);
    }
    EXPECT_EQ(card->close(), 1);
    card.reset();
    const std::string out = GetCapturedStdout();
    for (const std::string& key : {kM4_3Code1, kM4Code1, kM4_3Meta12, kGPK8000Meta3F11})
        EXPECT_EQ(out.find(key), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, InstitutionPin, testing::ValuesIn(kPinRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
