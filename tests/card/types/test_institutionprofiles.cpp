// The institution's five card classes: what their constructors fix, their keys, and a PIN
// verification and a user-data access on fixture cards whose codes the `openssl` command derived
// from the institution's keys.
#include "../openssloracle.h"
#include "almcryptocardfactory.h"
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

namespace {

// The institution's keys as issued (known answers, typed from the key table).
const std::string kM4_3Code1 = "7A19C04E5B2D88F13E6A0C9D47B25E81F0D3A6C29E4B7158D20F6E93C1A47B5D";
// Code 4 is only compared with what the constructors hold. m4InstitutionCard takes no code 4 key,
// so the fixture's own code 4 line stays as it is.
const std::string kM4_3Code4 = "4C8E1A7739B0D25EF61C83A94D0E7B52";
const std::string kM4_3Code6 = "A90D3F6B12C7E4859BD06A2F7E13C548";
// The 96 hex digits are three 16-byte keys laid end to end; smKey cuts them at digits 0, 32 and
// 64.
const std::string kM4_3Meta11 = "3F7A9C1D64E2B8057AC31F9E82D4B60C59E17A3D0C8F42B6E1973DA5C04B8F2E"
                                "61A7D93C05B8E4F217C6A30D9E5B1F84";
const std::string kM4_3Meta12 = "C65D9C94D76A20C8C42B3F71D9B4670D7C4C2B65F9B8C6388CC5C74B51D26A1A"
                                "4A6D67E0E65B31C6B21D7B0C41F7D142";
const std::string kM4Code1 = "58C2A17F0E94B63D2AF7C15E8B06D9437C1E5A28F3B90D6E41A7C82F9D05E3B6";
const std::string kM4Code4 = "B36F0A1D8E25C47A91D3E6B0572F8C4E";
const std::string kM4Code6 = "06E9C3B5A18D72F4E0B7D1C6392A58F1";
const std::string kM4Meta11 = "92C5E08B7D13A6F4C1E92B57D0A86F3E4B1C9D27E5F0836A2D7B4C19E86F05A3"
                              "D1C7B92E40F86A5D3B1E7C92A04F6D8B";
const std::string kM4Meta12 = "6B0F3D8A2C9E7145B3D06FA1E8C4927D5A3F1B6E0C8D2947F1A5C3E06B9D7F2A"
                              "8E41C5B3D09F7A26E5C1B84D3F06A9E7";
const std::string kGPK8000Meta3F11 = "1D7B4E92C06A3F85B2E9D41C7A068F3B";

// What the constructors fixed and setSecrets filled, read through each class.
template <class Card> struct M4View : Card {
    using Card::Card;
    // The base class depends on the template parameter, so inherited members are found only
    // through this->; the bare name would not compile.
    std::string reference() const { return this->issuerReference; }
    IntMap codes() const { return this->keyMap; }
    IntMap metaKeys() const { return this->metaKeyMap; }
    std::string pinMetaKey() const { return this->PINMetaKey; }
};
// The base is a fixed class here, so its members need no this->. The reference has another member
// name than in the M4 classes, and the keys are filed under text such as 3F11 instead of a number.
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

// Works for each M4 class because M4View gives them the same accessors. The card is passed
// non-const since setSecrets fills its maps again.
template <class View>
void expectM4(View& card, const std::string& reference, const std::string& c1,
              const std::string& c4, const std::string& c6, const std::string& m11,
              const std::string& m12) {
    // The first round checks what the constructor left, the second what the setSecrets call at the
    // end of the first round made of it. The last call is checked by its return value alone.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(card.reference(), reference);
        // Whole maps are compared, so an additional code number fails the test just as a missing
        // or changed one does.
        EXPECT_EQ(card.codes(), (IntMap{{1, c1}, {4, c4}, {6, c6}}));
        EXPECT_EQ(card.metaKeys(), (IntMap{{0x11, m11}, {0x12, m12}}));
        // The PIN meta key must be the same 32 bytes as the entry for code 1.
        EXPECT_EQ(card.pinMetaKey(), c1);
        // A second fill leaves the same entries.
        EXPECT_EQ(card.setSecrets(), 1);
    }
}

TEST(InstitutionProfiles, ConstructorsFixNameIssuerReferenceAndKeys) {
    SimDevice device;
    // Capturing starts before the first constructor runs, so whatever the constructors and
    // setSecrets print is in the text searched at the end.
    CaptureStdout();
    {
        M4View<TALMCCStudentM4_3> card(&device, 0);
        EXPECT_EQ(card.getProfileName(), "almccstudentm4");
        // The first 16 digits are ASCII: 44 45 31 30 38 30 44 36 reads DE1080D6. The remaining
        // 10010004 is the card-type number.
        expectM4(card, "444531303830443610010004", kM4_3Code1, kM4_3Code4, kM4_3Code6, kM4_3Meta11,
                 kM4_3Meta12);
    }
    {
        // The employee class must hold the same reference and keys as the student class above; of
        // the values checked here only the profile name differs.
        M4View<TALMCCEmployeeM4_3> card(&device, 0);
        EXPECT_EQ(card.getProfileName(), "almccemployeeM4_3");
        expectM4(card, "444531303830443610010004", kM4_3Code1, kM4_3Code4, kM4_3Code6, kM4_3Meta11,
                 kM4_3Meta12);
    }
    {
        M4View<TALMCCStudentM4> card(&device, 0);
        // This is also the name of the M4.3 student class, so the name alone does not tell the two
        // apart; their keys do.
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
        // These keys are typed in place because no card is derived from them: the GPK16000 row
        // below uses its fixture card unchanged.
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
    // The device is a valid one here, unlike in the two cases above, so it is the keepOpen value 2
    // that must make the constructor throw.
    EXPECT_THROW(TALMCCStudGPK16000(&device, 2), TPXConstructorException);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The card text with every line that starts with `prefix` replaced by `line`.
std::string withLine(std::string text, const std::string& prefix, const std::string& line) {
    std::string out;
    std::istringstream in(text);
    bool found = false;
    for (std::string l; std::getline(in, l);) {
        // Searching backwards from position 0 can match only at the start of the line. The space
        // that ends a prefix such as "code 1 " keeps a line for code 10 from matching.
        if (l.rfind(prefix, 0) == 0) {
            l = line;
            found = true;
        }
        out += l + "\n";
    }
    // A function that returns a value cannot use ASSERT, so a missing line marks the test as
    // failed and the unchanged text is still returned.
    EXPECT_TRUE(found) << prefix;
    return out;
}

std::string serialOf(const std::string& text) {
    const std::string prefix = "ef 3F00/0100/0101 : ";
    const auto at = text.find(prefix);
    // The 16 hex digits after the prefix are eight bytes, exactly one DES block, which is why e2
    // can take the serial number as it is. The text must hold an EF 0101 line.
    return text.substr(at + prefix.size(), 16);
}

// Two-key triple DES of one block, by the `openssl` command.
std::string e2(const std::string& key16, const std::string& block) {
    // The cipher wants 24 bytes, so the first eight bytes of the key are repeated at its end: K1
    // K2 becomes K1 K2 K1.
    return oracle::cipher("des-ede3", key16 + key16.substr(0, 16), "", block, true);
}

// An M4 family fixture card with its codes and secure-messaging keys derived from the
// institution's keys instead of the test keys.
std::string m4InstitutionCard(const std::string& file, const std::string& code1,
                              const std::string& code6, const std::string& meta11,
                              const std::string& meta12) {
    std::string text = readFile(std::string(CARD_FIXTURES) + "/" + file);
    const std::string sn = serialOf(text);
    // The code 1 key is two 16-byte keys. Each is applied to the serial number, and the two
    // results joined form this card's own PIN key.
    const std::string pinKey = e2(code1.substr(0, 32), sn) + e2(code1.substr(32, 32), sn);
    // The PIN 1234 written twice fills the eight-byte block: 3132333431323334. It must match the
    // PIN in the M4 rows of kPinRows.
    const std::string pinBlock = oracle::toHex("12341234");
    auto smKey = [&](const std::string& meta) {
        return e2(meta.substr(0, 32), sn) + e2(meta.substr(32, 32), sn) +
               e2(meta.substr(64, 32), sn);
    };
    text = withLine(text, "code 1 ", "code 1 tries=3 : " + e2(pinKey, pinBlock));
    // Code 6 depends on the serial number alone, with no PIN in it, so one step is enough where
    // code 1 takes two.
    text = withLine(text, "code 6 ", "code 6 tries=3 : " + e2(code6, sn));
    // Both keys go into one line because withLine replaces the whole line; writing them one after
    // the other would lose the first.
    text = withLine(text, "keys 3F00/0010 ",
                    "keys 3F00/0010 : 0x11 = " + smKey(meta11) + " | 0x12 = " + smKey(meta12));
    return text;
}

// The GPK8000 fixture card with its 3F11 key derived from the institution's meta key.
std::string gpk8000InstitutionCard() {
    std::string text = readFile(std::string(CARD_FIXTURES) + "/gpk8000-profile.card");
    const std::string sn = serialOf(text);
    // The second half of the card key comes from the same meta key with its halves exchanged:
    // 1D7B4E92C06A3F85 B2E9D41C7A068F3B becomes B2E9D41C7A068F3B 1D7B4E92C06A3F85.
    const std::string swapped = kGPK8000Meta3F11.substr(16) + kGPK8000Meta3F11.substr(0, 16);
    return withLine(text, "keys 3F00/3F11 ",
                    "keys 3F00/3F11 : 0 = " + e2(kGPK8000Meta3F11, sn) + e2(swapped, sn));
}

// The card text is a function, not a string, so the files are read and openssl is run inside the
// test that needs them and not while the static table is being set up.
struct PinRow {
    const char* name;
    AlmCardClass cardClass;
    std::function<std::string()> cardText;
    const char* pin;
    // A user-data access that the class's keys open; nullptr when the row has none.
    std::function<int(ACryptoCard&)> access;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages, so it has to stay in the namespace of PinRow.
void PrintTo(const PinRow& row, std::ostream* os) {
    *os << row.name;
}

// Each access casts by reference, so a factory that built an unrelated class ends in std::bad_cast
// instead of a wrong call. Both M4.3 rows use the same derived card, and the GPK8000 row has a
// five-digit PIN.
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
    {"employeeGPK8000", AlmCardClass::EmployeeV1, gpk8000InstitutionCard, "12345", nullptr},
    {"studentGPK16000", AlmCardClass::StudGPK16000,
     [] { return readFile(std::string(CARD_FIXTURES) + "/gpk16000-profile.card"); }, "1234",
     [](ACryptoCard& c) { return dynamic_cast<TALMCCStudGPK16000&>(c).accessReadUser(); }},
};

class InstitutionPin : public testing::TestWithParam<PinRow> {};

TEST_P(InstitutionPin, VerifiesThePinAndOpensAccessWithTheInstitutionsKeys) {
    const PinRow& row = GetParam();
    auto sim = SimCardText::build(row.cardText());
    SimDevice device;
    device.insertCard(*sim);
    CaptureStdout();
    std::unique_ptr<ACryptoCard> card(createAlmCryptoCard(row.cardClass, &device, 0));
    // The remaining steps need an open card, so a failure here ends the test.
    ASSERT_EQ(card->open(), 1);
    int known = 0;
    int tries = 0;
    // The wrong PIN comes first to show that the card does compare: without it, the success that
    // follows could come from a card that accepts whatever it is sent.
    EXPECT_EQ(card->verifyPIN(known, tries, "9999", ""), 0);
    EXPECT_EQ(card->verifyPIN(known, tries, row.pin, ""), 1);
    // A std::function made from nullptr is empty and tests false; calling it would throw, so the
    // GPK8000 row skips this step.
    if (row.access) {
        EXPECT_EQ(row.access(*card), 1);
    }
    EXPECT_EQ(card->close(), 1);
    // The object is destroyed before the capture ends, so output from its destructor is searched
    // for keys too.
    card.reset();
    const std::string out = GetCapturedStdout();
    for (const std::string& key : {kM4_3Code1, kM4Code1, kM4_3Meta12, kGPK8000Meta3F11})
        EXPECT_EQ(out.find(key), std::string::npos);
}

// The row name becomes the end of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InstitutionPin, testing::ValuesIn(kPinRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
