// The three self-tests on the good card and on cards whose access rules are weaker than the
// profile assumes.
#include "m4profilebench.h"

using cardtest::Entry;
using namespace m4test;

namespace {

using StringMap = ACryptoCard::StringMap;

const std::string kGood = fixtureText(kM4_3Text);

// Returns the good card's description with one access rule swapped. The from text has to match the
// fixture's wording exactly, so a change of that line in the fixture must be repeated here.
std::string weakened(const std::string& from, const std::string& to) {
    return withReplaced(kGood, from, to);
}

// Looks for a VERIFY under secure messaging, class 0C. p2 is 80 plus the code number as two hex
// digits: 81 for code 1, 86 for code 6. A plain VERIFY with class 00 would not be found.
bool sentVerify(Bench<>& b, const std::string& p2) {
    for (const std::string& c : b.sent())
        if (c.substr(0, 8) == "0C2000" + p2)
            return true;
    return false;
}

// The self-test first signs without a PIN and wants to be refused, then verifies the PIN and signs
// again. A card that signs at once fails with 20, a wrong PIN with 22.
TEST(M4SelfTest, SignatureNeedsThePin) {
    struct Row {
        const char* name;
        std::string text;
        std::string pin;
        int result;
        int errorNo;
        // Whether the self-test got as far as VERIFY. On the card that signs freely it stops
        // before that, so the PIN is not sent.
        bool pinSent;
    } rows[] = {
        {"good card", kGood, "1234", 1, 0, true},
        {"wrong PIN", kGood, "4321", 0, 22, true},
        {"signs without PIN",
         weakened("keys 3F00/4000/4002 use=code1", "keys 3F00/4000/4002 use=free"), "1234", 0, 20,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b(row.text);
        EXPECT_EQ(b.profile.testSignature(row.pin), row.result);
        const auto errors = b.errors();
        // Even the good run leaves an entry, and back() on an empty list would be undefined.
        ASSERT_FALSE(errors.empty());
        if (row.errorNo == 0) {
            // Only the refused first signature is in the list.
            EXPECT_EQ(errors.back(), (Entry{loc("performSign(string data,string& sign,int dohash)"),
                                            30, "rsaSign failed", ""}));
        } else {
            EXPECT_EQ(errors.back().location, loc("testSignature()"));
            EXPECT_EQ(errors.back().errorNo, row.errorNo);
        }
        EXPECT_EQ(sentVerify(b, "81"), row.pinSent);
    }
}

TEST(M4SelfTest, IdentityNeedsCode6) {
    {
        Bench<> b;
        EXPECT_EQ(b.profile.testReadID(), 1) << b.dump();
    }
    {
        // With the file free to read, the first attempt without code 6 succeeds, which the
        // self-test must report as a failure.
        Bench<> b(weakened("ef 3F00/4000/4010 read=code6", "ef 3F00/4000/4010 read=free"));
        EXPECT_EQ(b.profile.testReadID(), 0);
        EXPECT_EQ(b.errors().back(),
                  (Entry{loc("testReadID()"), 40,
                         "!!!!!!!Serious Error!!!!ID can be read without any Code  "
                         "verified!!!!!!!!!!!!!",
                         ""}));
        // The self-test breaks off at the unprotected read, before it would present code 6.
        EXPECT_FALSE(sentVerify(b, "86"));
    }
}

TEST(M4SelfTest, WriteAccess) {
    // 30 times 4 bytes give 120 bytes, the 240 hex digits compared at the start of 3F04.
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "01020304";
    {
        // The holder's tickets are written back as they were.
        Bench<> b;
        const std::string tickets = b.file("3F00/4000/4040");
        EXPECT_EQ(b.profile.testUserWriteWithAccess(), 1) << b.dump();
        // The pattern is still in 3F04 after a successful run; unlike the tickets, this file does
        // not get its old content back.
        EXPECT_EQ(b.file("3F00/3F04").substr(0, 240), pattern);
        EXPECT_EQ(b.file("3F00/4000/4040"), tickets);
    }
    {
        // A ticket file never written gets the test ticket.
        Bench<> b;
        // 128 digits are the 64 bytes of the ticket file. Zeros hold no ticket structure, so there
        // is nothing to restore.
        b.setFile("3F00/4000/4040", std::string(128, '0'));
        EXPECT_EQ(b.profile.testUserWriteWithAccess(), 1) << b.dump();
        StringMap back;
        ASSERT_EQ(b.profile.readOtherData(back), 1);
        EXPECT_EQ(
            back,
            (StringMap{
                {"ticket1", "9"}, {"ticket1Data", ""}, {"ticket2", "11"}, {"ticket2Data", "25"}}));
    }
    {
        // With update=never the write is refused even after code 4 has been verified.
        Bench<> b(weakened("ef 3F00/3F04 update=code4", "ef 3F00/3F04 update=never"));
        EXPECT_EQ(b.profile.testUserWriteWithAccess(), 0);
        EXPECT_EQ(b.errors().back(),
                  (Entry{loc("testUserWriteWithAccess()"), 40,
                         "!!!!!!!Serious Error!!!!3F04 can not  be written!!!!!!!!!!!!", ""}));
    }
    {
        Bench<> b;
        // Without key 4 the write access cannot be gained, so the run must end with 15 and leave
        // 3F04 as it was.
        b.profile.keys().erase(4);
        const std::string before = b.file("3F00/3F04");
        EXPECT_EQ(b.profile.testUserWriteWithAccess(), 0);
        EXPECT_EQ(b.errors().back(),
                  (Entry{loc("testUserWriteWithAccess()"), 15, "accessWriteUser failed", ""}));
        EXPECT_EQ(b.file("3F00/3F04"), before);
    }
}

} // namespace
