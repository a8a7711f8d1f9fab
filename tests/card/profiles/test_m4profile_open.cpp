// The fixture cards' derived values, and opening the card: ATR, serial number, issuer.
#include "m4profilebench.h"

using cardtest::Entry;
using cardtest::hexList;
using namespace m4test;

namespace {

// Selects the MF, DF 0100 and EF 0101 and reads the 8 bytes of the serial number. Both profiles
// must send exactly this sequence.
const std::vector<std::string> kOpenCommands = hexList(
    {"00 A4 00 00 02 3F 00", "00 A4 00 00 02 01 00", "00 A4 00 00 02 01 01", "00 B0 00 00 08"});

// The fixture texts hold finished values for the PIN, the codes and the keys. This test computes
// them again from the serial number and the master keys; if it fails, failures of the profile
// tests may come from the fixture and not from the profile.
TEST(M4Fixture, DerivedValuesMatchTheOracle) {
    struct Row {
        const char* name;
        const char* text;
        std::string serial;
    } rows[] = {{"M4.3", kM4_3Text, m4keys::kSerialM4_3}, {"M4", kM4Text, m4keys::kSerialM4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto card = SimCardText::build(fixtureText(row.text));
        EXPECT_EQ(simhex::toHex(card->file("3F00/0100/0101")->body()), row.serial);
        EXPECT_EQ(simhex::toHex(card->code(1)->value()), m4keys::cardPin("1234", row.serial));
        EXPECT_EQ(simhex::toHex(card->code(4)->value()),
                  m4keys::accessCode(m4keys::kKey4, row.serial));
        EXPECT_EQ(simhex::toHex(card->code(6)->value()),
                  m4keys::accessCode(m4keys::kKey6, row.serial));
        // The secure messaging keys lie in EF 0010 under the same numbers, 0x11 and 0x12, that the
        // profile uses for its meta keys.
        const auto& keys = card->file("3F00/0010")->keys();
        EXPECT_EQ(simhex::toHex(keys.at(0x11)), m4keys::smKey(m4keys::kMeta11, row.serial));
        EXPECT_EQ(simhex::toHex(keys.at(0x12)), m4keys::smKey(m4keys::kMeta12, row.serial));
    }
}

TEST(M4Profile, OpenReadsTheSerialNumberOfBothCards) {
    {
        // Opened by the test and not by the bench, so that the commands of open() are in the log.
        Bench<M4_3Card> b(fixtureText(kM4_3Text), false);
        ASSERT_EQ(b.profile.open(), 1) << b.dump();
        EXPECT_EQ(b.sent(), kOpenCommands);
        // With the log emptied here, the check for no commands further down proves that getCardSN
        // answers from the cache that open() filled.
        b.clearLog();
        std::string sn;
        EXPECT_EQ(b.profile.getCardSN(sn), 1);
        EXPECT_EQ(sn, m4keys::kSerialM4_3);
        EXPECT_TRUE(b.sent().empty());
    }
    {
        Bench<M4Card> b(fixtureText(kM4Text), false);
        ASSERT_EQ(b.profile.open(), 1) << b.dump();
        EXPECT_EQ(b.sent(), kOpenCommands);
        std::string sn;
        EXPECT_EQ(b.profile.getCardSN(sn), 1);
        EXPECT_EQ(sn, m4keys::kSerialM4);
    }
}

TEST(M4Profile, OpenRefusesTheOtherFamily) {
    {
        // The M4.3 profile meets an M4 card. The ATR decides, and it is added to the entry so that
        // the log shows which card was in the reader.
        Bench<M4_3Card> b(fixtureText(kM4Text), false);
        EXPECT_EQ(b.profile.open(), 0);
        EXPECT_EQ(b.errors(), (std::vector<Entry>{{"apxccm4_3v4:open()", 30,
                                                   "ATR indicates that card is no Siemens TM4_3",
                                                   "ATR: 3BE200FFC11031FE55C8029C"}}));
        // A refused card must not leave a serial number behind, since the later key derivations
        // would use it.
        EXPECT_TRUE(b.profile.cachedSN().empty());
    }
    {
        Bench<M4Card> b(fixtureText(kM4_3Text), false);
        EXPECT_EQ(b.profile.open(), 0);
        EXPECT_EQ(b.errors(), (std::vector<Entry>{{"apxccm4v4:open()", 30,
                                                   "ATR indicates that card is no Siemens TM4",
                                                   "ATR: 3BF2180002C10A31FE58C80874"}}));
        EXPECT_TRUE(b.profile.cachedSN().empty());
    }
}

TEST(M4Profile, OpenWithoutACard) {
    Bench<M4Card> b(fixtureText(kM4Text), false);
    b.device.removeCard();
    EXPECT_EQ(b.profile.open(), 0);
    const auto errors = b.errors();
    ASSERT_FALSE(errors.empty());
    // Only the last entry is compared, as the layers below may add their own before it.
    EXPECT_EQ(errors.back(),
              (Entry{"apxccm4v4:open()", 1, "Call of method TM4::open() failed", ""}));
}

TEST(M4Profile, SerialNumberFailures) {
    struct Row {
        const char* name;
        // Position of the refused command in the sequence of kOpenCommands, counted from 1.
        int failingCommand;
        Entry readCardSN;
    } rows[] = {
        {"MF", 1, {loc("readCardSN(string &cardSN)"), 30, "Select MF failed.", ""}},
        {"DF 0100", 2, {loc("readCardSN(string &cardSN)"), 35, "Select DF 0100 failed.", ""}},
        {"EF 0101", 3, {loc("readCardSN(string &cardSN)"), 40, "Select EF 0101 failed.", ""}},
        {"read",
         4,
         {loc("readCardSN(string &cardSN)"), 50, "readBinary failed (EF0101, 8bytes).", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b;
        // The bench has opened the card and cached its number, and getCardSN would answer from
        // that cache without a command. Closing empties it.
        ASSERT_EQ(b.profile.close(), 1);
        b.profile.clear();
        // Connects on the level of the command set only. The profile's own open() would read the
        // serial number and fill the cache again.
        ASSERT_EQ(b.profile.TM4CommandSet::open(), 1);
        // Set after the connection is up, so that command 1 is the select of the MF in readCardSN.
        b.device.faults().answerStatusWord(row.failingCommand, 0x6A82);
        std::string sn = "stale";
        EXPECT_EQ(b.profile.getCardSN(sn), 0);
        EXPECT_EQ(sn, "");
        const auto errors = b.errors();
        // Guards the access to the last but one entry. More than two are allowed, because the
        // command that failed may have added its own.
        ASSERT_GE(errors.size(), 2u);
        EXPECT_EQ(errors[errors.size() - 2], row.readCardSN);
        EXPECT_EQ(errors.back(),
                  (Entry{loc("getCardSN(string &cardSN)"), 1, "readCardSN failed", ""}));
    }
}

TEST(M4Profile, CloseEmptiesTheCacheAndResetsTheCard) {
    Bench<> b;
    EXPECT_EQ(b.profile.close(), 1);
    EXPECT_EQ(b.sent(), hexList({"80 EA 00 00"}));
    EXPECT_TRUE(b.profile.cachedSN().empty());
    // Closed: getCardSN goes to the card, which is not connected.
    std::string sn;
    // A number still in the cache would make this call succeed.
    EXPECT_EQ(b.profile.getCardSN(sn), 0);
}

TEST(M4Profile, IssuerReference) {
    Bench<> b;
    std::string issuer;
    EXPECT_EQ(b.profile.readEFIssuer(issuer), 1);
    // The eight characters of the issuer name as 16 hex digits, followed by 8 digits that are
    // compared as they stand.
    EXPECT_EQ(issuer, oracle::toHex("RE1080D6") + "10010004");
    // Counted from here, so the third command of the second call is refused. The issuer read
    // before must then be emptied and not returned again.
    b.device.faults().answerStatusWord(3, 0x6A82);
    EXPECT_EQ(b.profile.readEFIssuer(issuer), 0);
    EXPECT_EQ(issuer, "");
    EXPECT_EQ(b.errors().back().errorNo, 30);
}

TEST(M4Profile, ConstantsWithoutTheCard) {
    Bench<M4Card> b(fixtureText(kM4Text), false);
    std::string type;
    int length = 0;
    // The signature parameters are added to the map, and an entry of the caller stays in it.
    ACryptoCard::StringMap params{{"other", "x"}};
    EXPECT_EQ(b.profile.readCertType(type), 1);
    EXPECT_EQ(type, "ALM_GPK8000_V5");
    EXPECT_EQ(b.profile.getPINLength(length), 1);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(b.profile.getSignatureParameters(params), 1);
    EXPECT_EQ(params, (ACryptoCard::StringMap{{"algo", "RSAWITHSHA1"},
                                              {"length", "1024"},
                                              {"other", "x"},
                                              {"padding", "PKCS#1-BT1"}}));
    // Unblocking is refused without a command and without an error entry, as the two checks below
    // show. The return value is the caller's only sign of it.
    EXPECT_EQ(b.profile.unblockPIN("12345678", "1234"), 0);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_TRUE(b.errors().empty());
}

TEST(M4Profile, DeletedThroughTheInterface) {
    // Declared before the device, which is given a reference to it: locals are destroyed in
    // reverse order, so the card outlives the device.
    auto card = SimCardText::build(fixtureText(kM4_3Text));
    SimDevice device;
    device.insertCard(*card);
    ACryptoCard* profile = new M4_3Card(&device, 0);
    EXPECT_EQ(profile->open(), 1);
    // Deleting through the base pointer needs a virtual destructor in ACryptoCard; without one the
    // behaviour is undefined. The profile is still open here, so its destructor has to cope
    // without a close() before it.
    delete profile;
}

} // namespace
