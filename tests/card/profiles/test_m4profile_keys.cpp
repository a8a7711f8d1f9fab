// Card-dependent codes, keys and the card PIN against the openssl command, and the two access
// procedures against the card, which deciphers every code itself.
#include "m4profilebench.h"

using cardtest::Entry;
using cardtest::hexList;
using namespace m4test;

namespace {

const std::string kSN = m4keys::kSerialM4_3;
const std::string kZeroIv = "0000000000000000";

// VERIFY of code `number` enciphered under the card's ENC key, as the card expects it.
std::string encipheredVerify(int number, const std::string& code) {
    // For code 6 the parameter is 0x80 | 6 = 0x86. An 8-byte code and 8 bytes of padding (80, then
    // seven 00) give 16 bytes of cryptogram. With the indicator byte 01 that is 0x11 = 17, and
    // with tag 86 and its length byte 0x13 = 19 bytes of command data.
    return "0C2000" + intToHexPadded(0x80 | number, 1) + "13861101" +
           oracle::tripleDesCbc(m4keys::smKey(m4keys::kMeta12, kSN), kZeroIv,
                                code + "8000000000000000");
}

TEST(M4Derivation, CardDependentCode) {
    // With false the bench leaves the card unopened. The derivation works on its arguments alone
    // and needs no serial number from the card.
    Bench<> b(fixtureText(kM4_3Text), false);
    std::string code;
    // The data may contain spaces: the result is the same as the oracle's for kSN, which has none.
    EXPECT_EQ(b.profile.calculateCardDependentCode(code, m4keys::kKey4, "4D 34 33 00 00 01 23 45"),
              1);
    EXPECT_EQ(code, m4keys::accessCode(m4keys::kKey4, kSN));

    // Lengths are counted in hex digits: kKey4 has 32, and 16 more make the 48 in the entry. The
    // code left by the call before must not survive the failure.
    EXPECT_EQ(b.profile.calculateCardDependentCode(code, m4keys::kKey4 + "0011223344556677", kSN),
              0);
    EXPECT_EQ(code, "");
    code = "stale";
    // The serial number is 16 digits, so one more byte gives the 18 in the entry.
    EXPECT_EQ(b.profile.calculateCardDependentCode(code, m4keys::kKey4, kSN + "00"), 0);
    EXPECT_EQ(code, "");
    const std::string sig = "calculateCardDependentCode(string &code,string key,string data)";
    EXPECT_EQ(
        b.errors(),
        (std::vector<Entry>{{loc(sig), 0, "Param Error: key has wrong length", "key.size():48"},
                            {loc(sig), 1, "Param Error: data has wrong length", "data.size()18"}}));
}

TEST(M4Derivation, CardDependentKey) {
    Bench<> b(fixtureText(kM4_3Text), false);
    std::string key;
    EXPECT_EQ(b.profile.calculateCardDependentKey(key, m4keys::kMeta11, kSN), 1);
    EXPECT_EQ(key, m4keys::smKey(m4keys::kMeta11, kSN));

    const std::string third = m4keys::kKey6;
    // The meta key is three parts of 32 digits. Each is turned into a block of its own with the
    // same data and the blocks are joined, so equal parts must give the same block three times.
    EXPECT_EQ(b.profile.calculateCardDependentKey(key, third + third + third, kSN), 1);
    const std::string block = m4keys::e2(third, kSN);
    EXPECT_EQ(key, block + block + block);

    // One byte is cut off: 96 - 2 = 94 digits, while the accepted 48 bytes are 96.
    EXPECT_EQ(b.profile.calculateCardDependentKey(key, m4keys::kMeta11.substr(2), kSN), 0);
    EXPECT_EQ(key, "");
    EXPECT_EQ(b.errors().back(),
              (Entry{loc("calculateCardDependentKey(string &cardDependentKey,string metaKey,string "
                         "data)"),
                     2, "metaKey has wrong length. Accepted: 48 bytes, hex.", "metaKey.size()94"}));
}

TEST(M4Derivation, UserPin) {
    const std::string sig = loc("calculateUserPin(string & cardUserPin,string enteredPin)");
    struct Row {
        const char* name;
        int pinLength;
        std::string typed;
        int errorNo; // -1: success
    } rows[] = {
        {"4 of 4, repeated", 4, "1234", -1},
        {"5 of 5, first 3 again", 5, "12345", -1},
        {"8 characters whatever the length", 4, "87654321", -1},
        {"3 characters", 4, "123", 2},
        {"5 characters for length 4", 4, "12345", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new bench for each row, so that a row's last error entry cannot come from the row
        // before.
        Bench<> b;
        b.profile.setPinLength(row.pinLength);
        std::string cardPin = "stale";
        // The PIN goes in as the hex form of its characters, 1234 as 31323334. The length check
        // therefore counts characters, half the number of digits passed.
        const int result = b.profile.calculateUserPin(cardPin, oracle::toHex(row.typed));
        if (row.errorNo < 0) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(cardPin, m4keys::cardPin(row.typed, kSN));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(cardPin, "");
            EXPECT_EQ(b.errors().back().errorNo, row.errorNo);
            EXPECT_EQ(b.errors().back().location, sig);
        }
    }
    // Without a serial number the length is not looked at.
    Bench<> closed(fixtureText(kM4_3Text), false);
    std::string cardPin;
    // One character would also fail the length check with number 2. The single entry with number 1
    // shows that the serial number is checked first.
    EXPECT_EQ(closed.profile.calculateUserPin(cardPin, "31"), 0);
    EXPECT_EQ(closed.errors(), (std::vector<Entry>{{sig, 1, "No CardSerialNumber available", ""}}));
}

TEST(M4Access, ReadAccessPresentsCode6Enciphered) {
    // The bench opens the card itself, but sent() starts after that and shows only the commands of
    // the access procedure.
    Bench<> b;
    EXPECT_EQ(b.profile.accessReadUser(), 1) << b.dump();
    EXPECT_EQ(b.sent(),
              (std::vector<std::string>{
                  "00A40000023F00", encipheredVerify(6, m4keys::accessCode(m4keys::kKey6, kSN))}));
    // Asks the card rather than the log: it deciphered the code and accepted it, so both sides
    // derived the same key and the same code.
    EXPECT_TRUE(b.card->codeVerified(6));
}

TEST(M4Access, ReadAccessWithoutTheEncMetaKey) {
    Bench<> b;
    b.profile.metaKeys().erase(0x12);
    EXPECT_EQ(b.profile.accessReadUser(), 0);
    // The MF is selected before the meta key is looked up. Without the key the procedure stops
    // there, and code 6 is not sent in any form.
    EXPECT_EQ(b.sent(), hexList({"00 A4 00 00 02 3F 00"}));
    EXPECT_EQ(b.errors(), (std::vector<Entry>{{loc("accessReadUser()"), 20,
                                               "Metakey 0x12 missing for Encipher Codes", ""}}));
}

TEST(M4Access, WriteAccessPresentsCode4Enciphered) {
    Bench<> b;
    EXPECT_EQ(b.profile.accessWriteUser(), 1) << b.dump();
    EXPECT_EQ(b.sent(),
              (std::vector<std::string>{
                  "00A40000023F00", encipheredVerify(4, m4keys::accessCode(m4keys::kKey4, kSN))}));
    EXPECT_TRUE(b.card->codeVerified(4));
    std::string key, iv;
    int challenge = 0;
    // Write access also leaves the key for signing commands in the profile. It is derived from
    // kMeta11, whereas the VERIFY above was enciphered under the key from kMeta12.
    ASSERT_EQ(b.profile.getSMSigKey(key, iv, challenge), 1);
    EXPECT_EQ(key, m4keys::smKey(m4keys::kMeta11, kSN));
    EXPECT_EQ(iv, "");
    EXPECT_EQ(challenge, 8);
}

TEST(M4Access, WriteAccessFailures) {
    {
        // The unopened card has no cached serial number, and without it no key can be derived, so
        // the procedure ends before its first command.
        Bench<> b(fixtureText(kM4_3Text), false);
        EXPECT_EQ(b.profile.accessWriteUser(), 0);
        EXPECT_TRUE(b.sent().empty());
        EXPECT_EQ(b.errors(), (std::vector<Entry>{{loc("accessWriteUser()"), 4,
                                                   "No CardSerialNumber available.", "CardSN:"}}));
    }
    {
        // The keys are in place before the MF is selected, and stay when that fails.
        Bench<> b;
        b.device.faults().answerStatusWord(1, 0x6A82);
        EXPECT_EQ(b.profile.accessWriteUser(), 0);
        EXPECT_EQ(b.errors().back(),
                  (Entry{loc("accessWriteUser()"), 37, "Select MF failed.", ""}));
        std::string key, iv;
        EXPECT_EQ(b.profile.getSMEncKey(key, iv), 1);
        EXPECT_EQ(key, m4keys::smKey(m4keys::kMeta12, kSN));
    }
    {
        Bench<> b;
        // The entry for code 4 is looked up before the MF is selected, hence the empty log.
        // accessReadUser selects first and finds a missing meta key afterwards.
        b.profile.keys().erase(4);
        EXPECT_EQ(b.profile.accessWriteUser(), 0);
        EXPECT_TRUE(b.sent().empty());
        EXPECT_EQ(b.errors().back(),
                  (Entry{loc("accessWriteUser()"), 32, "Entry for Code 0x04 missing.", ""}));
    }
}

} // namespace
