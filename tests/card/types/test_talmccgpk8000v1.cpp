// The older GPK8000 card class against the simulated fixture card: APDU sequences from the
// simulator's log, signatures and the certificate's CA signature checked with openssl.
#include "oldercardtest.h"
#include "talmccgpk8000v1.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

using cardtest::Entry;
using namespace oldertest;

namespace {

const std::string kFixture = "gpk8000-older";
// Here the location starts with the bare source name, while the GPK2000 class puts a path before
// it.
const std::string kLoc = "talmccgpk8000v1:";
const std::string kVerify =
    kLoc + "verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
// Locations are compared letter by letter, including the missing space after "triesLeft,".
// Changing the spacing on one side breaks the comparison.
const std::string kChange = kLoc + "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,"
                                   "string newPin, string random)";
const std::string kReadID = kLoc + "readID(string &matrNr, string &name, string &vName)";
// The master file is selected before DF 4000, so a method works whatever file an earlier call left
// selected.
const std::string kSelectMF = "00A40000023F00";
const std::string kSelectDF = "00A40100024000";

using Card = Bench<TAlmCCGPK8000V1>;

TEST(TAlmCCGPK8000V1, FrameAndSharedBodies) {
    EXPECT_THROW(TAlmCCGPK8000V1(nullptr, 0), TPXConstructorException);
    Card b(cardText(kFixture));
    b.card->setProfileName("other");
    EXPECT_EQ(b.card->getProfileName(), "ALMCCGPK8000V1");
    int length = 0;
    EXPECT_EQ(b.card->getPINLength(length), 1);
    EXPECT_EQ(length, 4);
    std::string type;
    // The certificate type is a fixed text of the class and is given without reading the card, as
    // the empty command list at the end confirms.
    EXPECT_EQ(b.card->readCertType(type), 1);
    EXPECT_EQ(type, "ALM_GPK8000_V5");
    ACryptoCard::StringMap result{{"kept", "1"}};
    EXPECT_EQ(b.card->doInitialisation(result, {}), 0);
    EXPECT_EQ(b.last(),
              (Entry{kLoc, 0, "Method doInitialisation not available for this Card", ""}));
    EXPECT_EQ(b.card->doPersonalisation(result, {}), 0);
    EXPECT_EQ(b.last(), (Entry{kLoc + "doPersonalisation(map<string,string> &resultMap, "
                                      "map<string,string> persMap)",
                               0, "Method doPersonalisation not available for this Card", ""}));
    // Both refused operations leave the caller's entry in the map.
    EXPECT_EQ(result.size(), 1u);
    EXPECT_TRUE(b.sent().empty());
}

TEST(TAlmCCGPK8000V1, PerformVerifyHashesOnlyWhenAsked) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    const std::string message = oracle::toHex("logon challenge");
    std::string signature;
    ASSERT_EQ(b.card->verifyPIN("1234", ""), 1);
    // With dohash 1 the card hashes the message itself.
    ASSERT_EQ(b.card->performSign(message, signature, 1), 1);
    const std::string hash = calculateSHA1Hex(message);
    // The last argument of performVerify works the other way round than in performSign: 0 lets the
    // method hash the message, 1 says the data is a hash already. Passing the plain message with 1
    // therefore has to fail, which the third call checks.
    EXPECT_EQ(b.card->performVerify(message, signature, e.at("mod"), e.at("exp"), 0), 1);
    EXPECT_EQ(b.card->performVerify(hash, signature, e.at("mod"), e.at("exp"), 1), 1);
    EXPECT_EQ(b.card->performVerify(message, signature, e.at("mod"), e.at("exp"), 1), 0);
}

TEST(TAlmCCGPK8000V1, VerifyPINRightWrongBlocked) {
    // The answer column is the card's status word behind the outputs: 63C2 carries the tries left
    // in its last digit, so tries is 2, and 6983 means a blocked code, so tries is 0 even with the
    // right PIN.
    struct Row {
        const char* name;
        int wrongBefore; // wrong PINs presented first
        std::string pin;
        int result, known, tries;
        std::string answer;
    } rows[] = {
        {"right", 0, "1234", 1, 0, 0, "9000"},
        {"wrong", 0, "9999", 0, 1, 2, "63C2"},
        {"blocked", 3, "1234", 0, 1, 0, "6983"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture));
        // Three wrong attempts use up the counter, which is what blocks the code for the third
        // row.
        for (int i = 0; i < row.wrongBefore; ++i)
            b.card->verifyPIN("0000", "");
        b.device.log().clear();
        // Starting at 7 shows that success writes both outputs and does not leave them as they
        // were.
        int known = 7, tries = 7;
        EXPECT_EQ(b.card->verifyPIN(known, tries, row.pin, "random"), row.result);
        EXPECT_EQ(known, row.known);
        EXPECT_EQ(tries, row.tries);
        // The PIN's characters' bytes twice over, in plain.
        EXPECT_EQ(b.sent(), (std::vector<std::string>{kSelectMF, "0020000008" + pinCode(row.pin)}));
        EXPECT_EQ(b.device.log().answers().back(), row.answer);
        if (row.result == 0) {
            EXPECT_EQ(b.last(), (Entry{kVerify, 1, "VerifyCode() failed", ""}));
            // The shorter overload discards the counter and records two entries: first that of the
            // inner call, then its own with number 10. A caller that looks at the last error alone
            // sees 10 and not the cause.
            EXPECT_EQ(b.card->verifyPIN(row.pin, ""), 0);
            const auto all = b.errors();
            ASSERT_GE(all.size(), 2u);
            EXPECT_EQ(all[all.size() - 2], (Entry{kVerify, 1, "VerifyCode() failed", ""}));
            EXPECT_EQ(all.back(),
                      (Entry{kLoc + "verifyPIN(string pin, string random)", 10,
                             "Call to method verifyPIN(int &pinStateIsKnown, int &triesLeft, "
                             "string pin, string random) failed",
                             ""}));
        }
    }
}

TEST(TAlmCCGPK8000V1, ChangePINPacksEachCodeIntoFourBytes) {
    Card b(cardText(kFixture));
    int known = 7, tries = 7;
    ASSERT_EQ(b.card->changePIN(known, tries, "1234", "5678", ""), 1);
    EXPECT_EQ(known, 0);
    EXPECT_EQ(tries, 0);
    // Each digit takes half a byte and the PIN is written twice: "1234" gives 12341234 and "5678"
    // gives 56785678, eight bytes after the header.
    EXPECT_EQ(b.sent(), (std::vector<std::string>{kSelectMF, "80240000081234123456785678"}));
    // Verifying with the new PIN proves that the card stored it, and so that the packed form and
    // the plain form stand for the same code.
    EXPECT_EQ(b.card->verifyPIN("5678", ""), 1);

    // The old PIN is wrong here. The card counts that like a failed verification, so one of the
    // three tries is gone and 2 remain.
    EXPECT_EQ(b.card->changePIN(known, tries, "1111", "2222", ""), 0);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(b.last(), (Entry{kChange, 1, "changeCode() failed", ""}));
    // This is a second wrong attempt on the same counter. One more in this test would block the
    // code.
    EXPECT_EQ(b.card->changePIN("1111", "2222", ""), 0);
    EXPECT_EQ(b.last().errorNo, 10);
    EXPECT_EQ(b.last().location, kLoc + "changePIN(string oldPin,string newPin, string random)");
}

TEST(TAlmCCGPK8000V1, OverlongPinIsRefusedBeforeAnythingIsSent) {
    Card b(cardText(kFixture));
    // 128 characters is the first length beyond the limit of 127.
    const std::string longPin(128, '1');
    int known = 7, tries = 7;
    EXPECT_EQ(b.card->verifyPIN(known, tries, longPin, ""), 0);
    // The outputs are set to 0 on a refusal as well, so a caller does not take left-over values
    // for a try counter.
    EXPECT_EQ(known, 0);
    EXPECT_EQ(tries, 0);
    // The old PIN is right and the new one too long. Both are checked before the first command, so
    // the card is not left halfway through a change.
    EXPECT_EQ(b.card->changePIN(known, tries, "1234", longPin, ""), 0);
    EXPECT_TRUE(b.sent().empty());
    for (const Entry& e : b.errors())
        EXPECT_EQ(e.message.find(longPin), std::string::npos) << e;
    // The detail gives the length instead of the PIN, which must not get into an error list.
    EXPECT_EQ(b.last(),
              (Entry{kChange, 4, "Param Error: PIN longer than 127 characters", "length: 128"}));
}

TEST(TAlmCCGPK8000V1, PerformSignWithHostAndCardHash) {
    const auto e = expected(kFixture);
    const std::string message = oracle::toHex("Hello, card");
    const std::string hash = calculateSHA1Hex(message);
    // One row for each way of hashing. A hash from the host goes out as 14 hex, 20 bytes, in
    // reversed byte order. For the card's own hash the message is wrapped with 55 and its length:
    // "Hello, card" has 11 bytes, 0B, so the data length is 13, 0D.
    struct Row {
        const char* name;
        std::string data;
        int dohash;
        std::string dataCommand;
    } rows[] = {
        {"hash from the host", hash, 0, "80EA000014" + swapByteOrder(hash)},
        {"card hashes", message, 1, "80DA110B0D550B" + message},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture));
        ASSERT_EQ(b.card->verifyPIN("1234", ""), 1);
        // The PIN commands are dropped from the log, so the six commands below are those of
        // performSign alone.
        b.device.log().clear();
        std::string sign = "old";
        ASSERT_EQ(b.card->performSign(row.data, sign, row.dohash), 1);
        const auto sent = b.sent();
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(sent[0], kSelectMF);
        EXPECT_EQ(sent[1], kSelectDF);
        // EF 4002 is selected before the security environment is set and the data is sent; the
        // order of the six commands is part of what is tested.
        EXPECT_EQ(sent[2], "00A40200024002");
        EXPECT_EQ(sent[3], "80A60212");
        EXPECT_EQ(sent[4], row.dataCommand);
        // The signature is asked for with 80 hex, 128 bytes, which is the length of a 1024-bit
        // key.
        EXPECT_EQ(sent[5], "8086000080");
        // Both rows have to verify under the same hash in normal byte order, so the reversal on
        // the way to the card must not show in the signature handed back.
        EXPECT_TRUE(oracle::verifySha1Signature(e.at("mod"), e.at("exp"), hash, sign));
    }
    // Without the PIN the card refuses; nothing of a signature is left behind.
    Card b(cardText(kFixture));
    // The old text would remain if the method cleared its output on success alone.
    std::string sign = "old";
    EXPECT_EQ(b.card->performSign(hash, sign, 0), 0);
    EXPECT_EQ(sign, "");
    EXPECT_EQ(b.last(), (Entry{kLoc + "performSign(string data,string& sign,int dohash)", 3,
                               "rsaSign failed", ""}));
    // Without a card the first command already fails, so the entry names the selection of the
    // master file and not the signature.
    b.device.removeCard();
    EXPECT_EQ(b.card->performSign(hash, sign, 0), 0);
    EXPECT_EQ(b.last().message, "Select MF failed");
}

TEST(TAlmCCGPK8000V1, CardSerialNumberIsCachedOnlyBySetCardSN) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    std::string sn;
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(sn, e.at("cardSN"));
    // The number of commands for one read is measured and not written down, so the test does not
    // depend on how the serial number is fetched.
    const std::size_t oneRead = b.sent().size();
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(b.sent().size(), 2 * oneRead); // read again: nothing cached
    // A value set from outside is what stops the reading. The count stays at two reads until the
    // card has been closed and opened again, which drops the value.
    b.card->setCardSN("CACHED");
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(sn, "CACHED");
    EXPECT_EQ(b.sent().size(), 2 * oneRead);
    b.card->close();
    b.card->open();
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(sn, e.at("cardSN"));
    b.device.removeCard();
    b.card->setCardSN("");
    EXPECT_EQ(b.card->getCardSN(sn), 0);
    EXPECT_EQ(b.last(), (Entry{kLoc + "getCardSN(string &cardSN)", 1, "readCardSN failed", ""}));
}

TEST(TAlmCCGPK8000V1, DeletingDisconnectsAlsoWithKeepOpen) {
    auto sim = SimCardText::build(cardText(kFixture));
    SimDevice device;
    device.insertCard(*sim);
    // keepOpen is 1 here, so the test shows that this setting does not hold the connection once
    // the object is gone.
    auto card = std::make_unique<TAlmCCGPK8000V1>(&device, 1);
    ASSERT_EQ(card->open(), 1);
    std::string answer;
    // The command succeeds before the deletion, so the failure at the end can be put down to the
    // destructor.
    ASSERT_EQ(device.transmit(answer, kSelectMF), 1);
    // Ownership leaves the unique_ptr so that the object is deleted through ACryptoCard, as the
    // application does it. That needs a virtual destructor in the interface.
    ACryptoCard* asInterface = card.release();
    delete asInterface;
    EXPECT_EQ(device.transmit(answer, kSelectMF), 0);
}

TEST(TAlmCCGPK8000V1, ReadIDAfterAccessCode) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    ACryptoCard::StringMap id{{"stale", "x"}};
    ASSERT_EQ(b.card->readID(id), 1);
    // The identity file is protected: code 1 has to be presented inside DF 4000 before EF 4041 is
    // selected. The read asks for D0 hex, 208 bytes, the size the failure rows below give the
    // file.
    EXPECT_EQ(b.sent(),
              (std::vector<std::string>{kSelectMF, kSelectDF, "00200001083C9A05E7D21B6F48",
                                        "00A40200024041", "00B00000D0"}));
    EXPECT_EQ(id, (ACryptoCard::StringMap{{"id", oracle::toBytes(e.at("id"))},
                                          {"name", oracle::toBytes(e.at("name"))},
                                          {"vName", oracle::toBytes(e.at("vName"))},
                                          {"eakz", "5"}}));
    std::string i, n, v;
    // The overload with three strings gives the same data without the eakz and does the whole
    // sequence again.
    EXPECT_EQ(b.card->readID(i, n, v), 1);
    EXPECT_EQ(n, oracle::toBytes(e.at("name")));
}

TEST(TAlmCCGPK8000V1, ReadIDFailures) {
    // The body is a chain of tag, length and value. errorNo 0 marks the row that must succeed.
    // There 9C is taken as a signed byte, 156 - 256 = -100, tag 99 is passed over, and the second
    // D0 does not replace the first. In the last row all four tags are present, but the length FF,
    // 255, runs beyond the 208-byte file, so the whole chain is refused.
    struct Row {
        const char* name;
        std::string identity; // EF 4041 body
        int errorNo;
        std::string message;
        std::string eakz;
    } rows[] = {
        {"eakz negative, other tags ignored, first of two kept",
         "D0 01 41 87 01 42 85 01 43 C5 01 9C 99 01 00 D0 01 5A", 0, "", "-100"},
        {"C5 two bytes", "D0 01 41 87 01 42 85 01 43 C5 02 01 02", 25,
         "No eakz found in TLVStruct: Tag C5 is empty!", ""},
        {"C5 missing", "D0 01 41 87 01 42 85 01 43", 25,
         "No eakz found in TLVStruct: Tag C5 missing!", ""},
        {"D0 missing", "87 01 42 85 01 43 C5 01 05", 21,
         "No matrnr found in TLVStruct: Tag D0 missing!", ""},
        {"85 missing", "D0 01 41 87 01 42 C5 01 05", 23,
         "No vname found in TLVStruct: Tag85 missing!", ""},
        {"runs past the end", "D0 01 41 87 01 42 85 01 43 C5 01 05 11 FF 00", 20,
         "Analysing Data in EF4041 failed", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The line replaces the fixture's own line for this file and keeps its access rule, so
        // readID still has to present code 1 first.
        const std::string line = "ef 3F00/4000/4041 read=code1 size=208 : " + row.identity;
        Card b(cardText(kFixture, {{"ef 3F00/4000/4041", line}}));
        ACryptoCard::StringMap id{{"stale", "x"}};
        EXPECT_EQ(b.card->readID(id), row.errorNo == 0 ? 1 : 0);
        if (row.errorNo == 0) {
            EXPECT_EQ(id.size(), 4u);
            EXPECT_EQ(id["eakz"], row.eakz);
            // 41 hex is "A". The later D0 holds 5A, which would give "Z" if the last entry won.
            EXPECT_EQ(id["id"], "A");
        } else {
            // Values found before the faulty tag must not be handed out: the map is empty, without
            // the stale entry and without a partial identity.
            EXPECT_TRUE(id.empty());
            EXPECT_EQ(b.last(), (Entry{kReadID, row.errorNo, row.message, ""}));
        }
    }
}

TEST(TAlmCCGPK8000V1, ReadPublicKeyTurnsTheRecords) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    std::string mod, exp;
    ASSERT_EQ(b.card->readPublicKey(mod, exp), 1);
    EXPECT_EQ(mod, e.at("mod"));
    EXPECT_EQ(exp, e.at("exp"));
    // The modulus is also taken from the fixture's private key, so the comparison does not rest on
    // a stored text alone.
    EXPECT_EQ(oracle::modulusOf(e.at("signKeyDer")), mod);
    // Record 3 is read with 81 hex, 129 bytes, and gives the modulus; record 4 gives the exponent
    // in 4 bytes. Both arrive in reversed byte order and are turned before they are returned.
    EXPECT_EQ(b.sent(), (std::vector<std::string>{kSelectMF, kSelectDF, "00A40200024002",
                                                  "00B2030481", "00B2040404"}));
}

TEST(TAlmCCGPK8000V1, ShortKeyRecordIsAFailureNotAShortKey) {
    const auto e = expected(kFixture);
    // The answers end in 9000, so the status says success. The first holds 10 data bytes where 129
    // were asked for, the second 2 where 4 were asked for. Accepting either would give a wrong key
    // without an error.
    struct Row {
        const char* name;
        int record;
        std::string answer;
        int errorNo;
        std::string message;
    } rows[] = {
        {"record 3 short", 3, "0001020304050607080A9000", 3,
         "gpk8000: Call of method readRecord  Nr.3 failed"},
        {"record 4 short", 4, "00019000", 4, "gpk8000:Call of method readRecord  Nr.4 failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture));
        // A short record with 9000, at the read of that record.
        b.device.faults().answerBytes(row.record == 3 ? 4 : 5, row.answer);
        std::string mod = "M", exp = "E";
        EXPECT_EQ(b.card->readPublicKey(mod, exp), 0);
        EXPECT_EQ(b.last(), (Entry{kLoc + "readPublicKey(string& mod,string& exp)", row.errorNo,
                                   row.message, ""}));
        // The exponent keeps its old value in both rows, since it is set last.
        EXPECT_EQ(exp, "E");
    }
}

TEST(TAlmCCGPK8000V1, CertificateStringIsRebuiltAndVerifiesUnderTheCA) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    std::string certString;
    // The string takes the holder's identity as well as the certificate file, so this call also
    // presents the access code and reads EF 4041.
    ASSERT_EQ(b.card->readCertString(certString), 1);
    EXPECT_EQ(certString, e.at("certString"));
    std::string caMod, caExp;
    ASSERT_EQ(b.card->readCAKey(caMod, caExp), 1);
    EXPECT_EQ(caMod, e.at("caMod"));
    EXPECT_EQ(caExp, e.at("caExp"));
    std::string cert, version;
    ASSERT_EQ(b.card->readCert(cert, version), 1);
    EXPECT_EQ(version, "ALM_GPK8000_V5");
    // This ties three reads together: the CA key, the rebuilt string and the stored signature must
    // fit. One wrong byte in the rebuilt string changes its hash and fails here.
    EXPECT_TRUE(oracle::verifySha1Signature(caMod, caExp, calculateSHA1Hex(certString), cert));
    // The class's own check has to agree with openssl; flag 0 lets it hash the string itself.
    EXPECT_EQ(b.card->performVerify(certString, cert, caMod, caExp, 0), 1);

    ACryptoCard::StringMap certMap{{"stale", "x"}};
    // The separate reads above are removed from the log, so that the count below covers
    // readCertificate alone.
    b.device.log().clear();
    ASSERT_EQ(b.card->readCertificate(certMap), 1);
    // The stale entry must be gone: readCertificate starts from an empty map and fills in eight
    // entries. The values must equal those of the single methods called before.
    EXPECT_EQ(certMap, (ACryptoCard::StringMap{{"currentSignFile", "4002"},
                                               {"currentSignObject", "4002"},
                                               {"cert", cert},
                                               {"certString", certString},
                                               {"certType", "ALM_GPK8000_V5"},
                                               {"caKeyVersion", "5"},
                                               {"currentCAKeyFile", "4010"},
                                               {"certSN", e.at("certSerialNr")}}));
    // Each file once: EF 4011 (3 selects, 5 reads of at most 252 bytes), the identity (2
    // selects, VERIFY, select, 1 read), EF 4010 (3 selects, 3 reads).
    EXPECT_EQ(b.sent().size(), 8u + 5u + 6u);
    std::string serial;
    ASSERT_EQ(b.card->readCertSerialNo(serial), 1);
    EXPECT_EQ(serial, e.at("certSerialNr"));

    // The card page's order: the token information keeps the certificate entries.
    ASSERT_EQ(b.card->readTokenInfo(certMap), 1);
    // Eight certificate entries and eight new ones from the token information. Clearing the map in
    // readTokenInfo, or using a key twice, would change the sum.
    EXPECT_EQ(certMap.size(), 16u);
    EXPECT_EQ(certMap["cert"], cert);
    EXPECT_EQ(certMap["tokenID"], "GPK8000");
    EXPECT_EQ(certMap["issuerID"], "RE1080");
}

TEST(TAlmCCGPK8000V1, CertificateFailures) {
    // Without the identity the string cannot be rebuilt; the serial number needs no identity.
    Card b(cardText(kFixture, {{"code 1", "code 1 tries=3 : 0000000000000000"}}));
    // Code 1 was replaced on this card, so the identity cannot be read. The old text shows that
    // the output is emptied even then.
    std::string certString = "old";
    EXPECT_EQ(b.card->readCertString(certString), 0);
    EXPECT_EQ(certString, "");
    EXPECT_EQ(b.last(),
              (Entry{kLoc + "readCertString(string &certString)", 16, "read id failed", ""}));
    ACryptoCard::StringMap certMap{{"stale", "x"}};
    EXPECT_EQ(b.card->readCertificate(certMap), 0);
    // A certificate without its string is of no use for checking, so the map comes back empty
    // instead of partly filled.
    EXPECT_TRUE(certMap.empty());
    std::string serial;
    EXPECT_EQ(b.card->readCertSerialNo(serial), 1);

    // A stored string that ends after its sixth entry.
    const auto e = expected(kFixture);
    const std::string cs = e.at("certString");
    std::size_t pos = 0;
    // Walks over six entries of the hex text. An entry has 4 digits of tag, 4 digits of length in
    // bytes, and the value at 2 digits a byte. A length of 0004 thus moves the position by 8 + 2 *
    // 4 = 16. The result is the exact end of the sixth entry, so the cut does not break one apart.
    for (int i = 0; i < 6; ++i)
        pos += 8 + 2 * std::stoul(cs.substr(pos + 4, 4), nullptr, 16);
    Card cut(cardText(
        kFixture, {{"ef 3F00/4000/4011", "ef 3F00/4000/4011 size=1040 : " + cs.substr(0, pos)}}));
    serial = "old";
    // The entries that remain are well formed; it is their number that makes the analysis fail,
    // and the serial number is emptied.
    EXPECT_EQ(cut.card->readCertSerialNo(serial), 0);
    EXPECT_EQ(serial, "");
    EXPECT_EQ(cut.last(), (Entry{kLoc + "readCertSerialNo(string &certSerialNo)", 14,
                                 "certStringToMap failed", ""}));
}

TEST(TAlmCCGPK8000V1, CertificateFileParsedByLengths) {
    // Zero bytes fill the rest of the file behind the last tag. The first row's exponent 01 00 00
    // must keep its own zeros, so the end is found by the length and not by stripping. In the
    // second row 07 follows the filling and spoils the file. Missing 9B and 9C are tolerated in
    // the third.
    struct Row {
        const char* name;
        std::string ef4010;
        int caResult;
        std::string caExp;
        int mapResult;
    } rows[] = {
        {"exponent ending in 00 survives", "9B 02 34 30 9C 01 AA 99 01 BB 9A 03 01 00 00", 1,
         "010000", 1},
        {"stray byte behind the filling", "99 01 BB 9A 01 03 00 00 07", 0, "", 0},
        {"no 9B, no 9C: empty values", "99 01 BB 9A 01 03", 1, "03", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture,
                        {{"ef 3F00/4000/4010", "ef 3F00/4000/4010 size=784 : " + row.ef4010}}));
        std::string mod = "M", exp = "E";
        EXPECT_EQ(b.card->readCAKey(mod, exp), row.caResult);
        if (row.caResult == 1)
            EXPECT_EQ(exp, row.caExp);
        else
            EXPECT_EQ(b.last(), (Entry{kLoc + "readCAKey(string &mod, string &exp)", 5,
                                       "Analysing Data in 4010 failed", ""}));
        ACryptoCard::StringMap certMap{{"stale", "x"}};
        // readCertificate reads the same file, so it has to accept and refuse the same bodies as
        // readCAKey.
        EXPECT_EQ(b.card->readCertificate(certMap), row.mapResult);
        if (row.mapResult == 0) {
            EXPECT_TRUE(certMap.empty());
            // Seen from readCertificate the faulty file has its own number, 30, while readCAKey
            // reports 5 for it.
            EXPECT_EQ(b.last().errorNo, 30);
        } else {
            // All eight keys are there even when 9B and 9C are missing; their values are then
            // empty.
            EXPECT_EQ(certMap.size(), 8u);
        }
    }
}

TEST(TAlmCCGPK8000V1, TokenInfoFailureEmptiesTheMap) {
    Card b(cardText(kFixture, {{"ef 3F00/3F02", ""}}));
    // The entry stands for a certificate already collected by the caller. It is kept when
    // readTokenInfo succeeds but lost when it fails, as here, where EF 3F02 cannot be selected.
    ACryptoCard::StringMap map{{"cert", "x"}};
    EXPECT_EQ(b.card->readTokenInfo(map), 0);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(b.last(), (Entry{kLoc + "readTokenInfo(map<string,string> &tokenMap)", 20,
                               "Call to method select failed for EF 3F02", ""}));
}

TEST(TAlmCCGPK8000V1, TraceLineFollowsEachRecordedFailure) {
    Card b(cardText(kFixture));
    const std::string out = captured([&] { b.card->verifyPIN("9999", ""); });
    // Source, line, location, message; the PIN appears nowhere.
    const std::string first = "talmccgpk8000v1(";
    // A prefix test: position 0 is the only place rfind may match, so nothing may be written
    // before the source name.
    ASSERT_EQ(out.rfind(first, 0), 0u) << out;
    const std::size_t close = out.find("): ");
    ASSERT_NE(close, std::string::npos);
    // The text between the bracket and "): " has to be a number above 0, but its value is left
    // open, so that edits to the class do not break the test.
    EXPECT_GT(std::stoi(out.substr(first.size(), close - first.size())), 0);
    EXPECT_NE(out.find("): " + kVerify + ": VerifyCode() failed\n"), std::string::npos) << out;
    // The outer overload traces its failure too, which gives two lines for one wrong PIN.
    EXPECT_NE(out.find(kLoc + "verifyPIN(string pin, string random): Call to method"),
              std::string::npos);
    EXPECT_EQ(out.find("9999"), std::string::npos);
    // The character 9 is 39 in hex, so this looks for the PIN in the form in which the VERIFY
    // command carries it.
    EXPECT_EQ(out.find("39393939"), std::string::npos);
}

} // namespace
