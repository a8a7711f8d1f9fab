// The M3 card class against the simulated fixture card: APDU sequences from the simulator's
// log; the terminal's authentication checked by the simulator with OpenSSL, signatures and the
// certificate with the openssl command.
#include "oldercardtest.h"
#include "talmccm3.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

using cardtest::Entry;
using namespace oldertest;

namespace {

// cardText() and expected() are both called with this name, so the card's contents and the values
// compared with them come from the same fixture.
const std::string kFixture = "m3";
const std::string kLoc = "talmccm3:";
// Log entries are compared as whole values, so this text has to match the class's location string
// character for character, including the class name that kReadID lacks.
const std::string kVerify =
    kLoc + "TAlmCCM3::verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
const std::string kReadID = kLoc + "readID(map<string,string> &idMap)";
// SELECT in hex: header 00A40000, length 02, then the file identifier, here 3F00 for the master
// file. kDF selects 4000 the same way.
const std::string kMF = "00A40000023F00";
const std::string kDF = "00A40000024000";

using Card = Bench<TAlmCCM3>;

// Hex data followed by FF bytes up to `size` bytes, as the card's files are filled.
std::string filled(const std::string& spaced, std::size_t size) {
    std::string hex = cardtest::hex(spaced);
    while (hex.size() < 2 * size)
        hex += "FF";
    return hex;
}

// The unsupported operations return 0 and send nothing to the card. They differ in what they do to
// the caller's map: doInitialisation and doPersonalisation leave it as it was, readCertificate and
// readTokenInfo empty it.
TEST(TAlmCCM3, FrameStubsAndDefaults) {
    EXPECT_THROW(TAlmCCM3(nullptr, 0), TPXConstructorException);
    Card b(cardText(kFixture));
    EXPECT_EQ(b.card->getProfileName(), "ALMCCM3");
    std::string type;
    EXPECT_EQ(b.card->readCertType(type), 1);
    EXPECT_EQ(type, "ALM_GPK8000_V5");
    ACryptoCard::StringMap map{{"kept", "1"}};
    EXPECT_EQ(b.card->doInitialisation(map, {}), 0);
    EXPECT_EQ(b.last().message, "Method doInitialisation not available for this Card");
    EXPECT_EQ(b.card->doPersonalisation(map, {}), 0);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(b.card->readCertificate(map), 0);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(b.last(), (Entry{kLoc, 0, "Method readCertificate not available for this Card", ""}));
    // The map was emptied just above, so it needs a new entry before the next check can show that
    // readTokenInfo clears it.
    map["x"] = "1";
    EXPECT_EQ(b.card->readTokenInfo(map), 0);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(b.sent().empty());
}

// A wrong PIN and a blocked one both return 0. What separates them for the caller is the first
// output, which becomes 1 when the card answers 6983 and stays 0 after 6300.
TEST(TAlmCCM3, VerifyPINRightWrongBlocked) {
    struct Row {
        const char* name;
        int wrongBefore;
        std::string pin;
        int result, known;
        std::string answer;
    } rows[] = {
        {"right", 0, "1234", 1, 0, "9000"},
        {"wrong", 0, "9999", 0, 0, "6300"},
        {"blocked", 3, "1234", 0, 1, "6983"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture));
        for (int i = 0; i < row.wrongBefore; ++i)
            b.card->verifyPIN("0000", "");
        // Drops the commands of the preparing wrong attempts, so that sent() holds just the
        // attempt under test.
        b.device.log().clear();
        // 7 is a value that no row expects, so an output the method forgot to set would show up.
        int known = 7, tries = 7;
        EXPECT_EQ(b.card->verifyPIN(known, tries, row.pin, ""), row.result);
        EXPECT_EQ(known, row.known);
        EXPECT_EQ(tries, 0);
        // The blocked row sends the same two commands as the others: the class does not remember
        // earlier failures but lets the card refuse. The final 08 of the header is the length of
        // the PIN block.
        EXPECT_EQ(b.sent(), (std::vector<std::string>{kMF, "0020008108" + pinCode(row.pin)}));
        EXPECT_EQ(b.device.log().answers().back(), row.answer);
        if (row.result == 0) {
            EXPECT_EQ(b.last(), (Entry{kVerify, 1, "VerifyCode() failed", ""}));
            // The short overload reports the failure under its own number, 10, as the last entry,
            // where the long one ends with number 1.
            EXPECT_EQ(b.card->verifyPIN(row.pin, ""), 0);
            EXPECT_EQ(b.last().errorNo, 10);
        }
    }
    // A failed select leaves no stale outputs behind.
    Card b(cardText(kFixture));
    // The first command is the select of the master file, and 6A82 means file not found. The
    // method must stop there with error 0, and still overwrite both outputs with 0.
    b.device.faults().answerStatusWord(1, 0x6A82);
    int known = 7, tries = 7;
    EXPECT_EQ(b.card->verifyPIN(known, tries, "1234", ""), 0);
    EXPECT_EQ(known, 0);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(b.last(), (Entry{kVerify, 0, "Select() failed", ""}));
}

TEST(TAlmCCM3, ChangePINSendsBothCodesDoubled) {
    Card b(cardText(kFixture));
    int known = 7, tries = 7;
    ASSERT_EQ(b.card->changePIN(known, tries, "1234", "5678", ""), 1);
    // Length 10 hex is 16 bytes: the 8-byte block of the old PIN followed by that of the new one.
    // Swapping them would offer the new PIN as proof.
    EXPECT_EQ(b.sent(),
              (std::vector<std::string>{kMF, "0024008110" + pinCode("1234") + pinCode("5678")}));
    EXPECT_EQ(b.card->verifyPIN("5678", ""), 1);
    const std::string kChange = kLoc + "changePIN(int &pinStateIsKnown, int &triesLeft,string "
                                       "oldPin,string newPin, string random)";
    // The PIN is 5678 by now, so an old PIN with one digit more has to be refused.
    EXPECT_EQ(b.card->changePIN(known, tries, "56789", "1234", ""), 0);
    EXPECT_EQ(b.last(), (Entry{kChange, 2, "changeCode() failed", ""}));
    b.device.log().clear();
    // 64 characters is one over the limit. The check comes before any command, which the count at
    // the end of the test confirms: two commands, the select and the change of the later 1111
    // attempt.
    EXPECT_EQ(b.card->changePIN(known, tries, std::string(64, '1'), std::string(64, '2'), ""), 0);
    EXPECT_EQ(b.last(),
              (Entry{kChange, 4, "Param Error: PIN longer than 63 characters", "length: 64"}));
    EXPECT_EQ(b.card->changePIN("1111", "2222", ""), 0);
    EXPECT_EQ(b.last().errorNo, 10);
    EXPECT_EQ(b.sent().size(), 2u); // only the last attempt reached the card
}

// With dohash 1 the method hashes the message itself, with 0 it takes the data as a finished SHA-1
// hash. Both runs must therefore send identical commands and give a signature that verifies
// against the same hash.
TEST(TAlmCCM3, PerformSignWithKey2) {
    const auto e = expected(kFixture);
    const std::string message = oracle::toHex("logon challenge");
    const std::string hash = calculateSHA1Hex(message);
    for (int dohash : {1, 0}) {
        SCOPED_TRACE(dohash);
        Card b(cardText(kFixture));
        ASSERT_EQ(b.card->verifyPIN("1234", ""), 1);
        b.device.log().clear();
        std::string sign;
        ASSERT_EQ(b.card->performSign(dohash ? message : hash, sign, dohash), 1);
        // After the selects, 0022 sets the key reference for signing and 002A hands over the hash.
        // Its length 14 hex is the 20 bytes of SHA-1, and the closing 80 asks for 128 bytes, the
        // size of a 1024-bit signature.
        EXPECT_EQ(b.sent(),
                  (std::vector<std::string>{kMF, kDF, "00A40000024002", "002241B60484022802",
                                            "002A9E9A14" + hash + "80"}));
        EXPECT_TRUE(oracle::verifySha1Signature(e.at("mod"), e.at("exp"), hash, sign));
    }
    // A new card is needed because the PIN verified in the loop is state of the card there.
    // Without it signing fails, and the old content of the output must be gone.
    Card b(cardText(kFixture));
    std::string sign = "old";
    EXPECT_EQ(b.card->performSign(hash, sign, 0), 0);
    EXPECT_EQ(sign, "");
    EXPECT_EQ(b.last(), (Entry{kLoc + "performSign(string data,string& sign,int dohash)", 3,
                               "rsaSign failed", ""}));
}

TEST(TAlmCCM3, CardSerialNumberFromEF0102IsCached) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    std::string sn;
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(sn, e.at("cardSN"));
    // The last command reads 0C hex, that is 12 bytes, from the file selected before it.
    EXPECT_EQ(b.sent(),
              (std::vector<std::string>{kMF, "00A40000020100", "00A40000020102", "00B000000C"}));
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    // Still the four commands of the first call: the second one was answered from the cache.
    EXPECT_EQ(b.sent().size(), 4u);
    // Closing and reopening discards the cached number; otherwise the fault set below would not be
    // met.
    b.card->close();
    b.card->open();
    // Counted from here, the fourth command is the read. 6282 warns that the file ended before the
    // requested length, and the method treats that as failure and leaves the output untouched.
    b.device.faults().answerStatusWord(4, 0x6282);
    sn = "kept";
    EXPECT_EQ(b.card->getCardSN(sn), 0);
    EXPECT_EQ(sn, "kept");
    EXPECT_EQ(b.last(), (Entry{kLoc + "getCardSN(string &cardSN)", 1, "readCardSN failed", ""}));
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    // Four commands from the first read, four from the failed one and four from the retry. The
    // failure was not cached, so the retry goes through the whole sequence again.
    EXPECT_EQ(b.sent().size(), 12u);
}

// The order matters: challenge, terminal authentication and code check come before the select and
// read of EF 4041. The stale entry must vanish, since the map is compared as a whole.
TEST(TAlmCCM3, ReadIDAuthenticatesTheTerminal) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    ACryptoCard::StringMap id{{"stale", "x"}};
    ASSERT_EQ(b.card->readID(id), 1);
    const auto sent = b.sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0], kMF);
    EXPECT_EQ(sent[1], kDF);
    EXPECT_EQ(sent[2], "0084000010");
    // The simulator has checked the response against key 20 with OpenSSL.
    EXPECT_EQ(sent[3].substr(0, 10), "0082009480");
    // The five header bytes are 10 hex digits. Their length byte 80 announces 128 bytes of
    // response, which are 256 digits.
    EXPECT_EQ(sent[3].size(), 10u + 256u);
    // The code goes to reference 85 before EF 4041 is read; the fixture lines in ReadIDFailures
    // mark that file as read=code5.
    EXPECT_EQ(sent[4], "0020008508F6071DA3B84E2C95");
    EXPECT_EQ(sent[5], "00A40000024041");
    // CC hex is 204, the size to which the failure rows below fill this file.
    EXPECT_EQ(sent[6], "00B00000CC");
    EXPECT_EQ(id, (ACryptoCard::StringMap{{"id", oracle::toBytes(e.at("id"))},
                                          {"name", oracle::toBytes(e.at("name"))},
                                          {"vName", oracle::toBytes(e.at("vName"))},
                                          {"eakz", "-100"}}));
}

TEST(TAlmCCM3, ReadIDFailures) {
    // A fresh key takes the place of the terminal key on the card, so the response to the
    // challenge no longer fits.
    const std::string otherKey = oracle::publicKeyOf(oracle::newRsaKey(1024));
    // This runs from the key line to the end of the fixture text, not just to the line's end. If
    // the fixture had no such line, substr would throw.
    const std::string keyLine =
        cardText(kFixture).substr(cardText(kFixture).find("keys 3F00/4000/0015"));
    // Cutting before key 20 keeps the signing key, so the row changes nothing but the terminal
    // key.
    const std::string signKey = keyLine.substr(0, keyLine.find(" | 20 = "));
    // The number of commands shows how far readID came: 3 ends at the challenge, 4 at the
    // authentication, and 7 means the data was read but could not be used. A faultAt of 0 sets no
    // fault.
    struct Row {
        const char* name;
        std::string text;
        int faultAt;
        std::string faultAnswer;
        int errorNo;
        std::string message;
        std::size_t sent;
    } rows[] = {
        {"card refuses the terminal key",
         cardText(kFixture, {{"keys 3F00/4000/0015", signKey + " | 20 = " + otherKey}}), 0, "", 5,
         "External Authenticate failed", 4},
        {"challenge of 8 bytes", cardText(kFixture), 3, "01020304050607089000", 4,
         "Encryption for External Authenticate failed", 3},
        {"FF filling in EF 4041",
         cardText(kFixture,
                  {{"ef 3F00/4000/4041", "ef 3F00/4000/4041 read=code5 : " +
                                             filled("D0 01 41 87 01 42 85 01 43 C5 01 05", 204)}}),
         0, "", 20, "Analysing Data in EF4041 failed", 7},
        {"C5 empty",
         cardText(kFixture,
                  {{"ef 3F00/4000/4041",
                    "ef 3F00/4000/4041 read=code5 size=204 : D0 01 41 87 01 42 85 01 43 C5 00"}}),
         0, "", 25, "No eakz found in TLVStruct: Tag C5 is empty!", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(row.text);
        if (row.faultAt > 0)
            b.device.faults().answerBytes(row.faultAt, row.faultAnswer);
        ACryptoCard::StringMap id{{"stale", "x"}};
        EXPECT_EQ(b.card->readID(id), 0);
        // A failed call must not leave the caller with stale or partly filled data, even where the
        // file was read completely.
        EXPECT_TRUE(id.empty());
        EXPECT_EQ(b.last(), (Entry{kReadID, row.errorNo, row.message, ""}));
        EXPECT_EQ(b.sent().size(), row.sent);
    }
}

TEST(TAlmCCM3, KeyAndCertificateReaders) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    std::string mod = "M", exp = "E";
    // EF 4002 is read in three pieces at offsets 0000, 00FF and 01FE, with lengths FF, FF and 72
    // hex: 255 + 255 + 114 = 624 bytes. Each offset is the sum of the lengths before it.
    ASSERT_EQ(b.card->readPublicKey(mod, exp), 1);
    EXPECT_EQ(mod, e.at("mod"));
    EXPECT_EQ(exp, e.at("exp"));
    // A second source for the same modulus: the signing key in DER form, apart from the value
    // stored in the expectations.
    EXPECT_EQ(oracle::modulusOf(e.at("signKeyDer")), mod);
    EXPECT_EQ(b.sent(), (std::vector<std::string>{kMF, kDF, "00A40000024002", "00B00000FF",
                                                  "00B000FFFF", "00B001FE72"}));
    std::string cert, version;
    ASSERT_EQ(b.card->readCert(cert, version), 1);
    EXPECT_EQ(cert, e.at("cert"));
    EXPECT_EQ(version, "ALM_M3_V31");
    std::string caMod, caExp;
    ASSERT_EQ(b.card->readCAKey(caMod, caExp), 1);
    EXPECT_EQ(caMod, e.at("caMod"));
    EXPECT_EQ(caExp, e.at("caExp"));
    std::string certString;
    ASSERT_EQ(b.card->readCertString(certString), 1);
    EXPECT_EQ(certString, e.at("certString"));
    // Ties three readers together: what readCert returns is the CA's signature over the bytes from
    // readCertString, checked with the key from readCAKey.
    EXPECT_TRUE(oracle::verifySha1Signature(caMod, caExp, calculateSHA1Hex(certString), cert));
    std::string serial;
    ASSERT_EQ(b.card->readCertSerialNo(serial), 1);
    EXPECT_EQ(serial, e.at("certSerialNr"));
}

// The flag in EF 4001 decides which certificate is read: 0001 and 0002 lead to different serial
// numbers, while another value is refused and the output is emptied.
TEST(TAlmCCM3, TransactionFlagNamesTheCertificateFile) {
    const auto e = expected(kFixture);
    struct Row {
        const char* name;
        std::string flag;
        int result;
        std::string serial;
    } rows[] = {
        {"0001", "00 01", 1, e.at("certSerialNr")},
        {"0002", "00 02", 1, e.at("certSerialNr2")},
        {"0003", "00 03", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture, {{"ef 3F00/4000/4001", "ef 3F00/4000/4001 : " + row.flag}}));
        std::string serial = "old";
        EXPECT_EQ(b.card->readCertSerialNo(serial), row.result);
        EXPECT_EQ(serial, row.serial);
        if (row.result == 0) {
            const auto all = b.errors();
            // Guards the index arithmetic below, since size() - 3 would wrap around on a shorter
            // list.
            ASSERT_GE(all.size(), 3u);
            // Errors are logged from the inside out: first the flag check with the offending
            // value, then error 15, and last the public method that was called.
            EXPECT_EQ(all[all.size() - 3],
                      (Entry{kLoc + "evaluateCertTransactionFlag(string &certFile, string "
                                    "&signFile, int &signObject)",
                             30, "TransactionFlag invalid", "flag:0003"}));
            EXPECT_EQ(all[all.size() - 2].errorNo, 15);
            EXPECT_EQ(all.back(), (Entry{kLoc + "readCertSerialNo(string &certSerialNo)", 0,
                                         "Call to method readEFCert failed", ""}));
        }
    }
}

// Tag 94 holds the certificate, 95 the modulus and 96 the exponent. In the first row length 02
// keeps the FF in 01FF although filling follows, and 96 may precede 95. A stray 07 after the
// filling spoils both readers; a missing 96 spoils just the key.
TEST(TAlmCCM3, KeyFileParsedByLengths) {
    struct Row {
        const char* name;
        std::string ef4002;
        int keyResult;
        std::string mod;
        int certResult;
    } rows[] = {
        {"modulus ending in FF survives", "94 01 AA 96 01 03 95 02 01 FF FF FF", 1, "01FF", 1},
        {"stray byte behind the filling", "94 01 AA 95 01 05 96 01 03 FF FF 07 FF", 0, "", 0},
        {"no exponent", "94 01 AA 95 01 05 FF FF", 0, "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture,
                        {{"ef 3F00/4000/4002", "ef 3F00/4000/4002 : " + filled(row.ef4002, 624)}}));
        std::string mod = "M", exp = "E";
        EXPECT_EQ(b.card->readPublicKey(mod, exp), row.keyResult);
        if (row.keyResult == 1) {
            EXPECT_EQ(mod, row.mod);
        } else {
            // On failure the output keeps its earlier value, unlike the signature in performSign,
            // which is cleared.
            EXPECT_EQ(mod, "M");
            EXPECT_EQ(b.last().errorNo, 4);
            EXPECT_EQ(b.last().message, "Analysing Data in EF4002 failed");
            // rfind with position 0 tests for a prefix, so the text after it may vary.
            EXPECT_EQ(b.last().desc.rfind("Corrupt data: ", 0), 0u);
        }
        std::string cert, version;
        EXPECT_EQ(b.card->readCert(cert, version), row.certResult);
    }
}

TEST(TAlmCCM3, DeletingDisconnectsAlsoWithKeepOpen) {
    auto sim = SimCardText::build(cardText(kFixture));
    SimDevice device;
    device.insertCard(*sim);
    // A raw pointer lets the test choose the moment of deletion; the 1 asks for the connection to
    // be kept open.
    ACryptoCard* card = new TAlmCCM3(&device, 1);
    ASSERT_EQ(card->open(), 1);
    std::string answer;
    // Shows that the connection works beforehand, so the 0 after the delete can be put down to the
    // destructor.
    ASSERT_EQ(device.transmit(answer, kMF), 1);
    delete card;
    EXPECT_EQ(device.transmit(answer, kMF), 0);
}

TEST(TAlmCCM3, TraceLineNamesSourceLineLocationAndMessage) {
    Card b(cardText(kFixture));
    // Without a card the first select fails, which is a simple way to get one known trace line.
    b.device.removeCard();
    std::string sign;
    const std::string out = captured([&] { b.card->performSign("00", sign, 0); });
    EXPECT_EQ(out.rfind("talmccm3(", 0), 0u) << out;
    // The start of the line and the rest are checked separately, because the source line number
    // between them changes with edits. The line break in the search text pins the end of the
    // message.
    EXPECT_NE(out.find("): " + kLoc +
                       "performSign(string data,string& sign,int dohash): Select "
                       "MF failed\n"),
              std::string::npos)
        << out;
}

} // namespace
