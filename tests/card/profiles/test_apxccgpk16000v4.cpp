// The GPK16000 card profile against the student fixture card in the simulated reader: the
// commands of each operation from the simulator's log, the error entries, and every signature,
// key and code checked with the openssl command.
#include "gpkprofiletest.h"
#include "pxtoolbox.h"
#include "tcertdefaults.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

using cardtest::Entry;
using gpktest::OpenSsl;
using namespace gpkprofiletest;

namespace {

// Prefix of the source text in the expected error entries. A test appends the method text exactly
// as the profile logs it, spacing included, so rewording that text in the profile breaks the
// comparison. The size error of updateEFCert carries the bare prefix.
const std::string kSrc = "apxccgpk16000v4:";
// Eight bytes in hex. It is the input from which openssl derives the card keys and the codes 3 and
// 5, so another serial would change the literals expected in the fixture test.
const std::string kSerial = "0102030405060708";
// The serial numbers in the certificates of slot 1 (EF 4012) and slot 2 (EF 4013). They differ so
// that a reader which took the wrong slot is noticed.
const std::string kCertSN1 = "1112131415161718191A1B1C1D1E1F20";
const std::string kCertSN2 = "2122232425262728292A2B2C2D2E2F30";
const std::string kVerify5 =
    kSrc + "verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";

// Returns the private key of a key file under 3F00/4000 as DER in hex, taken from the simulated
// card and not through the profile. at(0) throws if the file holds no key.
std::string keyDer(SimCard& card, const std::string& keyFile) {
    return simhex::toHex(card.file("3F00/4000/" + keyFile)->keys().at(0));
}

// SELECT 3F00, SELECT FILE KEY on key 0 of the key file with a fresh random, its answer, and
// the enciphered VERIFY of code codeNr.
void expectSession(const Commands& sent, std::size_t from, const std::string& sfid, int codeNr) {
    ASSERT_GE(sent.size(), from + 3);
    // The header is ten hex digits: 802800, two digits for the key file and 08 for the eight
    // random bytes. What follows from digit 10 is the random, which must not be the fixed default.
    EXPECT_EQ(sent[from].substr(0, 10), "802800" + sfid + "08");
    EXPECT_NE(sent[from].substr(10), TGPK2000::defaultTerminalRandom);
    EXPECT_EQ(sent[from + 1], "00C000000C");
    // Just the header can be compared, because the enciphered code changes with the random of the
    // session. Code 5, for example, gives 0420000508.
    EXPECT_EQ(sent[from + 2].substr(0, 10), "042000" + intToHexPadded(codeNr, 1) + "08");
}

// ---------------------------------------------------------------------------------------------
// Fixture card

TEST(Gpk16000Fixture, DerivedValuesComeOutOfTheOracle) {
    OpenSsl openssl;
    const Gpk16000Keys keys;
    auto card = fixtureCard(kGpk16000Card);
    struct Row {
        const char* name;
        std::string onCard;
        std::string derived;
        std::string expected;
    } rows[] = {
        {"card key 3F11", simhex::toHex(card->file("3F00/3F11")->keys().at(0)),
         openssl.derive(keys.metas.at("3F11"), kSerial), "0DEC3A3CD821345B5076EBE567B6E51F"},
        {"card key 3F10", simhex::toHex(card->file("3F00/3F10")->keys().at(0)),
         openssl.derive(keys.metas.at("3F10"), kSerial), "5D04D6E99C1C7874FCFA5A116209A5D7"},
        {"code 3", simhex::toHex(card->code(3)->value()), openssl.des(keys.codes.at(3), kSerial),
         "621AE2897E9D15EA"},
        {"code 5", simhex::toHex(card->code(5)->value()), openssl.des(keys.codes.at(5), kSerial),
         "844C7462CD2FA619"},
        {"PIN", simhex::toHex(card->code(0)->value()), binToHex("12341234"), "3132333431323334"},
        {"issuer reference", simhex::toHex(card->file("3F00/0100/0102")->body()),
         binToHex("DE1080D6") + "10010105", "444531303830443610010105"},
    };
    // The PIN row shows the padding of a code: the four digits 1234 are doubled to fill eight
    // bytes, 3132333431323334. The issuer reference is mixed: DE1080D6 stands as eight ASCII
    // characters (4445313038304436), followed by 10010105 as four raw bytes.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.onCard, row.derived);
        EXPECT_EQ(row.derived, row.expected);
    }
    // The public key records of both slots have to belong to the private key in the same file, or
    // the signature tests would compare against the wrong modulus. Record 0 is left out of the
    // comparison.
    for (const char* keyFile : {"3F00/4000/4002", "3F00/4000/4003"}) {
        SCOPED_TRACE(keyFile);
        const auto& records = card->file(keyFile)->records();
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ((std::vector<std::string>{simhex::toHex(records[1]), simhex::toHex(records[2])}),
                  publicRecordsOf(*card, keyFile));
    }
}

// ---------------------------------------------------------------------------------------------
// Frame

TEST(Gpk16000Profile, ConstructionAndTheFixedAnswers) {
    // A missing device is refused in the constructor, so a constructed profile has been given a
    // device pointer.
    EXPECT_THROW(TestGpk16000(nullptr, 0), TPXConstructorException);
    Bench16 b;
    // The card is used and deleted through the base class, as a caller of the interface would do
    // it. It is never opened: PIN length and certificate type are fixed answers, which the empty
    // command log confirms.
    ACryptoCard* card = new TestGpk16000(&b.device, 0);
    int length = 0;
    EXPECT_EQ(card->getPINLength(length), 1);
    EXPECT_EQ(length, 4);
    std::string type;
    EXPECT_EQ(card->readCertType(type), 1);
    EXPECT_EQ(type, "PXCertV1");
    EXPECT_TRUE(b.sent().empty());
    delete card;
}

// The ATR decides the chip name and whether open succeeds. An unknown one gives 0 and leaves both
// the chip name and the cached serial number empty.
TEST(Gpk16000Profile, OpenAcceptsThreeAtrs) {
    struct Row {
        std::string atr;
        int result;
        std::string chip;
    } rows[] = {{"", 1, "GPK16000V3"},
                {kAtrGpk8000, 1, "GPK8000"},
                {kAtrGpk16000V1, 1, "GPK16000V1"},
                {"3BA70040188065A209010452", 0, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.atr);
        Bench16 b(kGpk16000Card, row.atr);
        EXPECT_EQ(b.profile.open(), row.result);
        // The same commands are expected in the refused row too, so a failing open has already
        // talked to the card by the time it returns.
        EXPECT_EQ(b.sent(), kOpen);
        EXPECT_EQ(b.profile.chip(), row.chip);
        EXPECT_EQ(b.profile.cachedSerial(), row.result == 1 ? kSerial : "");
        // With the log emptied, the next count belongs to getCardSN alone.
        b.device.log().clear();
        std::string serial;
        EXPECT_EQ(b.profile.getCardSN(serial), 1);
        EXPECT_EQ(serial, kSerial);
        // After a successful open the serial number comes from the cache and costs no command.
        // After a refused open the cache is empty, so getCardSN reads it from the card with four
        // commands and still succeeds.
        EXPECT_EQ(b.sent().size(), row.result == 1 ? 0u : 4u);
    }
}

// Four bytes instead of eight make open fail, and the short value must not stay in the cache,
// because the session keys are derived from the serial number.
TEST(Gpk16000Profile, SerialNumberOfAnotherFormIsRefused) {
    Bench16 b;
    b.card->file("3F00/0100/0101")->body() = simhex::toBytes("01020304");
    EXPECT_EQ(b.profile.open(), 0);
    EXPECT_EQ(b.profile.cachedSerial(), "");
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc + "open()", 2, "Call of method readCardSN failed", ""}));
}

// ---------------------------------------------------------------------------------------------
// PIN and access

TEST(Gpk16000Pin, RightWrongBlocked) {
    Bench16 b;
    b.open();
    // The start value 5 is neither a success nor an error result here, so a sum of 0 afterwards
    // shows that verifyPIN wrote both outputs.
    int known = 5, tries = 5;
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "1234", ""), 1);
    EXPECT_EQ(known + tries, 0);
    Commands sent = b.sent();
    // Two SELECTs of 3F00 and the three session commands. The ASSERT guards the indexed accesses
    // that follow.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "00A40000023F00");
    EXPECT_EQ(sent[1], "00A40000023F00");
    expectSession(sent, 2, "11", 0);
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "4321", ""), 0);
    EXPECT_EQ(known, 1);
    // The tries come from the status word: 63C2 means a wrong code with two tries left. On a wrong
    // PIN known becomes 1, which tells the caller that triesLeft can be used.
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(b.device.log().answers().back(), "63C2");
    EXPECT_EQ(b.errors().back(), (Entry{kVerify5, 5, "VerifyCode() failed", ""}));
    // These two use up the remaining tries, so the right PIN that follows is refused with 6983 and
    // reported as known with 0 tries left.
    EXPECT_EQ(b.profile.verifyPIN("4321", ""), 0);
    EXPECT_EQ(b.profile.verifyPIN("4321", ""), 0);
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "1234", ""), 0);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(b.device.log().answers().back(), "6983");
    // The PINs are listed both as typed and as ASCII hex, next to the master key and the derived
    // card key of 3F11, so a leak in either spelling is found.
    expectNoSecret(b.profile,
                   {"1234", "4321", "31323334", "34333231", "5D91F06C3A7E2B84C0E5D93A16F8B72D",
                    "0DEC3A3CD821345B5076EBE567B6E51F"});
}

// The length is checked before a command is sent, so a mistyped length costs the holder no try.
// Both outputs are still set to 0, which leaves known saying that no counter was read.
TEST(Gpk16000Pin, PinsOfOtherLengthsAreRefusedBeforeTheCard) {
    for (const std::string pin : {"123", "12345"}) {
        SCOPED_TRACE(pin);
        Bench16 b;
        b.open();
        int known = 5, tries = 5;
        EXPECT_EQ(b.profile.verifyPIN(known, tries, pin, ""), 0);
        EXPECT_EQ(known + tries, 0);
        EXPECT_TRUE(b.sent().empty());
        EXPECT_EQ(b.errors().back(), (Entry{kVerify5, 4, "Calculate UserPin failed", ""}));
    }
    // A typed blank is a character: the four go to the card, which finds them wrong.
    Bench16 b;
    b.open();
    int known = 0, tries = 0;
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "1 23", ""), 0);
    EXPECT_EQ(b.sent().size(), 5u);
    EXPECT_EQ(tries, 2);
}

// The old PIN must fail and the new one must work. The wrong try in between lowers the counter but
// does not block the code.
TEST(Gpk16000Pin, ChangeThenVerifyTheNewPin) {
    Bench16 b;
    b.open();
    int known = 5, tries = 5;
    EXPECT_EQ(b.profile.changePIN(known, tries, "1234", "9876", ""), 1);
    EXPECT_EQ(known + tries, 0);
    // The same count as for verifyPIN; the fifth command is the change itself, whose header
    // announces eight bytes of data.
    ASSERT_EQ(b.sent().size(), 5u);
    EXPECT_EQ(b.sent()[4].substr(0, 10), "8424000008");
    EXPECT_EQ(b.profile.verifyPIN("1234", ""), 0);
    EXPECT_EQ(b.profile.verifyPIN("9876", ""), 1);
    // A bad new PIN: refused before the card, with both outputs 0.
    known = 5;
    tries = 5;
    b.device.log().clear();
    EXPECT_EQ(b.profile.changePIN(known, tries, "9876", "98765", ""), 0);
    EXPECT_EQ(known + tries, 0);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc + "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,string "
                            "newPin)",
                     4, "Calculate UserPin failed for newPin", ""}));
}

TEST(Gpk16000Access, ReadAccessOpensTheHolderIdentity) {
    Bench16 b;
    b.open();
    // The entry shows that a successful readID adds to the caller's map and does not clear it. A
    // failed readID empties it, as MissingKeysAndCodes checks.
    ACryptoCard::StringMap id{{"caller", "stays"}};
    // Without code 5 the card refuses the identity file.
    std::string content;
    // Walks to the identity file by hand and tries to read it without a session. This proves that
    // the success of readID below is due to code 5 and not to an open file. 112 bytes is the 70
    // (hex) in the READ BINARY that readID sends.
    ASSERT_EQ(b.profile.select("3F00", 0, 0), 1);
    ASSERT_EQ(b.profile.select("4000", 1, 0), 1);
    ASSERT_EQ(b.profile.select("4010", 2, 0), 1);
    EXPECT_EQ(b.profile.readBinary(content, 112, 0, 0, 4), 0);
    b.device.log().clear();
    // readID prints the elements it finds to standard output. Capturing keeps the test output
    // clear and lets the printed text be checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.profile.readID(id), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("02 : Muster"), std::string::npos) << printed;
    EXPECT_EQ(id, (ACryptoCard::StringMap{{"caller", "stays"},
                                          {"id", "4711"},
                                          {"name", "Muster"},
                                          {"vName", "Erika"},
                                          {"eakz", "S"}}));
    const Commands sent = b.sent();
    // One SELECT of 3F00, three session commands, two SELECTs down to the identity file and one
    // read. The code has to be verified before the read, or the card refuses it as above.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0], "00A40000023F00");
    expectSession(sent, 1, "11", 5);
    EXPECT_EQ(Commands(sent.begin() + 4, sent.end()),
              (Commands{"00A40100024000", "00A40200024010", "00B0000070"}));
    std::string id1, name, vName;
    EXPECT_EQ(b.profile.readID(id1, name, vName), 1);
    EXPECT_EQ(id1 + "," + name + "," + vName, "4711,Muster,Erika");
    // The first value is the derived code 5, which the session has just used.
    expectNoSecret(b.profile, {"844C7462CD2FA619", "7FACB8423E23DCE0527B3048B61F28F6"});
}

// Each row takes away or falsifies one part of the key material and expects the entry of the step
// that needs it. Reading depends on code 5, writing on the key for 3F10 and on code 3.
TEST(Gpk16000Access, MissingKeysAndCodes) {
    struct Row {
        const char* name;
        Gpk16000Keys keys;
        bool write;
        Entry last;
    } rows[] = {
        {"no code 5",
         {{{3, "E54A0C7F93B1D268A0F7C35E1B49D6C2"}}, Gpk16000Keys().metas},
         false,
         {kSrc + "accessReadUser()", 25, "Code Nr 5 missing in global map CodesMF", ""}},
        {"no 3F10 key",
         {Gpk16000Keys().codes, {{"3F11", "5D91F06C3A7E2B84C0E5D93A16F8B72D"}}},
         true,
         {kSrc + "accessWriteUser()", 10, "Entry for SecMesKey nr 0 in EF 3F10 missing", ""}},
        {"wrong code key",
         {{{3, "00112233445566778899AABBCCDDEEFF"}}, Gpk16000Keys().metas},
         true,
         {kSrc + "accessWriteUser()", 35, "Call to method verifyCode failed", "Code nr 3"}},
    };
    // Bench16 is not used because the profile needs the key set of the row. open succeeds in each
    // case: a missing or wrong key shows only when access is asked for.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto card = fixtureCard(kGpk16000Card);
        SimDevice device;
        device.insertCard(*card);
        TestGpk16000 profile(&device, 0, row.keys);
        ASSERT_EQ(profile.open(), 1);
        // In the row with the wrong code key everything is present, so the session runs and it is
        // the card that rejects code 3. The other two rows fail on a lookup in the profile.
        EXPECT_EQ(row.write ? profile.accessWriteUser() : profile.accessReadUser(), 0);
        EXPECT_EQ(cardtest::entries(profile).back(), row.last);
        if (!row.write) {
            // readID stops at the refused access, before the identity file.
            device.log().clear();
            ACryptoCard::StringMap id{{"caller", "gone"}};
            EXPECT_EQ(profile.readID(id), 0);
            EXPECT_TRUE(id.empty());
            EXPECT_EQ(cardtest::entries(profile).back(),
                      (Entry{kSrc + "readID(map<string,string> &idMap)", 5,
                             "Call to method accessReadUser failed.", ""}));
            for (const std::string& command : device.log().commands())
                EXPECT_NE(command, "00A40200024010");
        }
    }
    // Without open there is no serial number to derive the keys from, so access is refused even
    // though the key set is complete.
    Bench16 b;
    EXPECT_EQ(b.profile.accessWriteUser(), 0); // not opened
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc + "accessWriteUser()", 4, "No CardSerialNumber available.", "CardSN:"}));
}

// ---------------------------------------------------------------------------------------------
// Signing and the public key

TEST(Gpk16000Signing, BothSlotsVerifyWithOpenssl) {
    OpenSsl openssl;
    // Message, hash, signature and modulus are passed around as hex text, hence binToHex here.
    const std::string message = binToHex("student challenge");
    const std::string hash = openssl.sha1(message);
    for (const std::string flag : {"0001", "0002"}) {
        SCOPED_TRACE(flag);
        Bench16 b;
        // The flag is set directly in the simulated file, so this test does not depend on the
        // profile's own flag writer.
        b.card->file("3F00/4000/4001")->body() = simhex::toBytes(flag);
        const std::string keyFile = flag == "0001" ? "4002" : "4003";
        b.open();
        ASSERT_EQ(b.profile.verifyPIN("1234", ""), 1);
        b.device.log().clear();
        std::string signature;
        ASSERT_EQ(b.profile.performSign(hash, signature, 0), 1);
        // The flag is read first, then the key file it names is selected. The last two digits of
        // the file return in the next command: 4002 gives 80A60212. The 20 hash bytes (14 hex) go
        // out in reversed order, and 80 hex asks for the 128 bytes of the signature.
        EXPECT_EQ(b.sent(),
                  (Commands{"00A40000023F00", "00A40100024000", "00A40200024001", "00B0000002",
                            "00A4020002" + keyFile, "80A6" + keyFile.substr(2) + "12",
                            "80EA000014" + swapByteOrder(hash), "8086000080"}));
        EXPECT_TRUE(openssl.verifies(keyDer(*b.card, keyFile), message, signature));
        std::string mod, exp;
        ASSERT_EQ(b.profile.readPublicKey(mod, exp), 1);
        EXPECT_EQ(mod, openssl.modulusOfDer(keyDer(*b.card, keyFile)));
        EXPECT_EQ(exp, "010001");
        // The last argument says what the first one is: with 0 performVerify gets the message and
        // hashes it, with 1 it gets the finished hash.
        EXPECT_EQ(b.profile.performVerify(message, signature, mod, exp, 0), 1);
        EXPECT_EQ(b.profile.performVerify(hash, signature, mod, exp, 1), 1);
        // Another slot's key does not verify.
        const std::string other =
            openssl.modulusOfDer(keyDer(*b.card, flag == "0001" ? "4003" : "4002"));
        // A signature that does not match gives 0, so the successes above are not simply the
        // answer to any input.
        EXPECT_EQ(b.profile.performVerify(hash, signature, other, exp, 1), 0);
    }
}

// Both outputs start filled, so the empty strings afterwards show that a failed read hands back no
// old or half-read key.
TEST(Gpk16000PublicKey, ShortModulusRecordAndTheSelectMessage) {
    const std::string where = kSrc + "readPublicKey(string& mod,string& exp)";
    Bench16 b;
    b.open();
    // Index 1 in the simulator is record Nr.2 in the profile's message. Cut to 100 bytes it is too
    // short for the modulus.
    b.card->file("3F00/4000/4002")->records()[1].resize(100);
    std::string mod = "x", exp = "y";
    EXPECT_EQ(b.profile.readPublicKey(mod, exp), 0);
    EXPECT_EQ(mod + exp, "");
    EXPECT_EQ(b.errors().back(), (Entry{where, 3, "Call of method readRecord  Nr.2 failed", ""}));
    // Moving to slot 2 leaves the shortened record in 4002 out of play, so the next failure can
    // come from the fault alone.
    b.card->file("3F00/4000/4001")->body() = simhex::toBytes("0002");
    // The fifth command is the SELECT of the key file, after 3F00, 4000, the flag file and the
    // read of the flag. 6A82 is the answer for a file that is not found.
    b.device.faults().answerStatusWord(5, 0x6A82);
    EXPECT_EQ(b.profile.readPublicKey(mod, exp), 0);
    EXPECT_EQ(b.errors().back(),
              (Entry{where, 2, "Call of method select() failed: Select EF4003", ""}));
}

// ---------------------------------------------------------------------------------------------
// Tickets

TEST(Gpk16000Tickets, RoundTripUnderSecureMessaging) {
    Bench16 b;
    b.open();
    ACryptoCard::StringMap tickets;
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.profile.readOtherData(tickets), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tickets, (ACryptoCard::StringMap{{"ticket1", "T1"},
                                               {"ticket1Data", "mensa"},
                                               {"ticket2", "T2"},
                                               {"ticket2Data", "library"}}));
    EXPECT_EQ(b.sent(),
              (Commands{"00A40000023F00", "00A40100024000", "00A40200024040", "00B0000040"}));
    b.device.log().clear();
    // The extra key must not reach the card; the bytes compared below hold four elements.
    const ACryptoCard::StringMap written{{"ticket1", "A"},
                                         {"ticket1Data", "bb"},
                                         {"ticket2", "C"},
                                         {"ticket2Data", "dd"},
                                         {"ignored", "x"}};
    ASSERT_EQ(b.profile.updateOtherData(written), 1);
    const Commands sent = b.sent();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0], "00A40000023F00");
    expectSession(sent, 1, "10", 3);
    EXPECT_EQ(sent[4], "00A40100024000");
    EXPECT_EQ(sent[5], "00A40200024040");
    // The record, its end byte and the card's checksum: the card checked it (else 6988).
    EXPECT_EQ(sent[6].substr(0, 40), "04D6000012"
                                     "0101410202626203014304026464"
                                     "00");
    EXPECT_EQ(b.device.log().answers()[6], "9000");
    // The old values alone took 16 bytes, more than the 15 written now, so old data remains behind
    // the new record. The end byte keeps a reader from running into it.
    EXPECT_EQ(b.body("3F00/4000/4040").substr(0, 30), "0101410202626203014304026464"
                                                      "00");
    ACryptoCard::StringMap back;
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.profile.readOtherData(back), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ticket2Data : dd"), std::string::npos) << printed;
    EXPECT_EQ(
        back,
        (ACryptoCard::StringMap{
            {"ticket1", "A"}, {"ticket1Data", "bb"}, {"ticket2", "C"}, {"ticket2Data", "dd"}}));
}

// Checks the size limit on both sides and the difference between a map without tickets and an
// incomplete one.
TEST(Gpk16000Tickets, LimitsAndMissingKeys) {
    const std::string where = kSrc + "updateEFTicket(map<string,string> ticketMap)";
    Bench16 b;
    b.open();
    // Eight header bytes and three one-byte values: a first ticket of 53 bytes fills the 64.
    auto tickets = [](int bytes) {
        return ACryptoCard::StringMap{{"ticket1", std::string(bytes, 'a')},
                                      {"ticket1Data", "b"},
                                      {"ticket2", "c"},
                                      {"ticket2Data", "d"}};
    };
    ASSERT_EQ(b.profile.updateEFTicket(tickets(53)), 1);
    // 64 bytes are 128 hex digits, so digit 120 starts the last four bytes: the value c (63) and
    // the element 04 01 64. With 53 + 3 + 8 = 64 bytes there is no room for an end byte, and none
    // is needed.
    EXPECT_EQ(b.body("3F00/4000/4040").substr(120), "63040164") << "no end byte";
    b.device.log().clear();
    // One byte more makes 65. The message counts hex digits, hence 130 against an allowed 128. The
    // refusal comes before the session is opened.
    EXPECT_EQ(b.profile.updateEFTicket(tickets(54)), 0);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(b.errors().back(), (Entry{where, 12, "Data too long for EF4040.",
                                        "Accepted: 64,tlvString.size() (max=efSize*2):130"}));
    // A map with no ticket key is nothing to do and counts as success, without a command. As soon
    // as some of the four keys are there, all four are required.
    EXPECT_EQ(b.profile.updateOtherData({{"other", "x"}}), 1);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(b.profile.updateOtherData({{"ticket1", "x"}, {"ticket1Data", "y"}, {"ticket2", "z"}}),
              0);
    const auto errors = b.errors();
    // The inner method logs the cause first and the caller adds its own entry after it, so the
    // cause is the last but one.
    EXPECT_EQ(errors[errors.size() - 2],
              (Entry{where, 4, "Param Error: key ticket2Data missing in ticketMap", ""}));
    EXPECT_EQ(errors.back(), (Entry{kSrc + "updateOtherData(map<string,string> dataMap)", 10,
                                    "Call to method updateEFTicket failed", ""}));
}

// ---------------------------------------------------------------------------------------------
// Certificates and CA keys

TEST(Gpk16000Certificate, ReadersOfTheCurrentSlot) {
    OpenSsl openssl;
    Bench16 b;
    b.open();
    ACryptoCard::StringMap certMap;
    EXPECT_EQ(b.profile.readCertificate(certMap), 1);
    EXPECT_EQ(b.sent(), concat(concat(kToFlag, {"00A40200024012"}), reads(2112)));
    EXPECT_EQ(certMap["certSN"], kCertSN1);
    EXPECT_EQ(certMap["currentSignFile"], "4002");
    EXPECT_EQ(certMap["currentCAKeyFile"], "4014");
    EXPECT_EQ(certMap["caKeyVersion"], "1");
    EXPECT_EQ(certMap["certType"], "PXCertV1");
    EXPECT_EQ(certMap.count("currentSignObject"), 0u);
    ACryptoCard::StringMap certString;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TCertDefaults().certStringToMap(certMap["certString"], certString), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(certString["certSerialNr"], "STUD1-" + kSerial);
    // The certificate string must name the modulus of the key in 4002; this ties the certificate
    // to the signing key of its slot.
    EXPECT_EQ(certString["pkMod"], openssl.modulusOfDer(keyDer(*b.card, "4002")));

    b.device.log().clear();
    std::string cert, certVersion;
    EXPECT_EQ(b.profile.readCert(cert, certVersion), 1);
    // readCert reads the first 586 bytes instead of the whole file. That is faster, but it finds
    // just those elements that end inside the window.
    EXPECT_EQ(b.sent(), concat(concat(kToFlag, {"00A40200024012"}), reads(586)));
    EXPECT_EQ(cert, certMap["cert"]);
    // readCert returns the version as hex, whereas readCertificate gives the same element as text
    // under certType.
    EXPECT_EQ(certVersion, binToHex("PXCertV1"));

    b.device.log().clear();
    std::string text, sn;
    EXPECT_EQ(b.profile.readCertString(text), 1);
    EXPECT_EQ(text, certMap["certString"]);
    EXPECT_EQ(b.profile.readCertSerialNo(sn), 1);
    EXPECT_EQ(sn, kCertSN1);
    b.device.log().clear();
    // With an explicit file the flag is neither selected nor read, so the other slot's certificate
    // can be asked for. 35 bytes (23 hex) are enough because the serial number is the first
    // element.
    EXPECT_EQ(b.profile.getCertSN(sn, "4013"), 1);
    EXPECT_EQ(sn, kCertSN2);
    EXPECT_EQ(b.sent(),
              (Commands{"00A40000023F00", "00A40100024000", "00A40200024013", "00B0000023"}));

    // What the card-information page checks: the CA's signature of the certificate string.
    std::string caMod, caExp;
    EXPECT_EQ(b.profile.readCAKey(caMod, caExp), 1);
    EXPECT_TRUE(
        openssl.verifiesWithPublicKey(caMod, caExp, certMap["certString"], certMap["cert"]));
    EXPECT_EQ(b.profile.performVerify(certMap["certString"], certMap["cert"], caMod, caExp, 0), 1);
    EXPECT_TRUE(b.errors().empty());
}

TEST(Gpk16000Certificate, ReadCertWindowAndMalformedRecords) {
    Bench16 b;
    b.open();
    // A certificate that ends behind byte 586: readCert succeeds without it.
    ACryptoCard::StringMap certMap;
    // Done for its side effect: it leaves directory 4000 selected. updateEFCert selects its file
    // relative to the current directory and would not find 4012 from elsewhere.
    ASSERT_EQ(b.profile.readEFCert(certMap), 1);
    // Tags 07, 02 and 03 take hex, the others take text: T is stored as 54. The three elements
    // before tag 02 take 12 bytes and its header 3, so the certificate runs from byte 15 to 615,
    // past the window of 586.
    ASSERT_EQ(b.profile.updateEFCert("4012", {{"07", "01"},
                                              {"04", "T"},
                                              {"05", "1"},
                                              {"02", gpktest::countingHex(600)},
                                              {"03", "AA"},
                                              {"01", "4002"},
                                              {"06", "4014"}}),
              1);
    std::string cert = "x", version = "y";
    // Success with an empty certificate: a caller of readCert has to check the string as well as
    // the result.
    EXPECT_EQ(b.profile.readCert(cert, version), 1);
    EXPECT_EQ(cert, "");
    EXPECT_EQ(version, "54");
    // A value that ends in a zero byte survives: the record ends at its 00 tag.
    ASSERT_EQ(b.profile.updateEFCert("4012", {{"07", "0100"},
                                              {"04", "T"},
                                              {"05", "1"},
                                              {"02", "AB00"},
                                              {"03", "CD00"},
                                              {"01", "4002"},
                                              {"06", "4014"}}),
              1);
    certMap.clear();
    ASSERT_EQ(b.profile.readEFCert(certMap), 1);
    EXPECT_EQ(certMap["07"] + "|" + certMap["02"] + "|" + certMap["03"], "0100|AB00|CD00");
    // Without tag 05 the whole-record readers fail, the window readers do not.
    ASSERT_EQ(b.profile.updateEFCert("4012", {{"07", "01"},
                                              {"04", "T"},
                                              {"05", "1"},
                                              {"02", "AB"},
                                              {"03", "CD"},
                                              {"01", "4002"},
                                              {"06", "4014"}}),
              1);
    std::string body = b.body("3F00/4000/4012");
    // Tag 05 becomes 08 and nothing moves, so the other elements still parse. The body is changed
    // directly in the simulated file. If the element were not found, replace would throw.
    body.replace(body.find("05000131"), 8, "08000131");
    b.card->file("3F00/4000/4012")->body() = simhex::toBytes(body);
    std::string text = "x", sn;
    EXPECT_EQ(b.profile.readCertString(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(b.errors().back(), (Entry{kSrc + "readCertString(string& certstring)", 0,
                                        "Call to method readEFCert failed", ""}));
    EXPECT_EQ(b.profile.readCertSerialNo(sn), 1);
    EXPECT_EQ(b.profile.readCert(cert, version), 1);
}

// On success the nine values are added to the caller's map; on failure the map is emptied,
// including what the caller had put in. One read of 120 bytes (78 hex) covers them.
TEST(Gpk16000TokenInfo, NineTags) {
    Bench16 b;
    b.open();
    ACryptoCard::StringMap token{{"cert", "stays"}};
    EXPECT_EQ(b.profile.readTokenInfo(token), 1);
    EXPECT_EQ(b.sent(), (Commands{"00A40000023F00", "00A40200023F02", "00B0000078"}));
    EXPECT_EQ(token, (ACryptoCard::StringMap{{"cert", "stays"},
                                             {"token", "SMARTCARD"},
                                             {"tokenID", "GPK16000V3"},
                                             {"issuerID", "DE1080D6"},
                                             {"subjectID", "STUDENT"},
                                             {"layoutType", "10010105"},
                                             {"layoutVersion", "1"},
                                             {"codeVersion", "4"},
                                             {"dataVersion", "1"},
                                             {"generalVersion", "1"}}));
    // The first byte of the file is tag 01. With another number there the data still has its form,
    // but a required tag is missing, and that fails the whole read.
    b.card->file("3F00/3F02")->body()[0] = '\x0A'; // tag 01 gone
    EXPECT_EQ(b.profile.readTokenInfo(token), 0);
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc + "readTokenInfo(map<string,string> &tokenMap)", 40,
                     "Call to method tlvStructToMap failed for data stored in EF 3F02", ""}));
}

// ---------------------------------------------------------------------------------------------
// Key generation, writers, flag

TEST(Gpk16000Writing, NewKeyCertificateAndCAKeyInTheOtherSlotThenTheSwitch) {
    OpenSsl openssl;
    Bench16 b;
    b.open();
    ASSERT_EQ(b.profile.verifyPIN("1234", ""), 1);
    b.device.log().clear();
    ACryptoCard::StringMap keyMap{{"old", "gone"}};
    ASSERT_EQ(b.profile.generateKeyPair(keyMap), 1);
    // The flag is read first because the new key must go into the slot that is not in use.
    EXPECT_EQ(b.sent(), concat(kToFlag, {"80D2831182"}));
    // The old entry is gone: generateKeyPair clears the map and leaves the modulus and the
    // exponent.
    EXPECT_EQ(keyMap.size(), 2u);
    EXPECT_EQ(keyMap["publicExponent"], "010001");
    // Generating does not move the flag, so readers still use the old key, for which a certificate
    // exists.
    EXPECT_EQ(b.body("3F00/4000/4001"), "0001");

    // The issuer's certificate for the new key, signed by a new CA key.
    const std::string caDer = gpktest::signingKeyDer();
    const std::string caMod = gpktest::signingModulus();
    std::string certString;
    testing::internal::CaptureStdout();
    ASSERT_EQ(TCertDefaults().getCertString("NEW", "4711", "Muster", "Erika", keyMap["modulus"],
                                            "010001", "20270101", "20301231", certString),
              1);
    testing::internal::GetCapturedStdout();
    // openssl needs raw bytes in files, so the hex texts are written out first. The certificate
    // stored under tag 02 is the plain SHA-1 signature over the certificate string.
    openssl.writeHex("ca.der", caDer);
    openssl.writeHex("cs.bin", certString);
    OpenSsl::run("openssl dgst -sha1 -keyform DER -sign " + openssl.path("ca.der") + " -out " +
                 openssl.path("cert.bin") + " " + openssl.path("cs.bin"));
    const std::string cert = openssl.readHex("cert.bin");
    // Tags 01 and 06 name the key file and the CA key file of slot 2, and the version 9 is the one
    // given to the CA key below.
    ACryptoCard::StringMap record{{"07", "3132"}, {"04", "PXCertV1"}, {"05", "9"},
                                  {"02", cert},   {"03", certString}, {"01", "4003"},
                                  {"06", "4015"}};
    b.device.log().clear();
    ASSERT_EQ(b.profile.updateEFCert("4013", record), 1);
    // No SELECT of 3F00 or 4000 comes before it: the call relies on generateKeyPair having left
    // directory 4000 selected.
    EXPECT_EQ(b.sent()[0], "00A40200024013");
    ASSERT_EQ(b.profile.updateCAKey("4015", {{"01", "9"}, {"02", caMod}, {"03", "010001"}}), 1);
    // Comes last on purpose of order: readers switch with this write, so certificate and CA key
    // must already be in place. The signing file 4003 is translated to the flag 0002.
    ASSERT_EQ(b.profile.updateEFCertTransactionFlag("4003"), 1);
    EXPECT_EQ(b.body("3F00/4000/4001"), "0002");

    // Every reader follows the flag to slot 2.
    ACryptoCard::StringMap certMap;
    ASSERT_EQ(b.profile.readCertificate(certMap), 1);
    EXPECT_EQ(certMap["certSN"], "3132");
    EXPECT_EQ(certMap["caKeyVersion"], "9");
    std::string mod, exp, version;
    ASSERT_EQ(b.profile.readCAKey(mod, exp, version), 1);
    EXPECT_EQ(version + "|" + exp, "9|010001");
    EXPECT_EQ(b.profile.performVerify(certMap["certString"], certMap["cert"], mod, exp, 0), 1);
    ASSERT_EQ(b.profile.readPublicKey(mod, exp), 1);
    // The modulus read back from the card is the one generateKeyPair returned, so the certificate
    // was issued for the key that signs below.
    EXPECT_EQ(mod, keyMap["modulus"]);
    const std::string message = binToHex("signed with the new key");
    std::string signature;
    ASSERT_EQ(b.profile.performSign(openssl.sha1(message), signature, 0), 1);
    EXPECT_TRUE(openssl.verifiesWithPublicKey(mod, exp, message, signature));
}

// Tests both writers exactly at and one byte above the file size. The two differ in order:
// updateEFCert judges the size before the SELECT, updateCAKey after it.
TEST(Gpk16000Writing, SizesEndMarkerAndOrder) {
    Bench16 b;
    b.open();
    ACryptoCard::StringMap certMap;
    // Needed to make directory 4000 current, since the writers select their files relative to it.
    ASSERT_EQ(b.profile.readEFCert(certMap), 1);
    auto record = [](int certBytes) {
        return ACryptoCard::StringMap{
            {"07", "01"}, {"04", "T"},    {"05", "1"},   {"02", gpktest::countingHex(certBytes)},
            {"03", "AA"}, {"01", "4002"}, {"06", "4014"}};
    };
    // 4 + 4 + 4 + 3 + 4 + 7 + 7 = 33 bytes around the certificate.
    b.device.log().clear();
    EXPECT_EQ(b.profile.updateEFCert("4012", record(2113 - 33)), 0);
    EXPECT_TRUE(b.sent().empty()) << "the size is checked before the SELECT";
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc, 60, "Given Data is to long for EFCert. Max. 2112 bytes.",
                     "Size(given data):2113"}));
    // Exactly 2112 bytes fill the file, so there is no end byte and the reader has to stop at the
    // end of the data.
    ASSERT_EQ(b.profile.updateEFCert("4012", record(2112 - 33)), 1);
    certMap.clear();
    ASSERT_EQ(b.profile.readEFCert(certMap), 1);
    EXPECT_EQ(certMap["02"], gpktest::countingHex(2112 - 33));
    // Elements in the order 07, 04, 05, 02, 03, 01, 06.
    EXPECT_EQ(b.body("3F00/4000/4012").substr(0, 30), "07000101"
                                                      "04000154"
                                                      "05000131"
                                                      "02081F");
    // The CA-key file is selected before the size is judged; 782 + 11 bytes are one too many.
    ACryptoCard::StringMap caKey{{"01", "1"}, {"02", gpktest::countingHex(782)}, {"03", "03"}};
    b.device.log().clear();
    EXPECT_EQ(b.profile.updateCAKey("4015", caKey), 0);
    // The SELECT has gone out, but no write follows, so the stored CA key stays as it was.
    EXPECT_EQ(b.sent(), (Commands{"00A40200024015"}));
    EXPECT_EQ(b.errors().back(), (Entry{kSrc + "updateCAKey(map<string,string> caKeyMap)", 60,
                                        "Given Data is to long for EFCAKey. Max. 792 bytes.",
                                        "Size(given data):793"}));
    caKey["02"] = gpktest::countingHex(781);
    EXPECT_EQ(b.profile.updateCAKey("4015", caKey), 1);
    b.device.log().clear();
    // The file is checked before the content: the map lacks two elements, yet the entry names the
    // file. A certificate file can therefore not be overwritten with a CA key by a wrong argument.
    EXPECT_EQ(b.profile.updateCAKey("4012", {{"01", "1"}}), 0);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(b.errors().back(), (Entry{kSrc + "updateCAKey(map<string,string> caKeyMap)", 10,
                                        "Param Error: fid must be 4014 or 4015", "fid: 4012"}));
}

// performVerify must refuse a value built by forgeTail for this hash and modulus. The modulus is
// the real one of the card's CA key, while the exponent 03 is passed in place of the one read.
TEST(Gpk16000Signing, ForgedTailIsRefused) {
    Bench16 b;
    b.open();
    std::string caMod, caExp;
    ASSERT_EQ(b.profile.readCAKey(caMod, caExp), 1);
    const std::string hash = "00112233445566778899AABBCCDDEEFF00112233";
    EXPECT_EQ(b.profile.performVerify(hash, forgeTail(hash, caMod), caMod, "03", 1), 0);
    // A refused signature is a normal result: it is reported by the 0 alone and adds no error
    // entry.
    EXPECT_TRUE(b.errors().empty());
}

} // namespace
