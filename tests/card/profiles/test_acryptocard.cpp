/*
 * Checks what the card interface does for a class that implements only its pure functions. A stub
 * card supplies those, and a table-driven test runs one call per row and compares the result, the
 * text, the map and the error list with the row. Two further tests cover the overloads of readID
 * and unblockPIN that forward to another overload. The last test joins the interface to an ISO
 * 7816 command set and checks that both use one error list and that deletion through the interface
 * destroys both. It relies on two global counters, which it resets first.
 */
#include "../cardtest.h"
#include "acryptocard.h"
#include "simdevice.h"
#include "tiso7816card.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using cardtest::entries;
using cardtest::Entry;
using StringMap = ACryptoCard::StringMap;

namespace {

// Implements only what the interface leaves pure, so every default body stays in place.
// Slot 8 answers with a map and result that each test sets.
class DefaultsCard : public ACryptoCard {
public:
    using ACryptoCard::readID;

    int open() override { return 1; }
    int close() override { return 1; }
    int getPINLength(int& pinLength) override {
        pinLength = 4;
        return 1;
    }
    int changePIN(int&, int&, std::string, std::string, std::string) override { return 1; }
    int changePIN(std::string, std::string, std::string) override { return 1; }
    int verifyPIN(int&, int&, std::string, std::string) override { return 1; }
    int verifyPIN(std::string, std::string) override { return 1; }
    // The three-string readID gets its data from here. Without the using-declaration above, this
    // override would hide that overload by name.
    int readID(StringMap& idMap) override {
        idMap = idAnswer;
        return idResult;
    }
    int readPublicKey(std::string&, std::string&) override { return 1; }
    int performSign(std::string, std::string&, int) override { return 1; }
    int performVerify(std::string, std::string, std::string, std::string, int) override {
        return 1;
    }
    int readCert(std::string&, std::string&) override { return 1; }
    int readCertString(std::string&) override { return 1; }
    int readCertificate(StringMap&) override { return 1; }
    int readCAKey(std::string&, std::string&) override { return 1; }

    // Lets a row tell a parameter that was stored from one that was merely passed in.
    const std::string& storedCardParameter() const { return cardParameter; }

    StringMap idAnswer;
    // The map is handed over even when this is 0, so a caller that ignored the result would be
    // noticed.
    int idResult = 1;
};

// Put in the list before the call and expected as its sole entry afterwards, so both an added
// error and a cleared list fail the test.
const Entry kSentinel{"test", 1, "entry before the call", ""};

struct SlotRow {
    const char* name;
    // Runs the slot; outputs that the row checks go into `out`.
    std::function<int(DefaultsCard&, std::string& out, StringMap& map)> call;
    int result;
    const char* out; // expected text output; nullptr: the row has none
    bool mapEmptied; // false: the map keeps what it held
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of SlotRow.
// Without it a failure would print the row as raw bytes.
void PrintTo(const SlotRow& row, std::ostream* os) {
    *os << row.name;
}

// The text starts as "stale": a row with "" demands that it ends up empty, a row with nullptr that
// it stays untouched. The number at the end of a name is the slot.
const SlotRow kSlots[] = {
    {"readCertSerialNo15",
     [](DefaultsCard& c, std::string& o, StringMap&) { return c.readCertSerialNo(o); }, 0, "",
     false},
    {"readCertType16",
     [](DefaultsCard& c, std::string& o, StringMap&) { return c.readCertType(o); }, 0, "", false},
    {"getProfileName18",
     [](DefaultsCard& c, std::string& o, StringMap&) {
         c.setProfileName("ALM Student M4.3");
         o = c.getProfileName();
         return 1;
     },
     1, "ALM Student M4.3", false},
    {"getCardSNUnknown19",
     [](DefaultsCard& c, std::string& o, StringMap&) { return c.getCardSN(o); }, 0, "", false},
    {"getCardSNKnown19",
     [](DefaultsCard& c, std::string& o, StringMap&) {
         c.setCardSN("0102030405060708");
         return c.getCardSN(o);
     },
     1, "0102030405060708", false},
    {"getCardSNCleared19",
     [](DefaultsCard& c, std::string& o, StringMap&) {
         c.setCardSN("0102030405060708");
         // An empty serial number counts as unknown, so the result falls back from 1 to 0 and the
         // text is empty again.
         c.setCardSN("");
         return c.getCardSN(o);
     },
     0, "", false},
    {"unblockPIN20",
     [](DefaultsCard& c, std::string& o, StringMap&) {
         // Values a default body would hardly set by itself, so "7/9" shows that it writes to
         // neither argument.
         int known = 7;
         int tries = 9;
         const int r = c.unblockPIN(known, tries, "1234", "5678");
         o = std::to_string(known) + "/" + std::to_string(tries);
         return r;
     },
     0, "7/9", false},
    {"unblockPIN21",
     [](DefaultsCard& c, std::string&, StringMap&) { return c.unblockPIN("1234", "5678"); }, 0,
     nullptr, false},
    {"doInitialisation22",
     [](DefaultsCard& c, std::string&, StringMap& m) {
         // The first map is the output. It keeps its old content here, unlike in the rows for
         // slots 26, 27 and 29, which expect it emptied.
         return c.doInitialisation(m, {{"a", "b"}});
     },
     0, nullptr, false},
    {"doPersonalisation23",
     [](DefaultsCard& c, std::string&, StringMap& m) {
         return c.doPersonalisation(m, {{"a", "b"}});
     },
     0, nullptr, false},
    {"applyCardParameter24",
     [](DefaultsCard& c, std::string& o, StringMap&) {
         const int r = c.applyCardParameter("T=1");
         o = c.storedCardParameter();
         return r;
     },
     0, "", false},
    {"setCardParameter25",
     [](DefaultsCard& c, std::string& o, StringMap&) {
         const int r = c.setCardParameter("T=1");
         o = c.storedCardParameter();
         // Adds two results: 1 for storing and 0 for applying give the expected 1. A stored
         // parameter therefore does not make applyCardParameter succeed.
         return r + c.applyCardParameter("T=1");
     },
     1, "T=1", false},
    {"getSignatureParameters26",
     [](DefaultsCard& c, std::string&, StringMap& m) { return c.getSignatureParameters(m); }, 0,
     nullptr, true},
    {"readOtherData27",
     [](DefaultsCard& c, std::string&, StringMap& m) { return c.readOtherData(m); }, 0, nullptr,
     true},
    {"updateOtherData28",
     [](DefaultsCard& c, std::string&, StringMap& m) { return c.updateOtherData(m); }, 0, nullptr,
     false},
    {"readTokenInfo29",
     [](DefaultsCard& c, std::string&, StringMap& m) { return c.readTokenInfo(m); }, 0, nullptr,
     true},
};

class ACryptoCardDefaults : public testing::TestWithParam<SlotRow> {};

// A 0 from a default body says the card type lacks the operation: the list stays as it was.
TEST_P(ACryptoCardDefaults, ResultOutputsAndUntouchedErrorList) {
    const SlotRow& row = GetParam();
    DefaultsCard card;
    card.setLastError(kSentinel.location, kSentinel.errorNo, kSentinel.message, kSentinel.desc);
    // Both outputs start filled, since otherwise an output that was cleared would look the same as
    // one that was never touched.
    std::string out = "stale";
    StringMap map = {{"kept", "value"}};
    EXPECT_EQ(row.call(card, out, map), row.result);
    EXPECT_EQ(out, row.out != nullptr ? row.out : "stale");
    const StringMap kept = {{"kept", "value"}};
    EXPECT_EQ(map, row.mapEmptied ? StringMap{} : kept);
    EXPECT_EQ(entries(card), std::vector<Entry>{kSentinel});
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Slots, ACryptoCardDefaults, testing::ValuesIn(kSlots),
                         [](const auto& info) { return std::string(info.param.name); });

// The result is 1 only when slot 8 succeeds and its map has the needed keys. Otherwise all three
// outputs are emptied, even those whose key was found: "noVName" has an id and a name but returns
// neither.
TEST(ACryptoCard, ReadIDDefaultTakesTheThreeKeysOfSlot8) {
    struct Row {
        const char* name;
        StringMap idMap;
        int slot8Result;
        int result;
        const char* id;
        // The expected name; the underscore keeps it apart from the row's label.
        const char* name_;
        const char* vName;
    };
    // The additional key "eakz" must not disturb the lookup.
    const StringMap full = {{"id", "ST1"}, {"name", "Meier"}, {"vName", "Anna"}, {"eakz", "x"}};
    const Row rows[] = {
        {"allKeys", full, 1, 1, "ST1", "Meier", "Anna"},
        {"slot8Fails", full, 0, 0, "", "", ""},
        {"noVName", {{"id", "ST1"}, {"name", "Meier"}}, 1, 0, "", "", ""},
        {"noId", {{"name", "Meier"}, {"vName", "Anna"}}, 1, 0, "", "", ""},
    };
    for (const Row& row : rows) {
        DefaultsCard card;
        card.idAnswer = row.idMap;
        card.idResult = row.slot8Result;
        std::string id = "stale", name = "stale", vName = "stale";
        EXPECT_EQ(card.readID(id, name, vName), row.result) << row.name;
        EXPECT_EQ(id, row.id) << row.name;
        EXPECT_EQ(name, row.name_) << row.name;
        EXPECT_EQ(vName, row.vName) << row.name;
        // Holds for the failing rows as well: a missing key gives 0 without an error entry.
        EXPECT_TRUE(entries(card).empty()) << row.name;
    }
}

// Slot 21 hands its arguments to slot 20 with the scratch state 0 and -1.
TEST(ACryptoCard, ShortUnblockPINCallsSlot20) {
    // Overrides the long form and records its arguments in one string, so a single comparison
    // checks both their values and their order.
    struct UnblockingCard : DefaultsCard {
        using ACryptoCard::unblockPIN;
        int unblockPIN(int& known, int& tries, std::string code, std::string pin) override {
            seen = std::to_string(known) + "/" + std::to_string(tries) + "/" + code + "/" + pin;
            return 1;
        }
        std::string seen;
    } card;
    // Calling through the interface shows that the default body reaches the override by virtual
    // dispatch.
    ACryptoCard& base = card;
    EXPECT_EQ(base.unblockPIN("CODE", "PIN"), 1);
    EXPECT_EQ(card.seen, "0/-1/CODE/PIN");
}

// A card class as the card manager builds it: the interface first, then a command set, both on
// the one virtual error list.
int commandSetsDestroyed = 0;
// Kept outside the classes because a destroyed card can no longer be asked.
int cardsDestroyed = 0;

class CountedCommandSet : public TISO7816Card {
public:
    explicit CountedCommandSet(ADevice* device) : TISO7816Card(device, 0) {}
    ~CountedCommandSet() override { ++commandSetsDestroyed; }
};

// Both bases reach TPXError, and it has to be a virtual base on both sides for them to share one
// error list.
class CardOnCommandSet : public DefaultsCard, public CountedCommandSet {
public:
    explicit CardOnCommandSet(ADevice* device) : CountedCommandSet(device) {}
    ~CardOnCommandSet() override { ++cardsDestroyed; }
    // Both bases have an open(). This override sends a call through the interface to the command
    // set instead of the stub that just returns 1; close() does the same.
    int open() override { return TISO7816Card::open(); }
    int close() override { return TISO7816Card::close(); }
};

TEST(ACryptoCard, DeletedThroughTheInterfaceRunsEveryDestructorOnOneErrorList) {
    // The counters are global, so a repeated run in the same process would otherwise start from
    // the old counts.
    commandSetsDestroyed = cardsDestroyed = 0;
    SimDevice device;
    ACryptoCard* card = new CardOnCommandSet(&device);
    // A cast sideways, from one base to the other, which works only at run time through the
    // complete object.
    auto* commandSet = dynamic_cast<TISO7816Card*>(card);
    ASSERT_NE(commandSet, nullptr);
    // Equal addresses mean a single TPXError object; with two separate ones the pointers would
    // differ.
    EXPECT_EQ(static_cast<TPXError*>(card), static_cast<TPXError*>(commandSet));

    // The command set's failure lands in the list the interface reads.
    EXPECT_EQ(commandSet->select("3F", 0, 0), 0);
    std::string location, message, desc;
    int errorNo = -1;
    ASSERT_EQ(card->getLastError(location, errorNo, message, desc), 1);
    EXPECT_EQ(message, "Param file is not 2 bytes long or not in hex!");

    // The static type is the interface, so its destructor must be virtual for the counts below to
    // reach 1 each. The device was declared earlier and outlives the card that points to it.
    delete card;
    EXPECT_EQ(cardsDestroyed, 1);
    EXPECT_EQ(commandSetsDestroyed, 1);
}

} // namespace
