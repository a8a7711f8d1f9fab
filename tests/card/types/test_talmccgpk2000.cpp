// The GPK2000 card class against the simulated fixture card: APDU sequences from the
// simulator's log; the public key compared with what openssl made.
#include "oldercardtest.h"
#include "talmccgpk2000.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

using cardtest::Entry;
using namespace oldertest;

namespace {

const std::string kFixture = "gpk2000";
// This is the location prefix of the error entries. The doubled backslashes are C++ escapes; the
// recorded text has single ones.
const std::string kLoc = ".\\src\\talmccgpk2000:";
// The signature names the four-argument overload. The shorter overload adds an entry of its own,
// so the location tells the two apart.
const std::string kVerify =
    kLoc + "verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
const std::string kReadID = kLoc + "readID(string &matrNr, string &name, string &vName)";
// SELECT commands in hex: header, length 02, then the file identifier. P1 is 00 for the master
// file 3F00 and 01 for the directory 4000 below it, which is why kMF comes before kDF in the
// sequences.
const std::string kMF = "00A40000023F00";
const std::string kDF = "00A40100024000";

using Card = Bench<TAlmCCGPK2000>;

TEST(TAlmCCGPK2000, FrameStubsAndDefaults) {
    EXPECT_THROW(TAlmCCGPK2000(nullptr, 0), TPXConstructorException);
    Card b(cardText(kFixture));
    // The setter takes a name but the getter keeps answering with the fixed one.
    b.card->setProfileName("other");
    EXPECT_EQ(b.card->getProfileName(), "ALMCCGPK2000");
    std::string text = "old";
    EXPECT_EQ(b.card->readCertType(text), 0);
    EXPECT_EQ(b.card->readCertSerialNo(text), 0);
    EXPECT_EQ(text, "");
    // These two certificate calls empty the text and return 0 without an entry, so the list must
    // be checked here, before readCert records one.
    EXPECT_TRUE(b.errors().empty());
    std::string cert = "c", version = "v";
    EXPECT_EQ(b.card->readCert(cert, version), 0);
    EXPECT_EQ(cert + version, "");
    EXPECT_EQ(b.last(), (Entry{kLoc + "readCert(string &cert, string &certVersion)", 0,
                               "method not supported for gpk2000", ""}));
    // readCAKey differs from the other stubs: it leaves both arguments as they were and tells of
    // the refusal in the trace.
    std::string mod = "M", exp = "E";
    const std::string out = captured([&] { b.card->readCAKey(mod, exp); });
    EXPECT_EQ(mod + exp, "ME");
    EXPECT_EQ(out.rfind(".\\src\\talmccgpk2000(", 0), 0u) << out;
    EXPECT_NE(out.find("): lese CA Key ...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("): " + kLoc +
                       "readCAKey(string &mod, string &exp): method not supported for gpk2000\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(b.card->readCertString(text), 0);
    // The two write operations leave the caller's map alone, while readCertificate and
    // readTokenInfo clear it. The single entry lets both effects be seen.
    ACryptoCard::StringMap map{{"kept", "1"}};
    EXPECT_EQ(b.card->doInitialisation(map, {}), 0);
    EXPECT_EQ(b.last(),
              (Entry{kLoc, 0, "Method doInitialisation not available for this Card", ""}));
    EXPECT_EQ(b.card->doPersonalisation(map, {}), 0);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(b.card->readCertificate(map), 0);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(b.last(), (Entry{kLoc, 0, "Method readCertificate not available for this Card", ""}));
    map["x"] = "1";
    EXPECT_EQ(b.card->readTokenInfo(map), 0);
    EXPECT_TRUE(map.empty());
    // Holds for all calls above together: a method the card does not support must fail before a
    // command goes out.
    EXPECT_TRUE(b.sent().empty());
}

TEST(TAlmCCGPK2000, VerifyAndChangePIN) {
    // known and tries are the outputs expected after the call. A wrong PIN sets known to 1 and
    // gives the remaining tries, 2 of 3 after one mistake; success sets both to 0.
    struct Row {
        const char* name;
        int wrongBefore;
        std::string pin;
        int result, known, tries;
    } rows[] = {
        {"right", 0, "1234", 1, 0, 0},
        {"wrong", 0, "9999", 0, 1, 2},
        {"blocked", 3, "1234", 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card b(cardText(kFixture));
        for (int i = 0; i < row.wrongBefore; ++i)
            b.card->verifyPIN("0000", "");
        // Clearing the log drops the wrong attempts made for the setup, so the sequence below
        // belongs to the one call under test.
        b.device.log().clear();
        // Both start at 7, a value no row expects, which proves that the method writes them on
        // success as well.
        int known = 7, tries = 7;
        EXPECT_EQ(b.card->verifyPIN(known, tries, row.pin, ""), row.result);
        EXPECT_EQ(known, row.known);
        EXPECT_EQ(tries, row.tries);
        // The code is eight bytes, the four PIN characters sent twice: "1234" becomes
        // 3132333431323334.
        EXPECT_EQ(b.sent(), (std::vector<std::string>{kMF, "0020000008" + pinCode(row.pin)}));
        if (row.result == 0) {
            EXPECT_EQ(b.last(), (Entry{kVerify, 1, "VerifyCode() failed", ""}));
            // The short overload calls the long one and adds its own entry, number 10, on top.
            // Note that this presents the PIN again, which costs another try when it is wrong.
            EXPECT_EQ(b.card->verifyPIN(row.pin, ""), 0);
            EXPECT_EQ(b.last().errorNo, 10);
        }
    }
    Card b(cardText(kFixture));
    int known = 7, tries = 7;
    ASSERT_EQ(b.card->changePIN(known, tries, "1234", "5678", ""), 1);
    // Changing uses another form than verifying: the digits themselves are packed, "1234" as
    // 12341234 and "5678" as 56785678, four bytes for each PIN and eight in all.
    EXPECT_EQ(b.sent(), (std::vector<std::string>{kMF, "80240000081234123456785678"}));
    EXPECT_EQ(b.card->verifyPIN("5678", ""), 1);
    // Another length than 4 makes a code the command set does not change.
    EXPECT_EQ(b.card->changePIN("5678", "12345", ""), 0);
    const auto all = b.errors();
    ASSERT_GE(all.size(), 2u);
    // The entry before the last names the step that failed, the last one the overload that was
    // called.
    EXPECT_EQ(all[all.size() - 2].message, "changeCode() failed");
    EXPECT_EQ(all.back().errorNo, 10);
}

TEST(TAlmCCGPK2000, PerformSignSignsNothing) {
    Card b(cardText(kFixture));
    std::string sign = "kept";
    // With a finished hash the method returns at once. With dohash 1 it still selects MF and DF,
    // then gives back an empty signature. Neither refusal is recorded as an error.
    EXPECT_EQ(b.card->performSign(calculateSHA1Hex("00"), sign, 0), 0);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_TRUE(b.errors().empty());
    EXPECT_EQ(b.card->performSign("00", sign, 1), 0);
    EXPECT_EQ(sign, "");
    EXPECT_EQ(b.sent(), (std::vector<std::string>{kMF, kDF}));
    EXPECT_TRUE(b.errors().empty());
    // Counted from here, the second command is the SELECT of DF 4000, and 6A82 is the status for a
    // file not found. This is where performSign does record an entry.
    b.device.faults().answerStatusWord(2, 0x6A82);
    EXPECT_EQ(b.card->performSign("00", sign, 1), 0);
    EXPECT_EQ(b.last(), (Entry{kLoc + "performSign(string data,string &sign,int dohash)", 1,
                               "Select DF4000 failed", ""}));
}

TEST(TAlmCCGPK2000, CardSerialNumber) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    std::string sn;
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(sn, e.at("cardSN"));
    // A number set by hand is returned without asking the card, as the unchanged command count
    // shows. It lasts until the card is closed; after reopening, the real number is read again.
    b.card->setCardSN("CACHED");
    const std::size_t before = b.sent().size();
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(sn, "CACHED");
    EXPECT_EQ(b.sent().size(), before);
    b.card->close();
    b.card->open();
    ASSERT_EQ(b.card->getCardSN(sn), 1);
    EXPECT_EQ(sn, e.at("cardSN"));
}

TEST(TAlmCCGPK2000, ReadIDAndPublicKey) {
    const auto e = expected(kFixture);
    Card b(cardText(kFixture));
    ACryptoCard::StringMap id{{"stale", "x"}};
    ASSERT_EQ(b.card->readID(id), 1);
    // Order matters on the card: eight bytes are presented as code 1 before EF 4041 is selected
    // and read, because the file stays closed without it. The read asks for CC hex, 204 bytes.
    EXPECT_EQ(b.sent(), (std::vector<std::string>{kMF, kDF, "0020000108F6071DA3B84E2C95",
                                                  "00A40200024041", "00B00000CC"}));
    EXPECT_EQ(id, (ACryptoCard::StringMap{{"id", oracle::toBytes(e.at("id"))},
                                          {"name", oracle::toBytes(e.at("name"))},
                                          {"vName", oracle::toBytes(e.at("vName"))},
                                          {"eakz", "-127"}}));
    b.device.log().clear();
    std::string mod, exp;
    ASSERT_EQ(b.card->readPublicKey(mod, exp), 1);
    EXPECT_EQ(mod, e.at("mod"));
    EXPECT_EQ(exp, "00010001");
    // P1 of READ RECORD is the record number: record 2 holds the modulus and is asked for E1 hex,
    // 225 bytes; record 3 holds the four-byte exponent.
    EXPECT_EQ(b.sent(),
              (std::vector<std::string>{kMF, kDF, "00A40200024002", "00B20204E1", "00B2030404"}));
}

TEST(TAlmCCGPK2000, ReadFailures) {
    // The fixture's code 1 is replaced, so the code the class presents is refused and readID stops
    // before the file, with an emptied map.
    Card b(cardText(kFixture, {{"code 1", "code 1 tries=3 : 0000000000000000"}}));
    ACryptoCard::StringMap id{{"stale", "x"}};
    EXPECT_EQ(b.card->readID(id), 0);
    EXPECT_TRUE(id.empty());
    EXPECT_EQ(b.last(), (Entry{kReadID, 2, "Call of method verifyCode() failed", ""}));

    const std::string kKey = kLoc + "readPublicKey(string& mod,string& exp)";
    // The column at is the number of the command whose answer is replaced. Both answers end in
    // 9000, so it is the missing data and not the status that must be noticed. An empty mod marks
    // the row where the modulus has already been overwritten.
    struct Row {
        const char* name;
        int at;
        std::string answer;
        Entry entry;
        std::string mod;
    } rows[] = {
        {"record 2 short", 4, "01029000",
         Entry{kKey, 3, "gpk2000: Call of method readRecord  Nr.2 failed", ""}, "M"},
        {"record 3 short", 5, "019000",
         Entry{kKey, 4, "gpk2000: Call of method readRecord  Nr.3 failed", ""}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Card c(cardText(kFixture));
        c.device.faults().answerBytes(row.at, row.answer);
        std::string mod = "M", exp = "E";
        EXPECT_EQ(c.card->readPublicKey(mod, exp), 0);
        EXPECT_EQ(c.last(), row.entry);
        // The exponent is untouched in both rows, as it is assigned after its record has passed
        // the check.
        EXPECT_EQ(exp, "E");
        if (!row.mod.empty())
            EXPECT_EQ(mod, row.mod);
        else
            EXPECT_EQ(mod.size(), 192u); // as read, not yet turned
    }
}

TEST(TAlmCCGPK2000, DeletingANeverOpenedCardIsHarmless) {
    auto sim = SimCardText::build(cardText(kFixture));
    SimDevice device;
    device.insertCard(*sim);
    ACryptoCard* card = new TAlmCCGPK2000(&device, 1);
    // The destructor also has to cope with an object that was built but not opened; the device can
    // then be used for a second card object.
    delete card;
    ACryptoCard* opened = new TAlmCCGPK2000(&device, 1);
    ASSERT_EQ(opened->open(), 1);
    delete opened;
    std::string answer;
    // The object was built with keepOpen 1, yet deleting it ends the connection, so the device
    // refuses the next command.
    EXPECT_EQ(device.transmit(answer, kMF), 0);
}

} // namespace
