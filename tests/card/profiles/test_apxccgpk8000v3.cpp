// The GPK8000 card profile against the fixture cards in the simulated reader: the commands of
// each operation from the simulator's log, the error entries, and every signature and key
// checked with the openssl command.
#include "gpkprofiletest.h"
#include "pxtoolbox.h"
#include "tcertdefaults.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

using cardtest::Entry;
using gpktest::OpenSsl;
using namespace gpkprofiletest;

namespace {

using Commands = std::vector<std::string>;

// The class name with its colon opens the location text of the expected error entries. Some
// entries carry it bare, with no method name behind it, as in the updateEFCert and generateKeyPair
// checks below.
const std::string kSrc = "apxccgpk8000v3:";
// Location of the entry written when EF 4001 holds no valid flag. The reader adds its own entry
// after this one, so tests find it further down in the list and not at the end.
const std::string kFlagWhere =
    kSrc + "evaluateCertTransactionFlag(string &certFile, string &signFile)";
// Location expected for failures of the four-argument verifyPIN. The error number tells the stage
// that failed: 1 serial number, 4 PIN format, 10 meta key missing, 30 key derivation, 35 secure
// messaging, 5 the VERIFY itself.
const std::string kVerify5 =
    kSrc + "verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
// Content of EF 0101 on the GPK8000 fixture card. It is also the data from which the card's own
// key in EF 3F11 is derived, so a changed serial number needs a changed key in the card text.
const std::string kSerialA = "0102030405060708";
// Certificate serial number in EF 4012, the certificate file that goes with flag 0001.
const std::string kCertSN1 = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
// Certificate serial number in EF 4013, the file that goes with flag 0002. It differs from the
// first one so that a test can tell which file was read.
const std::string kCertSN2 = "F9E8D7C6B5A4938271605F4E3D2C1B0A";

// SELECT 3F00, 0100 and 0101, then READ BINARY of 8 bytes from offset 0, the length of the serial
// number.
const Commands kOpen = {"00A40000023F00", "00A40100020100", "00A40200020101", "00B0000008"};
// The path to the two-byte flag in EF 4001. Operations that depend on the current set start with
// these four commands; what they do next has index 4 in the log and is appended with concat().
const Commands kToFlag = {"00A40000023F00", "00A40100024000", "00A40200024001", "00B0000002"};

// The first list is taken by value, so the shared constants kOpen and kToFlag stay as they are.
Commands concat(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The READ BINARY pieces of `bytes` bytes in 4-byte units.
Commands reads(int bytes) {
    // For 2064 bytes this gives nine commands: eight of 252 bytes cover 2016, and the last is
    // 00B001F830, offset 2016 / 4 = 504 = 01F8 and length 48 = 30.
    Commands out;
    // The offset field counts units of 4 bytes, so a piece must be a multiple of 4 for the next
    // one to start on a unit. 252 is the largest such number that fits the one-byte length field
    // without being zero.
    for (int start = 0; start < bytes; start += 252)
        out.push_back("00B0" + intToHexPadded(start / 4, 2) +
                      intToHexPadded(std::min(252, bytes - start), 1));
    return out;
}

// No entry of the list carries any of the secrets.
void expectNoSecret(TPXError& list, const std::vector<std::string>& secrets) {
    // The search is a plain case-sensitive substring match. An empty string is found at position 0
    // of any text, so a caller must not pass one as a secret.
    for (const Entry& e : cardtest::entries(list))
        for (const std::string& s : secrets)
            for (const std::string& field : {e.location, e.message, e.desc})
                EXPECT_EQ(field.find(s), std::string::npos) << e;
}

// ---------------------------------------------------------------------------------------------
// Fixture cards

// The derived values in the card texts, derived again by the openssl command.
TEST(Gpk8000Fixture, DerivedValuesComeOutOfTheOracle) {
    OpenSsl openssl;
    // The PIN is given as text here; the card stores it as a block of 8 bytes.
    struct Row {
        const char* file;
        std::string serial;
        std::string pin;
    } rows[] = {{"gpk8000-profile.card", kSerialA, "12345"},
                {"gpk16000v1-profile.card", "1020304050607080", "87654321"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        auto card = fixtureCard(row.file);
        EXPECT_EQ(simhex::toHex(card->file("3F00/0100/0101")->body()), row.serial);
        // The key on the card is the result of deriving the meta key with that card's serial
        // number. If the two drift apart in a card text, the secure messaging in the PIN tests
        // fails, and this test shows the cause.
        EXPECT_EQ(simhex::toHex(card->file("3F00/3F11")->keys().at(0)),
                  openssl.derive(kMeta3F11, row.serial));
        // Five characters are padded with their own first three.
        std::string block = binToHex(row.pin);
        // Ten hex digits are five characters, and six more digits are the three bytes of padding:
        // "12345" becomes 3132333435 and then 3132333435313233. An eight-character PIN has 16
        // digits already and stays unchanged.
        if (block.size() == 10)
            block += block.substr(0, 6);
        EXPECT_EQ(simhex::toHex(card->code(0)->value()), block);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction, open, serial number

TEST(Gpk8000Profile, ConstructionSendsNothingAndDeletesThroughTheInterface) {
    // Without a card device there is nothing to work on, and the constructor reports that by
    // throwing, not by an error entry.
    EXPECT_THROW(TestGpk8000(nullptr, 0), TPXConstructorException);
    auto card = fixtureCard("gpk8000-profile.card");
    SimDevice device;
    device.insertCard(*card);
    // Held through the interface pointer on purpose: the delete at the end is defined behaviour in
    // C++ only when the interface has a virtual destructor.
    ACryptoCard* profile = new TestGpk8000(&device, 0);
    int length = 0;
    // The return value is the status and the length comes back through the reference, so both are
    // checked.
    EXPECT_EQ(profile->getPINLength(length), 1);
    EXPECT_EQ(length, 5);
    std::string type;
    EXPECT_EQ(profile->readCertType(type), 1);
    EXPECT_EQ(type, "PXCertV1");
    EXPECT_EQ(profile->getProfileName(), "testgpk8000");
    // Checked after the getters and not directly after construction, so it covers them too: PIN
    // length, certificate type and profile name are answered without a command to the card.
    EXPECT_EQ(device.log().size(), 0u);
    delete profile;
}

// The third row puts a refused ATR on the GPK8000 card, so the files are the right ones and the
// ATR alone decides the result.
TEST(Gpk8000Profile, OpenAcceptsTheTwoAtrsAndRefusesTheThird) {
    struct Row {
        const char* name;
        const char* file;
        std::string atr;
        int result;
        std::string chip;
        std::string serial;
    } rows[] = {
        {"GPK8000", "gpk8000-profile.card", "", 1, "GPK8000", kSerialA},
        {"first GPK16000", "gpk16000v1-profile.card", "", 1, "GPK16000V1", "1020304050607080"},
        {"later GPK16000", "gpk8000-profile.card", kAtrRefused, 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b(row.file, row.atr);
        EXPECT_EQ(b.profile.open(), row.result);
        // A refused card gets the same four commands as an accepted one; the verdict on the ATR
        // does not shorten the sequence.
        EXPECT_EQ(b.sent(), kOpen);
        EXPECT_EQ(b.profile.chip(), row.chip);
        EXPECT_EQ(b.profile.cachedSerial(), row.serial);
        // Cleared so that the checks below see just the commands of getCardSN().
        b.device.log().clear();
        std::string serial;
        EXPECT_EQ(b.profile.getCardSN(serial), 1);
        if (row.result == 1) {
            EXPECT_EQ(serial, row.serial);
            EXPECT_TRUE(b.sent().empty()) << "the serial number comes from the cache";
            EXPECT_TRUE(b.errors().empty());
        } else {
            // The ATR is kept after the refusal and is repeated in the description of the error
            // entry.
            EXPECT_EQ(b.profile.atr(), kAtrRefused);
            EXPECT_EQ(b.errors().back(),
                      (Entry{kSrc + "open()", 30,
                             "ATR indicates that card is no Gemplus GPK8000 or GPK16000V1",
                             "ATR: " + kAtrRefused}));
            // Not cached: the card is read again, and the session stayed open.
            EXPECT_EQ(serial, kSerialA);
            // With an empty cache getCardSN() walks the whole path again, from the SELECT of 3F00
            // to the READ BINARY.
            EXPECT_EQ(b.sent(), kOpen);
        }
    }
}

// Both rows fail at the fourth command of kOpen, the READ BINARY. One gets an error status, the
// other gets status 9000 with too few bytes, which must count as a failure as well.
TEST(Gpk8000Profile, OpenFailuresLeaveNoSerialNumber) {
    struct Row {
        const char* name;
        int failAt; // command number that the card answers with 6A82, 0 for a short serial
        Entry last;
    } rows[] = {
        {"serial number not readable",
         4,
         {kSrc + "open()", 2, "Call of method readCardSN failed", ""}},
        {"serial number too short",
         0,
         {kSrc + "open()", 2, "Call of method readCardSN failed", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        // Command 4 is the READ BINARY of the serial number, so the three SELECTs before it still
        // succeed. In the other branch the card answers with the two bytes 0102 and status 9000 in
        // place of eight bytes.
        if (row.failAt > 0)
            b.device.faults().answerStatusWord(row.failAt, 0x6A82);
        else
            b.device.faults().answerBytes(4, "01029000");
        EXPECT_EQ(b.profile.open(), 0);
        // A partial serial number must not stay behind: the PIN methods take the cached value as
        // derivation data, and two bytes of it would give a wrong key.
        EXPECT_EQ(b.profile.cachedSerial(), "");
        EXPECT_EQ(b.profile.chip(), "");
        EXPECT_EQ(b.errors().back(), row.last);
    }
}

TEST(Gpk8000Profile, CloseForgetsTheSerialNumberAndReadIDIsNotOffered) {
    Bench b;
    b.open();
    EXPECT_EQ(b.profile.close(), 1);
    EXPECT_EQ(b.profile.cachedSerial(), "");
    // Filled beforehand, so that the empty strings below prove that the call clears its outputs
    // even though it fails.
    std::string id = "x", name = "y", vName = "z";
    EXPECT_EQ(b.profile.readID(id, name, vName), 0);
    EXPECT_EQ(id + name + vName, "");
    ACryptoCard::StringMap idMap{{"id", "1"}};
    EXPECT_EQ(b.profile.readID(idMap), 0);
    // The map form clears its output in the same way.
    EXPECT_TRUE(idMap.empty());
    const Entry readID{kSrc + "readID(string &id, string &name, string &vName)", 0,
                       "Method readID not available for this card. Try and look in certString "
                       "for id,name,vName.",
                       ""};
    // The whole list is compared, not just its end: open() and close() leave no entry, and both
    // forms of readID report under the location of the three-string form.
    EXPECT_EQ(b.errors(), (std::vector<Entry>{readID, readID}));
}

TEST(Gpk8000Profile, IssuerReferenceIsTheFirstTwelveBytesOfEF0102) {
    Bench b;
    b.open();
    std::string reference;
    EXPECT_EQ(b.profile.readEFIssuer(reference), 1);
    // The first eight bytes are the characters DE1080D6 and the last four are 10010003. The token
    // information test expects the same two values as issuerID and layoutType.
    EXPECT_EQ(reference, "444531303830443610010003");
    EXPECT_EQ(b.sent(),
              (Commands{"00A40000023F00", "00A40100020100", "00A40200020102", "00B000000C"}));
}

// ---------------------------------------------------------------------------------------------
// PIN

// SELECT 3F00 twice, SELECT FILE KEY with the terminal random, its answer, enciphered VERIFY.
void expectVerifyCommands(const Commands& sent, const std::string& notThisRandom = "") {
    // The assertion protects the indexes below. In a helper like this it returns from the helper
    // and not from the calling test.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "00A40000023F00");
    EXPECT_EQ(sent[1], "00A40000023F00");
    // Just the header is fixed: the last byte, 08, announces the eight bytes of terminal random
    // that follow from position 10 on.
    EXPECT_EQ(sent[2].substr(0, 10), "8028001108");
    // The fixed default random would make the session repeatable, so its use counts as a failure
    // here.
    EXPECT_NE(sent[2].substr(10), TGPK2000::defaultTerminalRandom);
    if (!notThisRandom.empty()) {
        EXPECT_NE(sent[2].substr(10), notThisRandom);
    }
    EXPECT_EQ(sent[3], "00C000000C");
    // Only the header can be compared. The eight bytes after it are the enciphered PIN block,
    // which changes with the random of the session.
    EXPECT_EQ(sent[4].substr(0, 10), "0420000008");
}

TEST(Gpk8000Pin, RightPinWithFiveAndEightCharactersEachWithAFreshRandom) {
    struct Row {
        const char* file;
        std::string pin;
    } rows[] = {{"gpk8000-profile.card", "12345"}, {"gpk16000v1-profile.card", "87654321"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        Bench b(row.file);
        b.open();
        // Started at 7, so that the zeros below prove that a successful call writes both outputs.
        int known = 7, tries = 7;
        EXPECT_EQ(b.profile.verifyPIN(known, tries, row.pin, ""), 1);
        EXPECT_EQ(known, 0);
        EXPECT_EQ(tries, 0);
        expectVerifyCommands(b.sent());
        // Kept so that the next call can be checked for a different random; two equal ones would
        // mean that it is not drawn anew.
        const std::string first = b.sent()[2].substr(10);
        b.device.log().clear();
        // The two-argument form draws its own random, whatever it is given.
        EXPECT_EQ(b.profile.verifyPIN(row.pin, TGPK2000::defaultTerminalRandom), 1);
        expectVerifyCommands(b.sent(), first);
        b.device.log().clear();
        // The four-argument form takes the caller's.
        EXPECT_EQ(b.profile.verifyPIN(known, tries, row.pin, "0011223344556677"), 1);
        // The caller's eight bytes appear unchanged behind the header. An empty string in the same
        // place, as in the first call, makes the profile draw its own random.
        EXPECT_EQ(b.sent()[2], "80280011080011223344556677");
        EXPECT_TRUE(b.errors().empty());
    }
}

TEST(Gpk8000Pin, WrongPinCountsDownThenBlocks) {
    Bench b;
    b.open();
    int known = 0, tries = 0;
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "54321", ""), 0);
    // The first wrong PIN is answered with 63C2, whose last digit is the number of tries left. The
    // profile hands it on as known = 1 and tries = 2.
    EXPECT_EQ(known, 1);
    EXPECT_EQ(tries, 2);
    expectVerifyCommands(b.sent());
    EXPECT_EQ(b.device.log().answers().back(), "63C2");
    EXPECT_EQ(b.errors().back(), (Entry{kVerify5, 5, "VerifyCode() failed", ""}));
    // Two more wrong tries use up the counter, which started at 3.
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "54321", ""), 0);
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "54321", ""), 0);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(tries, 0);
    // Blocked: the right PIN no longer helps.
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "12345", ""), 0);
    // Status 6983 carries no counter, yet the outputs still say known with 0 tries, so the caller
    // can tell a blocked PIN from a failure before the card was asked.
    EXPECT_EQ(known, 1);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(b.device.log().answers().back(), "6983");
    // The secrets are searched for as text and as hex, since the PIN exists in both forms on its
    // way to the card. The meta key and the key derived from it for this card must not show up
    // either.
    expectNoSecret(b.profile, {"12345", "54321", "3132333435", "3534333231", kMeta3F11,
                               OpenSsl().derive(kMeta3F11, kSerialA)});
}

// The rows follow the order of the checks: serial number, PIN format, presence of the meta key,
// derivation, secure messaging. The PIN format is judged before the first command, a missing meta
// key after one SELECT of 3F00.
TEST(Gpk8000Pin, FailuresBeforeTheCardIsAsked) {
    struct Row {
        const char* name;
        bool open;
        std::string meta;
        std::string pin;
        Commands sent;
        Entry last;
    } rows[] = {
        {"not opened",
         false,
         kMeta3F11,
         "12345",
         {},
         {kVerify5, 1, "No CardSerialNumber available", ""}},
        {"four characters",
         true,
         kMeta3F11,
         "1234",
         {},
         {kVerify5, 4, "Calculate UserPin failed", ""}},
        {"six characters",
         true,
         kMeta3F11,
         "123456",
         {},
         {kVerify5, 4, "Calculate UserPin failed", ""}},
        {"no meta key",
         true,
         "",
         "12345",
         {"00A40000023F00"},
         {kVerify5, 10, "Entry for SecMesKey nr 0 in EF 3F11 missing", ""}},
        {"meta key of 24 bytes",
         true,
         kMeta3F11 + "0011223344556677",
         "12345",
         {"00A40000023F00", "00A40000023F00"},
         {kVerify5, 30, "Call to method calculateCardDependentKey failed",
          "Failure for key nr 0 in EF:3F11"}},
        {"wrong meta key",
         true,
         "00112233445566778899AABBCCDDEEFF",
         "12345",
         {"00A40000023F00", "00A40000023F00"},
         {kVerify5, 35, "Call to method activateSecMesState failed",
          "Failure for key nr 0 in EF:3F11"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built by hand and not with Bench, because each row needs its own meta key and one row
        // must stay unopened.
        auto card = fixtureCard("gpk8000-profile.card");
        SimDevice device;
        device.insertCard(*card);
        TestGpk8000 profile(&device, 0, row.meta);
        // Without open() the serial number cache is empty, which is what the first row needs.
        if (row.open) {
            ASSERT_EQ(profile.open(), 1);
        }
        device.log().clear();
        int known = 0, tries = 0;
        EXPECT_EQ(profile.verifyPIN(known, tries, row.pin, ""), 0);
        // Both outputs stay 0: the card has given no counter, so the caller must not be told that
        // the number of tries is known.
        EXPECT_EQ(known + tries, 0);
        Commands sent = device.log().commands();
        // With a wrong key the exchange itself still runs, and its commands contain a fresh random
        // that cannot be predicted. The list is therefore cut to the expected length; a list that
        // is too short is left alone and fails the comparison.
        if (sent.size() > row.sent.size())
            sent.resize(row.sent.size()); // the key exchange of a wrong key
        EXPECT_EQ(sent, row.sent);
        EXPECT_EQ(cardtest::entries(profile).back(), row.last);
        // The "-" stands in for the empty meta key, because an empty string would be found in any
        // text.
        expectNoSecret(profile, {row.meta.empty() ? "-" : row.meta, "3132333435"});
        // The counter is read from the card object itself. A failure before VERIFY must not cost
        // the card holder a try.
        EXPECT_EQ(card->code(0)->triesLeft(), 3);
    }
}

TEST(Gpk8000Pin, ChangeThenVerifyTheNewPin) {
    Bench b;
    b.open();
    int known = 0, tries = 0;
    // The old PIN comes first, then the new one. Their lengths differ, five and eight characters,
    // so both block forms are used in one change.
    EXPECT_EQ(b.profile.changePIN(known, tries, "12345", "87654321", ""), 1);
    const Commands sent = b.sent();
    ASSERT_EQ(sent.size(), 5u);
    // The same five steps as for VERIFY, with a different last command. Its data has eight bytes
    // again and depends on the random, so only the header is compared.
    EXPECT_EQ(sent[4].substr(0, 10), "8424000008");
    // The old PIN must now fail, which costs one try; the new one on the next line is still
    // accepted.
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "12345", ""), 0);
    EXPECT_EQ(b.profile.verifyPIN(known, tries, "87654321", ""), 1);
    // The two-argument form back to five characters.
    EXPECT_EQ(b.profile.changePIN("87654321", "12345", ""), 1);
    EXPECT_EQ(b.profile.verifyPIN("12345", ""), 1);
}

TEST(Gpk8000Pin, ChangeFailures) {
    const std::string where =
        kSrc + "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,string newPin)";
    Bench b;
    b.open();
    // Started at 9, a value that the card's counter of 3 cannot produce, so an untouched output is
    // easy to recognise.
    int known = 9, tries = 9;
    // A bad new PIN is found before any card command; the outputs keep the caller's values.
    EXPECT_EQ(b.profile.changePIN(known, tries, "12345", "1234567", ""), 0);
    EXPECT_EQ(known, 9);
    // The new PIN is checked for length before anything is sent, so a typing error in it costs no
    // try for the old one.
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(b.errors().back(), (Entry{where, 4, "Calculate UserPin failed for newPin", ""}));
    // Both PINs have a valid length here, so the request reaches the card, and the wrong old PIN
    // takes the counter from 3 to 2.
    EXPECT_EQ(b.profile.changePIN(known, tries, "11111", "22222", ""), 0);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(b.errors().back(), (Entry{where, 5, "changeCode() failed", ""}));
    EXPECT_EQ(b.profile.changePIN("11111", "22222", ""), 0);
    // The short form adds its own entry behind the one from the long form. The last entry
    // therefore names the short form and number 1, not 5.
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc + "changePIN(string oldPin,string newPin,string random)", 1,
                     "Call to method changePIN(int &pinStateIsKnown,int &triesLeft,string "
                     "oldPin,string newPin, string random) failed",
                     ""}));
    expectNoSecret(b.profile, {"12345", "11111", "22222", "3131313131", "3232323232"});
}

TEST(Gpk8000Pin, DerivationsAgainstTheOracle) {
    OpenSsl openssl;
    // Left unopened: the calculations get the serial number as an argument and need no card.
    Bench b;
    std::string out;
    EXPECT_EQ(b.profile.calculateCardDependentKey(out, kMeta3F11, kSerialA), 1);
    EXPECT_EQ(out, openssl.derive(kMeta3F11, kSerialA));
    // The blanks between the bytes are accepted; without them the value gives the same result as
    // kMeta3F11 in the openssl call below.
    EXPECT_EQ(b.profile.calculateCardDependentCode(
                  out, "0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1 F0", kSerialA),
              1);
    EXPECT_EQ(out, openssl.des(kMeta3F11, kSerialA));
    // The PIN is given as the hex form of its characters. Five characters are padded with the
    // first three, eight are taken as they are without blanks, and four or six are refused.
    struct Row {
        std::string entered;
        int result;
        std::string block;
    } pins[] = {{"3132333435", 1, "3132333435313233"},
                {"31 32 33 34 35 36 37 38", 1, "3132333435363738"},
                {"31323334", 0, ""},
                {"313233343536", 0, ""}};
    for (const Row& row : pins) {
        SCOPED_TRACE(row.entered);
        EXPECT_EQ(b.profile.calculateUserPin(out, row.entered), row.result);
        // The same string is used for the four rows, so the empty result of the third row also
        // proves that the block of the second one was cleared.
        EXPECT_EQ(out, row.block);
    }
    const std::string codeWhere =
        kSrc + "calculateCardDependentCode(string &code,string data,string key)";
    // The accepted call above has 16 bytes as second argument and 8 as third. Eight bytes in
    // second place give error 0, and 16 bytes in third place, two lines below, give error 1.
    EXPECT_EQ(b.profile.calculateCardDependentCode(out, kSerialA, kSerialA), 0);
    EXPECT_EQ(b.errors().back(), (Entry{codeWhere, 0, "Param Error: key has wrong length", ""}));
    EXPECT_EQ(b.profile.calculateCardDependentCode(out, kMeta3F11, kMeta3F11), 0);
    EXPECT_EQ(b.errors().back(), (Entry{codeWhere, 1, "Param Error: data has wrong length", ""}));
    // Four bytes more than the accepted 16 make a meta key of 20 bytes, which is refused.
    EXPECT_EQ(b.profile.calculateCardDependentKey(out, kMeta3F11 + "00112233", kSerialA), 0);
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc + "calculateCardDependentKey(string &cardDependentKey,string "
                            "metaKey,string data)",
                     0, "Call to method calculateCardSystemKey failed", ""}));
    expectNoSecret(b.profile, {kMeta3F11});
}

// ---------------------------------------------------------------------------------------------
// Certificate file, serial number, token information

TEST(Gpk8000Certificate, SerialNumberFromTheFirst35Bytes) {
    Bench b;
    b.open();
    std::string sn;
    EXPECT_EQ(b.profile.readCertSerialNo(sn), 1);
    EXPECT_EQ(sn, kCertSN1);
    // The read length 23 is 35 bytes: three bytes for the tag and its length, and up to 32 bytes
    // of serial number. This works because tag 07 is the first in the record, so the 2064 bytes
    // need not be read.
    EXPECT_EQ(b.sent(), concat(kToFlag, {"00A40200024012", "00B0000023"}));
    b.device.log().clear();
    // A file named directly: the flag is not read.
    EXPECT_EQ(b.profile.getCertSN(sn, "4013"), 1);
    EXPECT_EQ(sn, kCertSN2);
    EXPECT_EQ(b.sent(),
              (Commands{"00A40000023F00", "00A40100024000", "00A40200024013", "00B0000023"}));
}

TEST(Gpk8000Certificate, ReadEFCertGivesTheSevenTags) {
    Bench b;
    b.open();
    ACryptoCard::StringMap certMap;
    EXPECT_EQ(b.profile.readEFCert(certMap), 1);
    // Tags 01 to 07, with the values of 01, 04, 05 and 06 handed over as text and the others as
    // hex.
    EXPECT_EQ(certMap.size(), 7u);
    EXPECT_EQ(certMap["07"], kCertSN1);
    EXPECT_EQ(certMap["01"], "4002");
    EXPECT_EQ(certMap["04"], "PXCertV1");
    EXPECT_EQ(certMap["05"], "1");
    EXPECT_EQ(certMap["06"], "4014");
    // The certificate string as the issuer's writer made it, for the card's own key.
    ACryptoCard::StringMap certString;
    // Output printed during the parsing is caught and dropped, to keep the test's own output
    // readable.
    testing::internal::CaptureStdout();
    EXPECT_EQ(TCertDefaults().certStringToMap(certMap["03"], certString), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(certString["certSerialNr"], "CERT1-" + kSerialA);
    // The modulus in the certificate string must be that of the private key in EF 4002. This ties
    // the certificate to the key with which the card signs.
    EXPECT_EQ(certString["pkMod"],
              OpenSsl().modulusOfDer(simhex::toHex(b.card->file("3F00/4000/4002")->keys().at(0))));
    // 256 hex digits are the 128 bytes of a signature made with a 1024-bit key.
    EXPECT_EQ(certMap["02"].size(), 256u);
}

TEST(Gpk8000Certificate, ReadCertificateAndItsCAKeyVerify) {
    OpenSsl openssl;
    Bench b;
    b.open();
    // One key that the method does not know and one that it sets: the first must survive, the
    // second must be overwritten.
    ACryptoCard::StringMap certMap{{"other", "stays"}, {"certSN", "replaced"}};
    EXPECT_EQ(b.profile.readCertificate(certMap), 1);
    EXPECT_EQ(b.sent(), concat(concat(kToFlag, {"00A40200024012"}), reads(2064)));
    // Four commands up to the flag, one SELECT of EF 4012 and nine reads for 2064 bytes.
    EXPECT_EQ(b.sent().size(), 14u);
    // Seven entries from the record plus the caller's own "other".
    EXPECT_EQ(certMap.size(), 8u);
    EXPECT_EQ(certMap["other"], "stays");
    EXPECT_EQ(certMap["certSN"], kCertSN1);
    EXPECT_EQ(certMap["currentSignFile"], "4002");
    EXPECT_EQ(certMap["currentCAKeyFile"], "4014");
    EXPECT_EQ(certMap.count("currentSignObject"), 0u);
    b.device.log().clear();
    std::string caMod, caExp, version;
    EXPECT_EQ(b.profile.readCAKey(caMod, caExp, version), 1);
    // The offsets count units of 4 bytes: 3F is byte 252, 7E is 504 and BD is 756. The last piece
    // has 24 = 36 bytes, which ends at 792, the size of the CA-key file. The flag is read first
    // because it decides between EF 4014 and EF 4015.
    EXPECT_EQ(b.sent(),
              (Commands{"00A40000023F00", "00A40100024000", "00A40200024001", "00B0000002",
                        "00A40200024014", "00B00000FC", "00B0003FFC", "00B0007EFC", "00B000BD24"}));
    EXPECT_EQ(version, "1");
    EXPECT_EQ(caExp, "010001");
    // What the card-information page checks: the certificate is the CA's signature of the
    // certificate string.
    EXPECT_TRUE(
        openssl.verifiesWithPublicKey(caMod, caExp, certMap["certString"], certMap["cert"]));
    // With 0 as last argument the certificate string itself is given and performVerify makes the
    // hash. It must come to the same verdict as openssl.
    EXPECT_EQ(b.profile.performVerify(certMap["certString"], certMap["cert"], caMod, caExp, 0), 1);
    std::string cert, type, certString;
    EXPECT_EQ(b.profile.readCert(cert, type), 1);
    EXPECT_EQ(cert, certMap["cert"]);
    EXPECT_EQ(type, "PXCertV1");
    // The method prints a progress text to standard output, which is compared to the letter below.
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.profile.readCertString(certString), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n lese CertString...");
    EXPECT_EQ(certString, certMap["certString"]);
    std::string mod2, exp2;
    EXPECT_EQ(b.profile.readCAKey(mod2, exp2), 1);
    // The form without a version must give the same key as the one that also returns it.
    EXPECT_EQ(mod2 + exp2, caMod + caExp);
}

TEST(Gpk8000Certificate, InvalidFlagFailsEveryReader) {
    Bench b;
    b.open();
    // The body is changed on the card itself, after open(). The valid values are 0001 and 0002;
    // with 0000 no set is current.
    b.card->file("3F00/4000/4001")->body() = simhex::toBytes("0000");
    const Entry flag{kFlagWhere, 30, "TransactionFlag invalid", "flag:0000"};
    ACryptoCard::StringMap certMap{{"caller", "x"}};
    EXPECT_EQ(b.profile.readCertificate(certMap), 0);
    // On failure the map is emptied completely, the caller's own entry included, unlike the
    // successful read above that keeps foreign entries.
    EXPECT_TRUE(certMap.empty());
    // The error list grows over the calls of this test, so just the last n entries are compared.
    auto tail = [&](std::size_t n) {
        const auto all = b.errors();
        return std::vector<Entry>(all.end() - static_cast<long>(n), all.end());
    };
    EXPECT_EQ(tail(3),
              (std::vector<Entry>{flag,
                                  {kSrc + "readEFCert(map<string,string> &certMap)", 15,
                                   "Call to method evaluateCertTransactionFlag failed", ""},
                                  {kSrc + "readCertificate(map<string,string> &certMap)", 0,
                                   "Call to method readEFCert failed", ""}}));
    std::string sn = "x";
    EXPECT_EQ(b.profile.readCertSerialNo(sn), 0);
    EXPECT_EQ(sn, "");
    const std::string snWhere = kSrc + "getCertSN(string &certSN, string efCertFID)";
    // getCertSN writes two entries under one location, 15 for the flag and then 0 for the call as
    // a whole. readCertSerialNo adds none of its own.
    EXPECT_EQ(tail(3), (std::vector<Entry>{
                           flag,
                           {snWhere, 15, "Call to method evaluateCertTransactionFlag failed", ""},
                           {snWhere, 0, "call to method readCertSN failed", ""}}));
    std::string mod = "x", exp = "y";
    EXPECT_EQ(b.profile.readCAKey(mod, exp), 0);
    EXPECT_EQ(mod + exp, "");
    EXPECT_EQ(tail(1), (std::vector<Entry>{
                           {kSrc + "readCAKey(string &caMod,string &caExp)", 10,
                            "Call to method readCAKey(caMod,caExp,keyVersion) failed", ""}}));
    std::string sign = "x";
    // No PIN was verified, yet the error is about the flag: the key file is determined before the
    // card is asked to sign.
    EXPECT_EQ(b.profile.performSign(gpktest::countingHex(20), sign, 0), 0);
    EXPECT_EQ(sign, "");
    EXPECT_EQ(tail(1),
              (std::vector<Entry>{{kSrc + "performSign(string data,string& sign,int dohash)", 15,
                                   "Call to method evaluateCertTransactionFlag failed", ""}}));
    EXPECT_EQ(b.profile.readPublicKey(mod, exp), 0);
    EXPECT_EQ(tail(1),
              (std::vector<Entry>{{kSrc + "readPublicKey(string& mod,string& exp)", 10,
                                   "Call of method evaluateCertTransactionFlag failed", ""}}));
}

TEST(Gpk8000Certificate, MalformedRecords) {
    struct Row {
        const char* name;
        std::string record; // EF 4012 from its start
        // The two results are kept apart because the methods read different amounts: readEFCert
        // needs the complete record, getCertSN just the first 35 bytes.
        int readEFCert;
        int certSN;
        std::string sn;
    } rows[] = {
        // Tag 07 must come first: read the window only.
        {"tag 07 pushed past byte 35",
         "010010" + gpktest::countingHex(16) + "070010" + gpktest::countingHex(16) + "00", 0, 0,
         ""},
        {"certificate serial number of 33 bytes", "070021" + gpktest::countingHex(33), 0, 0, ""},
        {"tag 05 missing",
         "0700020102"
         "010004"
         "34303032"
         "040001"
         "41"
         "020001"
         "42"
         "030001"
         "43"
         "060001"
         "44"
         "00",
         0, 1, "0102"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.open();
        // The record is filled with zeros to the full 2064 bytes, 4128 hex digits. A zero where a
        // tag is expected ends the record, so the filling is not taken for data.
        std::string body = row.record;
        body.resize(2 * 2064, '0');
        b.card->file("3F00/4000/4012")->body() = simhex::toBytes(body);
        ACryptoCard::StringMap certMap;
        EXPECT_EQ(b.profile.readEFCert(certMap), row.readEFCert);
        if (row.readEFCert == 0) {
            // A record that cannot be parsed completely gives no partial map, even when single
            // tags were readable.
            EXPECT_TRUE(certMap.empty());
            EXPECT_EQ(b.errors().back(),
                      (Entry{kSrc + "readEFCert(map<string,string> &certMap)", 30,
                             "Analysing Data in EF Cert failed", "fid: 4012"}));
        }
        std::string sn;
        // An empty file name makes getCertSN follow the flag, which leads to EF 4012 here. In the
        // third row it succeeds although readEFCert fails, because tag 07 lies in the window and
        // the missing tag 05 does not matter to it.
        EXPECT_EQ(b.profile.getCertSN(sn, ""), row.certSN);
        EXPECT_EQ(sn, row.sn);
        if (row.certSN == 0) {
            EXPECT_EQ(b.errors().back().errorNo, 35);
        }
    }
}

TEST(Gpk8000TokenInfo, EightTagsUnderTheirNames) {
    Bench b;
    b.open();
    // As in the certificate test, a foreign entry must stay and a known one must be replaced.
    ACryptoCard::StringMap token{{"caller", "stays"}, {"token", "replaced"}};
    EXPECT_EQ(b.profile.readTokenInfo(token), 1);
    // 70 is 112 bytes, the same length to which the shortened record is filled below. EF 3F02 lies
    // directly under 3F00, so one further SELECT is enough.
    EXPECT_EQ(b.sent(), (Commands{"00A40000023F00", "00A40200023F02", "00B0000070"}));
    EXPECT_EQ(token, (ACryptoCard::StringMap{{"caller", "stays"},
                                             {"token", "SMARTCARD"},
                                             {"tokenID", "GPK8000"},
                                             {"issuerID", "DE1080D6"},
                                             {"subjectID", "EMPLOYEE"},
                                             {"layoutType", "10010003"},
                                             {"layoutVersion", "1"},
                                             {"codeVersion", "3"},
                                             {"dataVersion", "1"}}));
    // Without tag 08 the record is refused and the map emptied.
    std::string body = b.body("3F00/3F02");
    // 08 01 31 is tag 08 with length 1 and the character "1", the data version. The record is cut
    // in front of it and closed with 00; lengths have one byte in this file, not two as in the
    // certificate file.
    body = body.substr(0, body.find("080131")) + "00";
    body.resize(224, '0');
    b.card->file("3F00/3F02")->body() = simhex::toBytes(body);
    EXPECT_EQ(b.profile.readTokenInfo(token), 0);
    // The previous call had filled this map. The failure removes those values and the caller's
    // entry as well.
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(b.errors().back(),
              (Entry{kSrc + "readTokenInfo(map<string,string> &tokenMap)", 30,
                     "Call to method tlvStructToMap failed for data stored in EF 3F02", ""}));
}

// ---------------------------------------------------------------------------------------------
// Signing and the public key

TEST(Gpk8000Signing, HostAndCardSideHashVerifyWithOpenssl) {
    OpenSsl openssl;
    const std::string message = binToHex("challenge of the portal");
    const std::string hash = openssl.sha1(message);
    struct Row {
        const char* name;
        std::string data;
        int dohash;
        // For the 23 bytes (17 hex) of the message the card-side command is 80DA111719, then 55,
        // 17 and the message; 19 is the message length plus the two bytes in front of it. A hash
        // from the host is sent least significant byte first.
        std::string dataCommand;
    } rows[] = {
        {"hash from the host", hash, 0, "80EA000014" + swapByteOrder(hash)},
        {"hash made by the card", message, 1,
         "80DA11" + intToHexPadded(static_cast<int>(message.size() / 2), 1) +
             intToHexPadded(static_cast<int>(message.size() / 2) + 2, 1) + "55" +
             intToHexPadded(static_cast<int>(message.size() / 2), 1) + message},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.open();
        // The card refuses to sign with this key before the PIN was verified, as the next test
        // shows.
        ASSERT_EQ(b.profile.verifyPIN("12345", ""), 1);
        b.device.log().clear();
        std::string signature;
        ASSERT_EQ(b.profile.performSign(row.data, signature, row.dohash), 1);
        // Both ways differ only in the command that brings the data. The SELECT of the key file,
        // the preparation and the request for 128 bytes of signature are the same.
        EXPECT_EQ(b.sent(),
                  concat(kToFlag, {"00A40200024002", "80A60212", row.dataCommand, "8086000080"}));
        ASSERT_EQ(signature.size(), 256u);
        const std::string der = simhex::toHex(b.card->file("3F00/4000/4002")->keys().at(0));
        // Turned once: most significant byte first, as openssl reads it.
        EXPECT_TRUE(openssl.verifies(der, message, signature));
        // The turned signature must fail. Without this check a change in the byte order could go
        // unnoticed if the profile's own verification changed along with it.
        EXPECT_FALSE(openssl.verifies(der, message, swapByteOrder(signature)));
        std::string mod, exp;
        ASSERT_EQ(b.profile.readPublicKey(mod, exp), 1);
        // The flag reads the other way round than in performSign: here 0 means that the message is
        // given and still has to be hashed, while 1 means that the hash itself is given.
        EXPECT_EQ(b.profile.performVerify(message, signature, mod, exp, 0), 1);
        EXPECT_EQ(b.profile.performVerify(hash, signature, mod, exp, 1), 1);
        // A message one byte longer, a signature of 127 bytes and an empty signature must each
        // give 0 and not a crash or a match.
        EXPECT_EQ(b.profile.performVerify(message + "00", signature, mod, exp, 0), 0);
        EXPECT_EQ(b.profile.performVerify(message, signature.substr(2), mod, exp, 0), 0);
        EXPECT_EQ(b.profile.performVerify(message, "", mod, exp, 0), 0);
    }
}

TEST(Gpk8000Signing, WithoutThePinTheCardRefuses) {
    Bench b;
    b.open();
    // Filled beforehand to show that a refused signature leaves an empty output.
    std::string signature = "x";
    EXPECT_EQ(b.profile.performSign(gpktest::countingHex(20), signature, 0), 0);
    EXPECT_EQ(signature, "");
    EXPECT_EQ(b.errors().back(), (Entry{kSrc + "performSign(string data,string& sign,int dohash)",
                                        30, "rsaSign failed", ""}));
}

TEST(Gpk8000PublicKey, RecordsTurnedToMostSignificantByteFirst) {
    OpenSsl openssl;
    Bench b;
    b.open();
    std::string mod, exp;
    EXPECT_EQ(b.profile.readPublicKey(mod, exp), 1);
    // Record 2 is read with 81 = 129 bytes and record 3 with 4 bytes. Each is one byte longer than
    // the value it yields, 128 bytes of modulus and 3 of exponent.
    EXPECT_EQ(b.sent(), concat(kToFlag, {"00A40200024002", "00B2020481", "00B2030404"}));
    // The modulus on the card is compared with that of the private key behind it, which also
    // proves the byte order.
    EXPECT_EQ(mod,
              openssl.modulusOfDer(simhex::toHex(b.card->file("3F00/4000/4002")->keys().at(0))));
    EXPECT_EQ(exp, "010001");
}

TEST(Gpk8000PublicKey, ShortRecordsGiveNoKey) {
    const std::string where = kSrc + "readPublicKey(string& mod,string& exp)";
    struct Row {
        const char* name;
        // The index counts from 0, the card's record numbers from 1: index 1 is record 2, the
        // modulus, and index 2 is record 3, the exponent.
        std::size_t record; // index of the record cut short
        std::size_t bytes;
        Entry last;
    } rows[] = {
        {"modulus of 128 bytes", 1, 128, {where, 3, "Call of method readRecord  Nr.2 failed", ""}},
        {"exponent of 3 bytes", 2, 3, {where, 4, "Call of method readRecord  Nr.3 failed", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.open();
        // Cuts off a single byte, 129 to 128 or 4 to 3. The record can still be read, but it is
        // too short for the profile.
        b.card->file("3F00/4000/4002")->records()[row.record].resize(row.bytes);
        std::string mod = "x", exp = "y";
        EXPECT_EQ(b.profile.readPublicKey(mod, exp), 0);
        // In the second row the modulus was read before the exponent failed. It must be cleared
        // too, so that a caller does not get half a key.
        EXPECT_EQ(mod, "");
        EXPECT_EQ(exp, "");
        EXPECT_EQ(b.errors().back(), row.last);
    }
}

// ---------------------------------------------------------------------------------------------
// Key generation and writing

TEST(Gpk8000Writing, KeyPairGoesIntoTheKeyFileThatIsNotCurrent) {
    OpenSsl openssl;
    Bench b;
    b.open();
    ASSERT_EQ(b.profile.verifyPIN("12345", ""), 1);
    b.device.log().clear();
    // The old entry must disappear: the method replaces the content of the map, and the size of 2
    // below confirms it.
    ACryptoCard::StringMap publicKey{{"old", "gone"}};
    ASSERT_EQ(b.profile.generateKeyPair(publicKey), 1);
    // Flag 0001 makes EF 4002 current, so the command names 83, the file 4003. The key in use is
    // not overwritten.
    EXPECT_EQ(b.sent(), concat(kToFlag, {"80D28311", "00C0000082"}));
    ASSERT_EQ(publicKey.size(), 2u);
    EXPECT_EQ(publicKey["publicExponent"], "010001");
    EXPECT_EQ(publicKey["modulus"].size(), 256u);
    // The generation leaves the flag alone. Until the caller switches it, the card goes on with
    // the old key and its certificate.
    EXPECT_EQ(b.body("3F00/4000/4001"), "0001");
    // The new key signs once its set is made current.
    ASSERT_EQ(b.profile.updateEFCertTransactionFlag("4003"), 1);
    std::string mod, exp, signature;
    ASSERT_EQ(b.profile.readPublicKey(mod, exp), 1);
    EXPECT_EQ(mod, publicKey["modulus"]);
    const std::string message = binToHex("new key");
    ASSERT_EQ(b.profile.performSign(openssl.sha1(message), signature, 0), 1);
    EXPECT_TRUE(openssl.verifiesWithPublicKey(mod, exp, message, signature));
    b.device.log().clear();
    // Flag 0002: the next pair goes into 4002.
    ASSERT_EQ(b.profile.generateKeyPair(publicKey), 1);
    // Index 4 is the first command after the four of kToFlag.
    EXPECT_EQ(b.sent()[4], "80D28211");
}

TEST(Gpk8000Writing, KeyGenerationThatNeverAnswers) {
    // Holds just the files that open() and generateKeyPair() need. The -1 makes a card whose
    // generation does not finish, and flag 0002 makes EF 4002 the target.
    auto card = SimCardBuilder()
                    .atr(kAtrGpk8000)
                    .personality(SimGpkPersonality::gpk8000(-1))
                    .df("3F00/0100")
                    .transparent("3F00/0100/0101", kSerialA)
                    .df("3F00/4000")
                    .transparent("3F00/4000/4001", "0002")
                    .keyFile("3F00/4000/4002", {})
                    .build();
    SimDevice device;
    device.insertCard(*card);
    TestGpk8000 profile(&device, 0);
    std::vector<int> waits;
    // Takes the place of the real waiting. The test records the requested times and ends at once,
    // where the real waits would take 30 seconds.
    profile.setSleeper([&waits](int ms) { waits.push_back(ms); });
    ASSERT_EQ(profile.open(), 1);
    ACryptoCard::StringMap publicKey{{"old", "gone"}};
    EXPECT_EQ(profile.generateKeyPair(publicKey), 0);
    EXPECT_TRUE(publicKey.empty());
    // Six waits of 5000 ms, after which the method gives up. The limit keeps a silent card from
    // blocking the caller for good.
    EXPECT_EQ(waits, std::vector<int>(6, 5000));
    EXPECT_EQ(cardtest::entries(profile).back(),
              (Entry{kSrc, 15, "Call to method generateRSAKey failed", "EF: 4002"}));
}

// A certificate map as the issuer hands it over: text tags as text, the others as hex.
ACryptoCard::StringMap certInput(const std::string& certHex) {
    // Tags 01, 04, 05 and 06 are text, while 07, 02 and 03 are hex. Without the certificate the
    // record has 43 bytes: seven headers of 3 bytes make 21, and the values 3 + 4 + 8 + 2 + 1 + 4
    // make 22.
    return {{"07", "C0FFEE"}, {"01", "4003"}, {"04", "PXCertV1"}, {"02", certHex},
            {"03", "9000"},   {"05", "7"},    {"06", "4015"}};
}

TEST(Gpk8000Writing, ShorterRecordsEndWithAMarkerAndReadBack) {
    Bench b;
    b.open();
    ACryptoCard::StringMap certMap;
    ASSERT_EQ(b.profile.readEFCert(certMap), 1); // leaves DF 4000 current
    b.device.log().clear();
    const auto input = certInput("ABCDEF");
    ASSERT_EQ(b.profile.updateEFCert("4012", input), 1);
    // The order is fixed by the writer: 07 first, so that getCertSN finds it in its window, then
    // 01, 04, 02, 03, 05, 06. Each header is one byte of tag and two bytes of length.
    const std::string record = "070003C0FFEE"
                               "010004" +
                               binToHex("4003") + "040008" + binToHex("PXCertV1") +
                               "020003ABCDEF"
                               "0300029000"
                               "05000137" +
                               "060004" + binToHex("4015");
    // 2F is 47: 43 bytes around the certificate, 3 bytes of certificate and the closing 00. The
    // writer selects the EF alone, without 3F00 and 4000, which is why DF 4000 must be current
    // beforehand.
    EXPECT_EQ(b.sent(), (Commands{"00A40200024012", "00D600002F" + record + "00"}));
    // The old, longer record lies behind the marker and is not parsed.
    EXPECT_NE(b.body("3F00/4000/4012").substr(record.size() + 2, 8), "00000000");
    ACryptoCard::StringMap back;
    // Reads the complete file and stops at the marker; the remains of the old record would
    // otherwise be taken for further tags.
    ASSERT_EQ(b.profile.readEFCert(back), 1);
    EXPECT_EQ(back, (ACryptoCard::StringMap{{"07", "C0FFEE"},
                                            {"01", "4003"},
                                            {"04", "PXCertV1"},
                                            {"02", "ABCDEF"},
                                            {"03", "9000"},
                                            {"05", "7"},
                                            {"06", "4015"}}));

    b.device.log().clear();
    // The version is text and becomes 39, modulus and exponent are hex. The record has 4 + 5 + 4
    // bytes and the marker, together 14 = 0E.
    ASSERT_EQ(b.profile.updateCAKey("4014", {{"01", "9"}, {"02", "A1B2"}, {"03", "03"}}), 1);
    EXPECT_EQ(b.sent(), (Commands{"00A40200024014", "00D600000E"
                                                    "01000139"
                                                    "020002A1B2"
                                                    "03000103"
                                                    "00"}));
    std::string mod, exp, version;
    ASSERT_EQ(b.profile.readCAKey(mod, exp, version), 1);
    EXPECT_EQ(version + "|" + mod + "|" + exp, "9|A1B2|03");
}

TEST(Gpk8000Writing, RecordsThatFillTheFileAndOneByteMore) {
    struct Row {
        const char* name;
        // Subtracting 43 from the wanted total gives the certificate length, so 2064 - 43 = 2021
        // bytes fill the file to the last byte.
        int certBytes; // the certificate's length; the record around it adds 43 bytes
        int result;
        Commands sent;
    } rows[] = {
        {"exactly 2064 bytes", 2064 - 43, 1, {}},
        {"2065 bytes", 2065 - 43, 0, {"00A40200024012"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.open();
        ACryptoCard::StringMap certMap;
        // Makes DF 4000 current for the write that follows.
        ASSERT_EQ(b.profile.readEFCert(certMap), 1);
        b.device.log().clear();
        const std::string cert = gpktest::countingHex(row.certBytes);
        EXPECT_EQ(b.profile.updateEFCert("4012", certInput(cert)), row.result);
        if (row.result == 1) {
            EXPECT_EQ(b.sent().size(), 12u); // SELECT and 11 pieces of 200 bytes or less
            ACryptoCard::StringMap back;
            ASSERT_EQ(b.profile.readEFCert(back), 1);
            // A record that fills the file has no room for the closing 00. The reader must then
            // stop at the end of the data.
            EXPECT_EQ(back["02"], cert);
        } else {
            // The size is checked after the SELECT and before the first write, so the old record
            // stays whole on the card.
            EXPECT_EQ(b.sent(), row.sent);
            EXPECT_EQ(b.errors().back(),
                      (Entry{kSrc, 60, "Given Data is to long for EFCert. Max. 2064 bytes.",
                             "Size(given data):2065"}));
        }
    }
}

TEST(Gpk8000Writing, WriterParameterChecks) {
    const std::string caWhere = kSrc + "updateCAKey(map<string,string> caKeyMap)";
    const std::string flagWhere = kSrc + "updateEFCertTransactionFlag(string currentSignFid)";
    Bench b;
    b.open();
    // Makes a complete map and takes out one tag, so that the missing tag is the sole reason for
    // the refusal.
    auto without = [](const char* tag) {
        auto m = certInput("AB");
        m.erase(tag);
        return m;
    };
    struct Row {
        const char* name;
        // The call is kept as a function and runs inside the loop, after the log was cleared;
        // running it in the table would mix the errors of the rows.
        std::function<int()> call;
        Entry last;
    } rows[] = {
        {"tag 01",
         [&] { return b.profile.updateEFCert("4012", without("01")); },
         {kSrc, 20, "Param Error: Tag 01 missing in tlvMapCert", ""}},
        {"tag 07",
         [&] { return b.profile.updateEFCert("4012", without("07")); },
         {kSrc, 30, "Param Error: Tag 07 missing in tlvMapCert", ""}},
        {"tag 05",
         [&] { return b.profile.updateEFCert("4012", without("05")); },
         {kSrc, 26, "Param Error: Tag 05 missing in tlvMapCert", ""}},
        {"tag 06",
         [&] { return b.profile.updateEFCert("4012", without("06")); },
         {kSrc, 30, "Param Error: Tag 06 missing in tlvMapCert", ""}},
        {"tag 02",
         [&] { return b.profile.updateEFCert("4012", without("02")); },
         {kSrc, 40, "Call to method mapToTLVStruct failed", ""}},
        {"CA-key file 4016",
         [&] {
             return b.profile.updateCAKey("4016", {{"01", "1"}});
         },
         {caWhere, 10, "Param Error: fid must be 4014 or 4015", "fid: 4016"}},
        {"CA key without version",
         [&] {
             return b.profile.updateCAKey("4014", {{"02", "AB"}});
         },
         {caWhere, 20, "Param Error: Tag 01 missing in caKeyMap", ""}},
        {"flag naming a certificate file",
         [&] { return b.profile.updateEFCertTransactionFlag("4012"); },
         {flagWhere, 10, "Param Error: currentSignFid must be 4002 or 4003 for this type of card",
          ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        b.device.log().clear();
        EXPECT_EQ(row.call(), 0);
        // Wrong parameters are refused before the first command, so the card keeps its content and
        // its current selection.
        EXPECT_TRUE(b.sent().empty());
        EXPECT_EQ(b.errors().back(), row.last);
    }
    // 793 bytes of CA key: refused after its SELECT.
    ACryptoCard::StringMap caKey{{"01", "1"}, {"02", gpktest::countingHex(793 - 11)}, {"03", "03"}};
    ACryptoCard::StringMap certMap;
    // open() went to DF 0100, and the refused calls sent nothing. This read is what makes DF 4000
    // current for the SELECT of 4015 below.
    ASSERT_EQ(b.profile.readEFCert(certMap), 1);
    b.device.log().clear();
    EXPECT_EQ(b.profile.updateCAKey("4015", caKey), 0);
    EXPECT_EQ(b.sent(), (Commands{"00A40200024015"}));
    EXPECT_EQ(b.errors().back(),
              (Entry{caWhere, 60, "Given Data is to long for EFCAKey. Max. 792 bytes.",
                     "Size(given data):793"}));
    // The record around the modulus takes 11 bytes: three headers of 3 bytes, one byte of version
    // and one of exponent. With 781 bytes of modulus it has exactly 792 and is accepted.
    caKey["02"] = gpktest::countingHex(792 - 11);
    EXPECT_EQ(b.profile.updateCAKey("4015", caKey), 1);
}

TEST(Gpk8000Writing, FlagSwitchMakesTheReadersFollow) {
    Bench b;
    b.open();
    std::string sn, mod, exp, version;
    ASSERT_EQ(b.profile.readCertSerialNo(sn), 1); // DF 4000 current
    ASSERT_EQ(b.profile.updateEFCertTransactionFlag("4003"), 1);
    // The caller names the key file, the card stores the number of the set: 4003 becomes 0002.
    EXPECT_EQ(b.body("3F00/4000/4001"), "0002");
    EXPECT_EQ(b.profile.readCertSerialNo(sn), 1);
    EXPECT_EQ(sn, kCertSN2);
    EXPECT_EQ(b.profile.readCAKey(mod, exp, version), 1);
    // Version 2 comes from EF 4015. The one flag moves key file, certificate file and CA-key file
    // together, so that they fit each other.
    EXPECT_EQ(version, "2");
    ACryptoCard::StringMap certMap;
    EXPECT_EQ(b.profile.readCertificate(certMap), 1);
    EXPECT_EQ(certMap["currentSignFile"], "4003");
    // The second set must be consistent in itself: its CA key has to verify the certificate of the
    // same set.
    EXPECT_TRUE(
        gpktest::OpenSsl().verifiesWithPublicKey(mod, exp, certMap["certString"], certMap["cert"]));
    // The switch back works without selecting DF 4000 again, because the readers above left it
    // current.
    ASSERT_EQ(b.profile.updateEFCertTransactionFlag("4002"), 1);
    EXPECT_EQ(b.profile.readCAKey(mod, exp, version), 1);
    EXPECT_EQ(version, "1");
}

} // namespace

namespace {

// A signature forged for exponent 3 without the private key: a cube root of the hash modulo
// 2^160, so that the cube ends in the hash and the bytes in front of it are whatever they are.
std::string forgeTail(const std::string& hashHex, const std::string& modHex) {
    BN_CTX* ctx = BN_CTX_new();
    // BN_hex2bn allocates the number itself when it is given a null pointer. These two are freed
    // together with the others at the end.
    BIGNUM* h = nullptr;
    BIGNUM* n = nullptr;
    BN_hex2bn(&h, hashHex.c_str());
    BN_hex2bn(&n, modHex.c_str());
    BIGNUM* s = BN_new();
    BIGNUM* cube = BN_new();
    BIGNUM* three = BN_new();
    BN_set_word(three, 3);
    // An odd hash and the cube of 1 agree in bit 0, so 1 is a correct start. An even hash has no
    // such start, which makes an odd one a precondition.
    BN_one(s);
    // Before each round the cube of s agrees with h in the bits below `bit`. Setting that bit in s
    // changes the same bit of the cube, because 3 * s * s is odd, and leaves the lower ones alone.
    // After bit 159 the last 20 bytes agree.
    for (int bit = 1; bit < 160; ++bit) {
        BN_exp(cube, s, three, ctx);
        BN_sub(cube, cube, h);
        // The difference may be negative, and the test then looks at its magnitude. That gives the
        // same answer, since the lower bits are zero and a change of sign keeps the lowest set bit
        // in place.
        if (BN_is_bit_set(cube, bit))
            BN_set_bit(s, bit);
    }
    // 256 digits are the 128 bytes of a normal signature. The root has at most 20 bytes and goes
    // to the right end, with zeros in front.
    std::string out(256, '0');
    char* sHex = BN_bn2hex(s);
    const std::string digits(sHex);
    OPENSSL_free(sHex);
    out.replace(out.size() - digits.size(), digits.size(), digits);
    // The root is below 2^160 and its cube below 2^480. That is less than a 1024-bit modulus, so
    // the reduction changes nothing and the tail stays.
    BN_mod_exp(cube, s, three, n, ctx);
    char* cHex = BN_bn2hex(cube);
    // Compares the last 40 hex digits. BN_bn2hex writes capital letters, so the hash must be given
    // in capitals too.
    EXPECT_EQ(std::string(cHex).substr(std::strlen(cHex) - 40), hashHex) << "no tail forged";
    OPENSSL_free(cHex);
    for (BIGNUM* b : {h, n, s, cube, three})
        BN_free(b);
    BN_CTX_free(ctx);
    return out;
}

TEST(Gpk8000Signing, ForgedTailIsRefused) {
    Bench b;
    b.open();
    std::string caMod, caExp;
    ASSERT_EQ(b.profile.readCAKey(caMod, caExp), 1);
    // The last digit is 3, so the number is odd, as forgeTail() needs it.
    const std::string hash = "00112233445566778899AABBCCDDEEFF00112233"; // odd: a cube root exists
    const std::string forged = forgeTail(hash, caMod);
    // The last 20 bytes of the opened signature equal the hash, and still the answer must be 0:
    // the bytes in front of the hash have to be compared as well.
    EXPECT_EQ(b.profile.performVerify(hash, forged, caMod, "03", 1), 0);
    // A signature that does not match is a result and not an error, so the list stays empty.
    EXPECT_TRUE(b.errors().empty());
}

} // namespace
