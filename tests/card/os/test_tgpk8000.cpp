// Signing and key generation of the GPK8000 and GPK16000 command sets against the simulated
// card; signatures and keys are checked with the openssl command.
#include "gpktest.h"
#include "simcardtext.h"
#include "tgpk16000.h"
#include "tgpk8000.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

#include <functional>

using cardtest::entries;
using cardtest::Entry;
using cardtest::hex;
using cardtest::hexList;
using namespace gpktest;

namespace {

using Kind = SimGpkPersonality::KeyGeneration;

// Error entries are compared as whole values, location included, so these texts must match the
// library's strings character for character, backslashes and parameter names too.
const std::string kLoc = ".\\src\\tgpk8000.cpp:";
const std::string kSign = kLoc + "rsaSign(string &signature,string fid,string data,int "
                                 "rsaLength,int rsaPaddingMode,int hashedByCard)";
const std::string kInitHashed = kLoc + "initHashedData(string hashValue)";
const std::string kCreate = kLoc + "createPrivateKeyFile(string fid,int keySize)";
// TGPK16000 reports from its own source file, so the location in an entry also tells which of the
// two createPrivateKeyFile forms ran.
const std::string kCreate16 = ".\\src\\tgpk16000.cpp:createPrivateKeyFile(string fid,int keySize)";

// Counts the waits instead of sleeping through them.
struct Sleeps {
    std::vector<int> waits;
    // The callable keeps a pointer to this object, so a Sleeps must stay in place for as long as
    // the card object may still wait.
    TGPK8000::Sleeper sleeper() {
        return [this](int ms) { waits.push_back(ms); };
    }
};

TEST(TGPK8000, ConstructorsThrowAsTheCardSessionDoes) {
    EXPECT_THROW(TGPK8000(nullptr, 0), TPXConstructorException);
    SimDevice device;
    EXPECT_THROW(TGPK16000(&device, 2), TPXConstructorException);
    TGPK16000 gpk(&device, 0);
    // Construction alone sends nothing to the card; the commands start with later calls.
    EXPECT_EQ(device.log().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Signing

TEST(TGPK8000Signing, SignatureVerifiesWithHostAndCardSideHash) {
    OpenSsl openssl;
    const std::string message = hex("48 65 6C 6C 6F 2C 20 63 61 72 64");
    const std::string hash = openssl.sha1(message);
    // The two ways to feed the signature. A host hash travels as 20 bytes (Lc 14) with its byte
    // order reversed. A message for the card to hash keeps its order behind a 55 and length
    // prefix: 11 message bytes give length 0B and Lc 0D, that is 2 + 11 = 13.
    struct Row {
        const char* name;
        std::string data;
        int hashedByCard;
        std::string dataCommand;
    } rows[] = {
        {"hash from the host", hash, 0, "80EA000014" + swapByteOrder(hash)},
        {"hash made by the card", message, 1, "80DA110B0D550B" + message},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<TGPK8000> b;
        // The PIN has to come before at(), which drops the exchanges logged so far; the sent()
        // list below then begins with the first command of rsaSign.
        ASSERT_EQ(b.gpk.verifyCode(0, kPin, 0), 1);
        b.at("4000 4002");
        std::string signature;
        // The fid may contain a blank. Its short form 02 becomes P1 of the first command,
        // 80A60212, and the length 128 shows up as the final 80 of the third.
        ASSERT_EQ(b.gpk.rsaSign(signature, "40 02", row.data, 128, 0, row.hashedByCard), 1);
        EXPECT_EQ(b.sent(), (std::vector<std::string>{"80A60212", row.dataCommand, "8086000080"}));
        // The signature comes back as hex, so 128 bytes make 256 digits.
        ASSERT_EQ(signature.size(), 256u);
        // The card hands the signature out least significant byte first.
        EXPECT_EQ(b.device.log().answers()[2], swapByteOrder(signature) + "9000");
        EXPECT_TRUE(openssl.verifies(signingKeyDer(), message, signature));
        // One byte more in the message must break the verification, which shows that the positive
        // check above does not pass for just anything.
        EXPECT_FALSE(openssl.verifies(signingKeyDer(), message + "00", signature));
    }
}

// The entry numbers of rsaSign name the step that failed: 0 and 1 for the fid, 2 for selecting the
// crypto context, 3 for handing over a message, 4 for handing over a hash, 5 for the signature
// itself. With 254 message bytes the two prefix bytes bring the data to 256, one more than a
// single Lc byte can count.
TEST(TGPK8000Signing, Failures) {
    struct Row {
        const char* name;
        std::string fid;
        std::string data;
        int hashedByCard;
        // Without the PIN, selecting the context and loading the hash still succeed; the card
        // refuses only the last step, with 6982.
        bool pinFirst;
        std::vector<Entry> tail; // the last entries, innermost first
    } rows[] = {
        {"fid of three digits",
         "401",
         "00",
         0,
         true,
         {{kSign, 0, "Param Error: fid not 2 bytes long, as hex", "fid: 401"}}},
        {"fid not hex",
         "40G2",
         "00",
         0,
         true,
         {{kSign, 1, "Call of method calculateSFID() failed", "fid:40G2"}}},
        {"no such key file",
         "4009",
         "00",
         0,
         true,
         {{kSign, 2, "Call of method selectCryptoContext failed",
           "FID: 4009, -> SFID: 09, algo: 0x12"}}},
        {"hash of odd digits",
         "4002",
         "0 12",
         0,
         true,
         {{kInitHashed, 0, "Param hashValue has uneven nr. of characters. It must be hex",
           "hashValue: 012"},
          {kSign, 4, "Call of method initHashedData failed", "data: 012"}}},
        {"hash of 19 bytes",
         "4002",
         countingHex(19),
         0,
         true,
         {{kInitHashed, 2, "Card Return Code denotes failure", "ReturnCode: 6700"},
          {kSign, 4, "Call of method initHashedData failed", "data: " + countingHex(19)}}},
        {"message too long for one command",
         "4002",
         countingHex(254),
         1,
         true,
         {{kSign, 3, "call of method putCryptoData failed", "data:" + countingHex(254)}}},
        {"PIN not presented",
         "4002",
         countingHex(20),
         0,
         false,
         {{".\\src\\tgpk2000.cpp:pkSign(string &signature,int length,int paddingMode)", 1,
           "Card returncode denotes failure", "Returncode: 6982"},
          {kSign, 5, "Call of method pkSign failed", "rsaLength: 128, rsaPaddingMode: 0"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<TGPK8000> b;
        if (row.pinFirst)
            b.gpk.verifyCode(0, kPin, 0);
        b.at("4000 4002");
        std::string signature;
        EXPECT_EQ(b.gpk.rsaSign(signature, row.fid, row.data, 128, 0, row.hashedByCard), 0);
        // A failed call must not leave part of a signature behind.
        EXPECT_EQ(signature, "");
        const std::vector<Entry> list = entries(b.gpk);
        // This has to be an ASSERT: with fewer entries than expected, the iterator arithmetic
        // below would step in front of the list.
        ASSERT_GE(list.size(), row.tail.size());
        // Only the end of the list is compared, because lower layers may have put entries of their
        // own before it.
        EXPECT_EQ(std::vector<Entry>(list.end() - static_cast<long>(row.tail.size()), list.end()),
                  row.tail);
    }
}

TEST(TGPK8000Signing, InitHashedDataReversesTheHash) {
    Bench<TGPK8000> b;
    b.at("4000 4002");
    // No crypto context has been selected here, so the answer to the command is injected and the
    // test rests on the command bytes alone.
    b.device.faults().answerStatusWord(1, 0x9000);
    ASSERT_EQ(b.gpk.initHashedData("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14"),
              1);
    EXPECT_EQ(b.sent(), hexList({"80 EA 00 00 14 14 13 12 11 10 0F 0E 0D 0C 0B 0A 09 08 07 06 05 "
                                 "04 03 02 01"}));
}

// ---------------------------------------------------------------------------------------------
// Key generation

// The key file's new private key has the modulus the command set returned, the public
// records hold it least significant byte first, and the card signs with it.
template <class Card>
void expectGeneratedKey(Bench<Card>& b, const std::string& modulus, bool recordsKept) {
    OpenSsl openssl;
    SimFile* file = b.card->file("3F00/4000/4003");
    ASSERT_NE(file, nullptr);
    // The simulated file gives access to its private key, so the result can be checked against the
    // key itself and not only against what the card reported.
    const std::string der = simhex::toHex(file->keys()[0]);
    EXPECT_EQ(modulus, openssl.modulusOfDer(der));
    if (recordsKept) {
        ASSERT_EQ(file->records().size(), 3u);
        // Both public records begin with a 00 byte before the number. The exponent 010001 reads
        // the same in either byte order, so only the modulus has to be turned round.
        EXPECT_EQ(simhex::toHex(file->records()[1]), "00" + swapByteOrder(modulus));
        EXPECT_EQ(simhex::toHex(file->records()[2]), "00010001");
    } else {
        EXPECT_TRUE(file->records().empty());
    }
    b.at("4000 4003");
    std::string signature;
    // Signing needs the PIN, and none is presented here: the caller must have verified it before
    // the key generation.
    ASSERT_EQ(b.gpk.rsaSign(signature, "4003", "0102", 128, 0, 1), 1);
    EXPECT_TRUE(openssl.verifies(der, "0102", signature));
}

TEST(TGPK8000KeyGeneration, PublicKeyComesOnTheThirdPoll) {
    // With this option the simulated card leaves two polls without the key and delivers it on the
    // next one.
    Bench<TGPK8000> b(gpkOptions(Kind::Polled, 2));
    Sleeps sleeps;
    b.gpk.setSleeper(sleeps.sleeper());
    ASSERT_EQ(b.gpk.verifyCode(0, kPin, 0), 1);
    b.at("4000");
    std::string modulus;
    std::string exponent;
    ASSERT_EQ(b.gpk.createPrivateKeyFile(modulus, exponent, "4003", 1, 128, 25), 1);
    // The keep flag 1 sets the top bit of P1, so short file identifier 03 becomes 83. Each poll
    // asks for hex 82 = 130 bytes: two leading bytes and the 128 of the modulus.
    EXPECT_EQ(b.sent(),
              hexList({"80 D2 83 11", "00 C0 00 00 82", "00 C0 00 00 82", "00 C0 00 00 82"}));
    // A wait follows a poll that brought no key, so three polls cost two waits.
    EXPECT_EQ(sleeps.waits, (std::vector<int>{5000, 5000}));
    EXPECT_EQ(exponent, "010001");
    ASSERT_EQ(modulus.size(), 256u);
    expectGeneratedKey(b, modulus, true);
}

// Each wait of 5000 ms counts as 5 against the limit, and a poll is made while the sum is not
// above it. A limit of 25 gives polls at 0, 5, 10, 15, 20 and 25, six in all; 0 still allows one
// poll and -1 allows none.
TEST(TGPK8000KeyGeneration, CardNeverReadyEndsAfterTheBoundedWait) {
    struct Row {
        int maxGenerationTime;
        std::size_t polls;
    } rows[] = {{25, 6}, {0, 1}, {-1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxGenerationTime);
        Bench<TGPK8000> b(gpkOptions(Kind::Polled, -1));
        Sleeps sleeps;
        b.gpk.setSleeper(sleeps.sleeper());
        b.gpk.verifyCode(0, kPin, 0);
        b.at("4000");
        // Old contents in the output strings show that a failure clears them.
        std::string modulus = "stale";
        std::string exponent = "stale";
        EXPECT_EQ(
            b.gpk.createPrivateKeyFile(modulus, exponent, "4003", 0, 128, row.maxGenerationTime),
            0);
        EXPECT_EQ(modulus, "");
        EXPECT_EQ(exponent, "");
        // The extra command is the one that starts the generation; it is sent even when the limit
        // allows no poll.
        EXPECT_EQ(b.sent().size(), 1 + row.polls);
        EXPECT_EQ(b.sent().front(), hex("80 D2 03 11"));
        // The last unsuccessful poll is followed by a wait as well, so waits and polls are equal
        // in number here.
        EXPECT_EQ(sleeps.waits, std::vector<int>(row.polls, 5000));
        EXPECT_EQ(entries(b.gpk).back(),
                  (Entry{kCreate, 35,
                         "Could not get public key by asking for response to key generation in "
                         "maxGenerationTime",
                         ""}));
    }
}

TEST(TGPK16000KeyGeneration, PublicKeyComesWithTheCommand) {
    Bench<TGPK16000> b(gpkOptions(Kind::Direct));
    Sleeps sleeps;
    b.gpk.setSleeper(sleeps.sleeper());
    ASSERT_EQ(b.gpk.verifyCode(0, kPin, 0), 1);
    b.at("4000");
    std::string modulus;
    std::string exponent;
    ASSERT_EQ(b.gpk.createPrivateKeyFile(modulus, exponent, "40 03", 0, 128, 25), 1);
    // The trailing 82 requests the 130 answer bytes with the command itself, so neither polling
    // nor waiting is needed.
    EXPECT_EQ(b.sent(), hexList({"80 D2 03 11 82"}));
    EXPECT_EQ(sleeps.waits, std::vector<int>{});
    EXPECT_EQ(exponent, "010001");
    // The keep flag was 0, so the key file must hold no public records.
    expectGeneratedKey(b, modulus, false);
}

// The operation is not virtual: through the base class the polling form runs.
TEST(TGPK16000KeyGeneration, BaseClassReferenceGetsThePollingForm) {
    Bench<TGPK16000> b(gpkOptions(Kind::Direct));
    b.gpk.verifyCode(0, kPin, 0);
    b.at("4000");
    TGPK8000& base = b.gpk;
    std::string modulus;
    std::string exponent;
    // The base form sends the command without the length byte at its end. A card that answers
    // directly refuses that with 6700, and the call ends before the first poll.
    EXPECT_EQ(base.createPrivateKeyFile(modulus, exponent, "4002", 1, 128, 25), 0);
    EXPECT_EQ(b.sent(), hexList({"80 D2 82 11"}));
    EXPECT_EQ(entries(b.gpk).back(),
              (Entry{kCreate, 30, "Card return code denotes failure", "return code: 6700"}));
}

TEST(TGPK8000KeyGeneration, Failures) {
    // Answer bytes 2 to 129 are 01 02 ... 80.
    const std::string answer = "0000" + countingHex(129).substr(2);
    // The modulus is expected with its bytes reversed, so it starts with 80 7F and ends with 02
    // 01.
    const std::string expectedModulus = swapByteOrder(countingHex(129).substr(2));
    using Run = std::function<int(TGPK8000&, std::string&, std::string&)>;
    auto polling = [](const std::string& fid, int save, int keySize) -> Run {
        // The arguments are captured by value because the callable outlives the call that made it.
        // The limit of 0 permits exactly one poll.
        return [=](TGPK8000& c, std::string& m, std::string& e) {
            return c.createPrivateKeyFile(m, e, fid, save, keySize, 0);
        };
    };
    auto direct = [](const std::string& fid, int save, int keySize) -> Run {
        return [=](TGPK8000& c, std::string& m, std::string& e) {
            // The downcast is valid only because the loop below builds each bench with a
            // TGPK16000.
            return static_cast<TGPK16000&>(c).createPrivateKeyFile(m, e, fid, save, keySize, 0);
        };
    };
    // Rows that send nothing fail on their parameters. The row with the bad fid has a bad keep
    // flag too, and its entry 5 shows that the fid is checked first. The answer must hold at least
    // the 130 bytes: 100 are refused, while two extra bytes at the end are ignored.
    struct Row {
        const char* name;
        Run run;
        std::vector<std::string> answers; // replace the card's answers, in order
        std::size_t sent;
        int result;
        Entry last;
    } rows[] = {
        {"key size 64",
         polling("4003", 1, 64),
         {},
         0,
         0,
         {kCreate, 0, "Other keySizes than 128 bytes not supported yet", ""}},
        {"key size 256, GPK16000",
         direct("4003", 1, 256),
         {},
         0,
         0,
         {kCreate16, 0, "Other keySizes than 128 bytes not supported yet", ""}},
        {"fid not hex",
         polling("40G3", 2, 128),
         {},
         0,
         0,
         {kCreate, 5, "Call to method calculateSFID failed", ""}},
        {"keep flag 2",
         polling("4003", 2, 128),
         {},
         0,
         0,
         {kCreate, 15, "Param Error: savePublicKeyOnCard must be 0 or 1", ""}},
        {"card refuses",
         direct("4003", 0, 128),
         {"6982"},
         1,
         0,
         {kCreate16, 30, "Card return code denotes failure", "return code: 6982"}},
        {"answer of 100 bytes",
         polling("4003", 0, 128),
         {"9000", countingHex(100) + "9000"},
         2,
         0,
         {kCreate, 40, "Response after key generation does not correspond to keySize", ""}},
        {"GPK16000 61xx without data",
         direct("4003", 0, 128),
         {"6182"},
         1,
         0,
         {kCreate16, 40, "Response after key generation does not correspond to keySize", ""}},
        {"modulus turned round, GPK8000",
         polling("4003", 0, 128),
         {"9000", answer + "9000"},
         2,
         1,
         {}},
        {"modulus turned round, GPK16000, longer answer",
         direct("4003", 0, 128),
         {answer + "FFFF9000"},
         1,
         1,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench<TGPK16000> b;
        Sleeps sleeps;
        b.gpk.setSleeper(sleeps.sleeper());
        // No PIN is presented: the rows that reach the card have their answers injected.
        b.at("4000");
        for (std::size_t i = 0; i < row.answers.size(); ++i)
            b.device.faults().answerBytes(static_cast<int>(i + 1), row.answers[i]);
        std::string modulus = "stale";
        std::string exponent = "stale";
        EXPECT_EQ(row.run(b.gpk, modulus, exponent), row.result);
        EXPECT_EQ(b.sent().size(), row.sent);
        if (row.result == 1) {
            EXPECT_EQ(modulus, expectedModulus);
            EXPECT_EQ(exponent, "010001");
            // A successful run must leave the error list empty.
            EXPECT_EQ(entries(b.gpk), std::vector<Entry>{});
        } else {
            EXPECT_EQ(modulus, "");
            EXPECT_EQ(exponent, "");
            EXPECT_EQ(entries(b.gpk).back(), row.last);
        }
    }
}

// The text fixture that the reader bridge loads: a key pair made on the card signs, and the
// signature verifies under the public key that the card handed out.
TEST(TGPK16000, FixtureCardGeneratesAKeyAndSigns) {
    auto card = SimCardText::buildFromFile(CARD_FIXTURES "/gpk-sample.card");
    SimDevice device;
    device.insertCard(*card);
    TGPK16000 gpk(&device, 0);
    ASSERT_EQ(gpk.open(), 1);
    OpenSsl openssl;
    const std::string message = hex("73 69 67 6E 20 6D 65");
    const std::string hash = openssl.sha1(message);
    const NewKeySignature result = signWithNewKey(gpk, hash);
    // The log has not been cleared since the card was inserted, so the expected list has to
    // account for everything sent after that, open() included.
    EXPECT_EQ(device.log().commands(), newKeySignatureCommands(hash));
    EXPECT_EQ(result.recordModulus, result.modulus);
    EXPECT_TRUE(
        openssl.verifiesWithPublicKey(result.modulus, result.exponent, message, result.signature));
    EXPECT_FALSE(openssl.verifiesWithPublicKey(result.modulus, result.exponent, message + "00",
                                               result.signature));
}

} // namespace
