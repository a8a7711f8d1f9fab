// PIN verification and change on the card, which holds the card PIN derived by the oracle.
#include "m4profilebench.h"

using cardtest::Entry;
using cardtest::hexList;
using namespace m4test;

namespace {

// The error list names a method by its signature text, so these strings must match character for
// character, including the uneven blanks after commas.
const std::string kVerify5 =
    loc("verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)");
const std::string kChange3 = loc(
    "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,string newPin, string random)");
// This entry comes from the code layer below the profile and is written out whole, path included,
// instead of through loc().
const std::string kCardVerify =
    ".\\src\\tm4_3user.cpp:verifyCode(int &codeStateIsKnown,int &triesLeft,int codeID,string "
    "oldCode,string newCode,int secMes)";

TEST(M4Pin, VerifyOnTheCard) {
    struct Row {
        const char* name;
        // Number of failed attempts made before the measured one. Three are enough to block code 1
        // on the fixture card.
        int wrongBefore;
        std::string pin;
        int result;
        int known;
        // An empty list means that no error at all may be recorded. Otherwise it holds the last
        // two entries in order, the inner layer first, and earlier entries may precede them.
        std::vector<Entry> lastTwo;
    } rows[] = {
        {"right", 0, "1234", 1, 0, {}},
        {"random ignored", 0, "1234", 1, 0, {}},
        {"wrong",
         0,
         "4321",
         0,
         0,
         {{kCardVerify, 50, "Authentication failed. Wrong code.", "codeID: 1"},
          {kVerify5, 5, "VerifyCode() failed", ""}}},
        {"blocked",
         3,
         "1234",
         0,
         1,
         {{kCardVerify, 40, "Code blocked for Object with ID codeID", "codeID: 1"},
          {kVerify5, 5, "VerifyCode() failed", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b;
        for (int i = 0; i < row.wrongBefore; ++i)
            b.profile.verifyPIN("9999", "");
        // The preparing attempts send commands of their own, so the log must be emptied here or
        // the count of one command below would not hold.
        b.profile.clear();
        b.clearLog();
        // No row expects 7, so an output left untouched by the call shows up.
        int known = 7, tries = 7;
        // The row name doubles as the random argument. It differs from row to row, while the first
        // two rows must still behave the same.
        EXPECT_EQ(b.profile.verifyPIN(known, tries, row.pin, row.name), row.result);
        EXPECT_EQ(known, row.known);
        // tries is 0 in each row, even after a first wrong PIN, so 0 alone does not mean blocked.
        // The blocked row differs by setting known to 1.
        EXPECT_EQ(tries, 0);
        EXPECT_EQ(b.sent().size(), 1u);
        // The simulated card keeps its own state for code 1, and the returned result has to agree
        // with it.
        EXPECT_EQ(b.card->codeVerified(1), row.result == 1);
        const auto errors = b.errors();
        if (row.lastTwo.empty()) {
            EXPECT_TRUE(errors.empty()) << b.dump();
        } else {
            // end() - 2 is undefined on a shorter list, so the test has to stop here instead of
            // going on.
            ASSERT_GE(errors.size(), 2u);
            EXPECT_EQ(std::vector<Entry>(errors.end() - 2, errors.end()), row.lastTwo);
        }
    }
}

TEST(M4Pin, VerifySendsTheEncipheredCardPin) {
    Bench<> b;
    ASSERT_EQ(b.profile.verifyPIN("1234", ""), 1);
    const std::string encKey = m4keys::smKey(m4keys::kMeta12, m4keys::kSerialM4_3);
    // Lc 13 is 19 bytes: tag 86, length 11 (17), the byte 01 and 16 bytes of cryptogram. Those 16
    // are the 8-byte card PIN followed by a full padding block starting with 80.
    EXPECT_EQ(b.sent(), (std::vector<std::string>{
                            "0C20008113861101" +
                            oracle::tripleDesCbc(encKey, "0000000000000000",
                                                 m4keys::cardPin("1234", m4keys::kSerialM4_3) +
                                                     "8000000000000000")}));
}

// Failures before the card command: no APDU, and the outputs never keep the caller's values.
TEST(M4Pin, VerifyFailsBeforeTheCard) {
    struct Row {
        const char* name;
        bool open;
        bool dropEncMetaKey;
        std::string pin;
        // Compared with the last entry only; deeper layers may have recorded their own entries
        // before it.
        Entry last;
    } rows[] = {
        {"never opened", false, false, "1234", {kVerify5, 1, "No CardSerialNumber available", ""}},
        {"PIN too short", true, false, "123", {kVerify5, 4, "Calculate UserPin failed", ""}},
        {"no meta key 0x12",
         true,
         true,
         "1234",
         {kVerify5, 10, "Entry for SecMesObject 12 missing", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b(fixtureText(kM4_3Text), row.open);
        // The entry is taken out after the bench is built, so an opened profile loses just this
        // key. The message calls it 12, which shows that the number there is hexadecimal.
        if (row.dropEncMetaKey)
            b.profile.metaKeys().erase(0x12);
        // known 1 with tries 0 is the pair that a blocked card gives, so a stale known would read
        // as a blocked PIN.
        int known = 1, tries = 0;
        EXPECT_EQ(b.profile.verifyPIN(known, tries, row.pin, ""), 0);
        EXPECT_EQ(known, 0);
        EXPECT_EQ(tries, 0);
        EXPECT_TRUE(b.sent().empty());
        EXPECT_EQ(b.errors().back(), row.last);
    }
}

TEST(M4Pin, ShortVerifyAddsItsOwnEntry) {
    Bench<> b;
    EXPECT_EQ(b.profile.verifyPIN("4321", ""), 0);
    const auto errors = b.errors();
    // One failure climbs through three layers: the card code, the long overload and the short one.
    // Each adds an entry, innermost first.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[1], (Entry{kVerify5, 5, "VerifyCode() failed", ""}));
    EXPECT_EQ(errors[2], (Entry{loc("verifyPIN(string pin, string random)"), 10,
                                "Call to method verifyPIN(int &pinStateIsKnown, int &triesLeft, "
                                "string pin, string random) failed",
                                ""}));
}

TEST(M4Pin, ChangeOnTheCard) {
    Bench<> b;
    EXPECT_EQ(b.profile.changePIN("1234", "5678", ""), 1) << b.dump();
    // A change takes two commands: the select of the MF checked next, then the change itself.
    EXPECT_EQ(b.sent().size(), 2u);
    EXPECT_EQ(b.sent().front(), "00A40000023F00");
    // The card must hold the derived form of the new PIN, not its digits.
    EXPECT_EQ(simhex::toHex(b.card->code(1)->value()),
              m4keys::cardPin("5678", m4keys::kSerialM4_3));
    EXPECT_EQ(b.profile.verifyPIN("5678", ""), 1);
}

TEST(M4Pin, ChangeFailures) {
    struct Row {
        const char* name;
        // Also chooses the old PIN below. After three wrong attempts the right one, 1234, is sent,
        // so that the block alone can be the reason for the failure.
        int wrongBefore;
        bool open;
        int known;
    } rows[] = {{"wrong old PIN", 0, true, 0}, {"blocked", 3, true, 1}, {"closed", 0, false, 0}};
    for (const Row& row : rows) {
        // The outputs tell this change, never the caller's values.
        SCOPED_TRACE(row.name);
        Bench<> b(fixtureText(kM4_3Text), row.open);
        for (int i = 0; i < row.wrongBefore; ++i)
            b.profile.verifyPIN("9999", "");
        // No row expects 3 or 2, so values left over from the caller would be noticed.
        int known = 3, tries = 2;
        EXPECT_EQ(b.profile.changePIN(known, tries, row.wrongBefore ? "1234" : "4321", "5678", ""),
                  0);
        EXPECT_EQ(known, row.known);
        EXPECT_EQ(tries, 0);
        EXPECT_EQ(b.errors().back().location, kChange3);
        // 5 is recorded when the card refuses the change, 1 when the profile was never opened and
        // has no serial number to derive a PIN from.
        EXPECT_EQ(b.errors().back().errorNo, row.open ? 5 : 1);
        // A failed change leaves the old derived PIN on the card.
        EXPECT_EQ(simhex::toHex(b.card->code(1)->value()),
                  m4keys::cardPin("1234", m4keys::kSerialM4_3));
    }
    {
        // Both PINs are derived before the card is touched.
        Bench<> b;
        EXPECT_EQ(b.profile.changePIN("1234", "56789", ""), 0);
        EXPECT_TRUE(b.sent().empty());
        const auto errors = b.errors();
        // The old PIN is fine and the new one has five digits, so the second entry must name
        // newPin. The first entry comes from the derivation itself and is not compared.
        ASSERT_EQ(errors.size(), 3u);
        EXPECT_EQ(errors[1], (Entry{kChange3, 4, "Calculate UserPin failed for newPin", ""}));
        EXPECT_EQ(errors[2],
                  (Entry{loc("changePIN(string oldPin,string newPin, string random)"), 10,
                         "Call to method changePIN(int &pinStateIsKnown,int "
                         "&triesLeft,string oldPin,string newPin, string random) failed",
                         ""}));
    }
}

} // namespace
