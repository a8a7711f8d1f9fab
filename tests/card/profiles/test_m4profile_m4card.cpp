// The M4 profile is the M4.3 design with its own constants: the same operations on the M4
// fixture card, with its own source name in the error entries.
#include "m4profilebench.h"

using cardtest::Entry;
using namespace m4test;

namespace {

// 20 bytes in hex, the size of a SHA-1 result. performSign gets the finished hash, and the oracle
// checks the signature against the same value.
const std::string kHash = "A9993E364706816ABA3E25717850C26C9CD0D89D";

TEST(M4Card, OperationsOnTheM4Card) {
    Bench<M4Card> b(fixtureText(kM4Text));
    // ASSERT here and on the next two calls, because the signature check needs all of their
    // results.
    ASSERT_EQ(b.profile.verifyPIN("1234", ""), 1) << b.dump();
    std::string sign, mod, exp;
    ASSERT_EQ(b.profile.performSign(kHash, sign, 0), 1) << b.dump();
    ASSERT_EQ(b.profile.readPublicKey(mod, exp), 1);
    // The modulus and exponent come from the card as well, so this also shows that its public key
    // file belongs to the key it signs with.
    EXPECT_TRUE(oracle::verifySha1Signature(mod, exp, kHash, sign));

    ACryptoCard::StringMap cert, id, data;
    EXPECT_EQ(b.profile.readCertificate(cert), 1);
    EXPECT_EQ(cert["currentCAKeyFile"], "4014");
    EXPECT_EQ(b.profile.readID(id), 1);
    EXPECT_EQ(id["name"], "Mustermann");
    std::string caMod, caExp;
    EXPECT_EQ(b.profile.readCAKey(caMod, caExp), 1);
    EXPECT_EQ(caExp, "010001");
    // Only ticket1 gets a value; the other three fields are written empty. Reading the data back
    // below shows that the update reached the card.
    EXPECT_EQ(b.profile.updateOtherData(
                  {{"ticket1", "M4"}, {"ticket1Data", ""}, {"ticket2", ""}, {"ticket2Data", ""}}),
              1)
        << b.dump();
    EXPECT_EQ(b.profile.readOtherData(data), 1);
    EXPECT_EQ(data["ticket1"], "M4");
    EXPECT_EQ(b.profile.testSignature("1234"), 1) << b.dump();
    EXPECT_EQ(b.profile.testReadID(), 1) << b.dump();
    EXPECT_EQ(b.profile.testUserWriteWithAccess(), 1) << b.dump();
}

TEST(M4Card, EntriesNameTheM4Source) {
    Bench<M4Card> b(fixtureText(kM4Text));
    // The wrong PIN leaves three entries, one for each level from verifyCode up to the
    // two-argument verifyPIN. The flag update adds the fourth.
    EXPECT_EQ(b.profile.verifyPIN("4321", ""), 0);
    EXPECT_EQ(b.profile.updateEFCertTransactionFlag("4015"), 0);
    const auto errors = b.errors();
    ASSERT_EQ(errors.size(), 4u);
    // This entry comes from the shared command set and names its own source file. The profile's
    // name appears only from the next entry on.
    EXPECT_EQ(errors[0].location,
              ".\\src\\tm4user.cpp:verifyCode(int &codeStateIsKnown,int &triesLeft,int "
              "codeID,string oldCode,string newCode,int secMes)");
    EXPECT_EQ(errors[1], (Entry{"apxccm4v4:verifyPIN(int &pinStateIsKnown, int &triesLeft, "
                                "string pin, string random)",
                                5, "VerifyCode() failed", ""}));
    EXPECT_EQ(errors[2].location, "apxccm4v4:verifyPIN(string pin, string random)");
    EXPECT_EQ(errors[3].location, "apxccm4v4:updateEFCertTransactionFlag(string currentCertFid)");
}

} // namespace
