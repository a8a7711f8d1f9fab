// Signing on the card, the public key of the current set, and the software check of a
// signature, measured against `openssl pkeyutl`.
#include "m4profilebench.h"

using cardtest::Entry;
using cardtest::hexList;
using namespace m4test;

namespace {

const std::string kHash = "A9993E364706816ABA3E25717850C26C9CD0D89D"; // SHA-1 of "abc"
const std::string kSignSig = loc("performSign(string data,string& sign,int dohash)");
const std::string kKeySig = loc("readPublicKey(string& mod,string& exp)");

// The expected commands of one signature: select the flag file 4001, read its two bytes, restore a
// security environment, set the key object, then sign. In the last command 14 is the length of the
// 20-byte hash and 80 asks for 128 bytes of signature. The c_str() pointers stay valid because
// their temporaries live until the return expression ends.
std::vector<std::string> signCommands(const std::string& keyObject, const std::string& hash) {
    return hexList({"00 A4 00 00 02 3F 00", "00 A4 01 00 02 40 00", "00 A4 02 00 02 40 01",
                    "00 B0 00 00 02", "00 22 03 30", ("00 22 01 B6 03 83 01" + keyObject).c_str(),
                    ("00 2A 9E 9A 14" + hash + "80").c_str()});
}

// Builds the card with another flag in EF 4001. The flag names the current key set: 00 01 leads to
// key file 4002 and object 20, 00 02 to 4003 and 21.
std::string flagText(const std::string& flag) {
    return withReplaced(fixtureText(kM4_3Text), "ef 3F00/4000/4001 update=code4 : 00 01",
                        "ef 3F00/4000/4001 update=code4 : " + flag);
}

TEST(M4Sign, SignsTheHashWithTheCurrentKey) {
    struct Row {
        const char* name;
        std::string flag;
        std::string keyObject;
        std::string keyFile;
    } rows[] = {{"set 1", "0001", "20", "4002"}, {"set 2", "0002", "21", "4003"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b(flagText(row.flag));
        // The key needs code 1 first. The log is then cleared, because the command list is
        // compared as a whole.
        ASSERT_EQ(b.profile.verifyPIN("1234", ""), 1);
        b.clearLog();
        std::string sign;
        // Blanks between the hex pairs do not matter.
        ASSERT_EQ(b.profile.performSign(
                      "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D", sign, 0),
                  1)
            << b.dump();
        // 256 hex digits are the 128 bytes of a 1024-bit signature.
        EXPECT_EQ(sign.size(), 256u);
        EXPECT_EQ(b.sent(), signCommands(row.keyObject, kHash));

        b.clearLog();
        std::string mod, exp;
        ASSERT_EQ(b.profile.readPublicKey(mod, exp), 1) << b.dump();
        // The same flag decides which key file is read. That file is selected twice in a row, and
        // the exact comparison holds the code to both selects. Record 1 is read with 84 (132
        // bytes), record 2 with 18 (24 bytes).
        EXPECT_EQ(b.sent(),
                  hexList({"00 A4 00 00 02 3F 00", "00 A4 00 00 02 40 00", "00 A4 02 00 02 40 01",
                           "00 B0 00 00 02", ("00 A4 00 00 02" + row.keyFile).c_str(),
                           ("00 A4 00 00 02" + row.keyFile).c_str(), "00 B2 01 04 84",
                           "00 B2 02 04 18"}));
        // 20 of the 24 bytes of record 2 come back as the exponent, 40 digits.
        EXPECT_EQ(exp.size(), 40u);
        EXPECT_TRUE(oracle::verifySha1Signature(mod, exp, kHash, sign));
        // The last argument runs opposite to that of performSign: here 0 means that the data still
        // has to be hashed and 1 that it is the hash already.
        EXPECT_EQ(b.profile.performVerify(binToHex("abc"), sign, mod, exp, 0), 1);
        EXPECT_EQ(b.profile.performVerify(kHash, sign, mod, exp, 1), 1);
    }
}

TEST(M4Sign, HashesOnRequest) {
    Bench<> b;
    ASSERT_EQ(b.profile.verifyPIN("1234", ""), 1);
    b.clearLog();
    std::string sign;
    ASSERT_EQ(b.profile.performSign(binToHex("abc"), sign, 1), 1);
    // The digest is made before the card is asked, so the command carries the 20 hash bytes and
    // not the data.
    EXPECT_EQ(b.sent().back(), "002A9E9A14" + kHash + "80");
}

TEST(M4Sign, Failures) {
    struct Row {
        const char* name;
        std::string text;
        bool verify;
        std::string data;
        Entry last;
        // Commands sent show how far the call came: 4 end with reading the flag, 6 with setting
        // the key object, 7 with the signature command. The first two rows record the same entry
        // and differ only here: a 21-byte hash is refused without asking the card to sign.
        std::size_t commands;
    } rows[] = {
        {"no PIN", fixtureText(kM4_3Text), false, kHash, {kSignSig, 30, "rsaSign failed", ""}, 7},
        {"not a SHA-1 hash",
         fixtureText(kM4_3Text),
         true,
         kHash + "00",
         {kSignSig, 30, "rsaSign failed", ""},
         6},
        {"invalid flag",
         flagText("00 00"),
         true,
         kHash,
         {kSignSig, 15, "Call to method evaluateCertTransactionFlag failed", ""},
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<> b(row.text);
        if (row.verify) {
            ASSERT_EQ(b.profile.verifyPIN("1234", ""), 1);
        }
        b.clearLog();
        std::string sign = "stale";
        EXPECT_EQ(b.profile.performSign(row.data, sign, 0), 0);
        // A failed call must empty the output, so a caller cannot mistake an old value for a
        // signature.
        EXPECT_EQ(sign, "");
        EXPECT_EQ(b.errors().back(), row.last);
        EXPECT_EQ(b.sent().size(), row.commands);
    }
}

TEST(M4Sign, InvalidFlag) {
    Bench<> b(flagText("00 00"));
    std::string mod = "x", exp = "y";
    EXPECT_EQ(b.profile.readPublicKey(mod, exp), 0);
    // The joined text is empty only if both outputs were cleared.
    EXPECT_EQ(mod + exp, "");
    const auto errors = b.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], (Entry{loc("evaluateCertTransactionFlag(string &certFile, string "
                                    "&signFile, int &signObject)"),
                                30, "TransactionFlag invalid", "flag:0000"}));
    EXPECT_EQ(errors[1],
              (Entry{kKeySig, 20, "Call of method evaluateCertTransactionFlag failed", ""}));
}

TEST(M4Sign, ShortModulusRecord) {
    Bench<> b;
    auto& records = b.card->file("3F00/4000/4002")->records();
    // Index 0 is the card's record 1. It shrinks to 100 bytes on the card itself, while the
    // profile asks for 132, so reading the key fails.
    records[0].resize(100);
    std::string mod = "x", exp = "y";
    EXPECT_EQ(b.profile.readPublicKey(mod, exp), 0);
    EXPECT_EQ(mod + exp, "");
    EXPECT_EQ(b.errors().back(), (Entry{kKeySig, 40, "Call of method readGenKeyEF failed", ""}));
}

// Software checks: the whole block must be a signature block, not just end in the hash.
TEST(M4Verify, RefusesWhatIsNoSignature) {
    Bench<> b;
    std::string mod, exp;
    ASSERT_EQ(b.profile.readPublicKey(mod, exp), 1);
    // The private key is taken out of the simulated card, so blocks of any content can be signed,
    // also ones the card would not make.
    const std::string key = simhex::toHex(b.card->file("3F00/4000/4002")->keys().at(0x20));
    // One byte 00, 107 bytes 55 and the 20-byte hash fill the 128 bytes. The block ends in the
    // right hash but has neither the 00 01 start nor the DigestInfo.
    const std::string forged = oracle::rawPrivate(key, "00" + std::string(214, '5') + kHash);
    const std::string digestInfo = "3021300906052B0E03021A05000414";
    // A proper block: 2 bytes 00 01, 90 bytes FF, one 00, then 35 bytes made of the 15-byte SHA-1
    // DigestInfo prefix and the hash, 128 in total.
    const std::string good = oracle::rawPrivate(key, "0001" + std::string(2 * (128 - 3 - 35), 'F') +
                                                         "00" + digestInfo + kHash);
    struct Row {
        const char* name;
        std::string sign;
        int result;
    } rows[] = {
        {"PKCS #1 block", good, 1},
        {"forged tail", forged, 0},
        {"empty", "", 0},
        {"one byte short", good.substr(2), 0},
        {"one byte long", good + "00", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(b.profile.performVerify(kHash, row.sign, mod, exp, 1), row.result);
    }
    // A signature that does not match is an answer, not an error, so none of the rows may leave an
    // entry.
    EXPECT_TRUE(b.errors().empty()) << b.dump();
}

} // namespace
