/*
 * Checks which command bytes the TM3 methods send, how they judge the status word and which error
 * entries they leave. A Bench joins a simulated card, a simulated device and a TM3 that is already
 * open. Most tests plan an answer on the device, run one method, then compare the device's log and
 * the error list with a table row. Two tests let the card answer by itself, and there the order of
 * the steps matters because PIN, tries and challenge carry over. The RSA keys are shared by the
 * benches, while the card state is not.
 */
#include "../cardtest.h"
#include "../openssloracle.h"
#include "simcardbuilder.h"
#include "simdevice.h"
#include "simm3personality.h"
#include "tm3.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using cardtest::entries;
using cardtest::Entry;
using cardtest::hex;
using cardtest::hexList;

namespace {

const std::string kLoc = ".\\src\\tm3.cpp:";
const std::string kVerify =
    kLoc + "verifyCode(int &codeStateIsKnown,int &triesLeft,int codeID,string oldCode,string "
           "newCode)";
const std::string kVerifyIso = kLoc + "verifyCode(int codeID,string oldCode,string newCode)";
const std::string kChange = kLoc + "changeCode(int &codeStateIsKnown,int &triesLeft, int "
                                   "codeNr,string oldCode,string newCode,int secure)";
const std::string kChallenge = kLoc + "getChallenge(string &challenge,int len)";
const std::string kExtAuth = kLoc + "externalAuthenticate(int keyNr,string response)";
const std::string kMse = kLoc + "manageSecEnvSign(int id)";
const std::string kPso = kLoc + "performRSASign(string data)";
const std::string kSign = kLoc + "rsaSign(int id,string data)";

// The PIN 1234 as the card class codes it (the characters twice) and the access code 5.
const std::string kPin = "3132333431323334";
const std::string kAccessCode = "F6071DA3B84E2C95";
// 20 bytes, which gives the length byte 14 in the PSO commands below.
const std::string kHash = "A9993E364706816ABA3E25717850C26C9CD0D89D";

// Members are initialised in the order of their declaration, so `terminal` must stay above
// `terminalPublic`, which is derived from it.
struct Keys {
    std::string card = oracle::newRsaKey(1024);
    std::string terminal = oracle::newRsaKey(1024);
    std::string terminalPublic = oracle::publicKeyOf(terminal);
};

// The keys are made at the first call and then kept. Making RSA keys is slow, and the signature
// test needs the very key that its Bench put on the card.
const Keys& keys() {
    static const Keys k;
    return k;
}

// The order of the members matters. The TM3 holds a pointer to the device, and the device works on
// the card, so destruction in reverse order takes the TM3 first and the card last.
struct Bench {
    // Codes 1 and 5 start with three tries. Key 20, under the MF, is the public half of the
    // terminal key, with which the card checks EXTERNAL AUTHENTICATE. Key 2 in 4000/4002 signs,
    // and may be used only after code 1.
    std::unique_ptr<SimCard> card =
        SimCardBuilder()
            .atr("3B BA 13 00 81 31 86 5D 00 64 05 0A 02 01 31 80 90 00 8B")
            .personality(std::make_unique<SimM3Personality>())
            .code(1, kPin, 3)
            .code(5, kAccessCode, 3)
            .keyFile("3F00/0015", {{20, keys().terminalPublic}})
            .df("3F00/4000")
            .keyFile("3F00/4000/4002", {{2, keys().card}}, {},
                     SimAccessRules().use(SimAccess::afterCode(1)))
            .build();
    SimDevice device;
    TM3 m3{&device, 0};
    // The gtest ASSERT macros cannot be used in a constructor, hence EXPECT. Opening sends no
    // command, so the log is still empty when a test begins.
    Bench() {
        device.insertCard(*card);
        EXPECT_EQ(m3.open(), 1);
    }
    std::vector<std::string> sent() { return device.log().commands(); }
};

using Command = std::function<int(TM3&, std::string&)>;

// Captures the arguments by value, since the command runs long after this call has returned. The
// two outputs are dropped here; BlockedCodeSetsTheOutputs looks at them.
Command verify(int id, std::string code) {
    return [=](TM3& c, std::string&) {
        int known = 0, tries = 0;
        return c.verifyCode(known, tries, id, code);
    };
}

Command change(int nr, std::string oldCode, std::string newCode, int secure) {
    return [=](TM3& c, std::string&) {
        int known = 0, tries = 0;
        return c.changeCode(known, tries, nr, oldCode, newCode, secure);
    };
}

// Each command as it reaches the card, and how the status word is judged.
TEST(TM3, CommandsAndStatusWords) {
    // 127 bytes AA and one byte 01 make 128 bytes, hence the length byte 80 in the command. Key 20
    // is hex 14 and appears in P2 as 94, with bit 8 set.
    const std::string response = std::string(2 * 127, 'A') + "01";
    // The same status word is judged by command: 61 00 fails a VERIFY but passes a CHANGE, and 63
    // 00 means a wrong code for VERIFY but a missing object for CHANGE. In `output`, no value
    // means that the command has no output to compare, while an empty string means that it must be
    // empty afterwards.
    struct Row {
        const char* name;
        Command run;
        const char* answer; // injected for the first command
        std::string sent;
        int result;
        std::optional<std::string> output;
        std::vector<Entry> errors;
    } rows[] = {
        {"VERIFY of a 4-byte code with blanks",
         verify(1, "31 32 33 34"),
         "9000",
         "00 20 00 81 04 31 32 33 34",
         1,
         std::nullopt,
         {}},
        {"VERIFY answered 61 00",
         verify(1, kPin),
         "6100",
         "0020008108" + kPin,
         0,
         std::nullopt,
         {{kVerify, 60, "Card returncode denotes failure.", "Returncode:6100"}}},
        {"VERIFY answered 63 C2",
         verify(1, kPin),
         "63C2",
         "0020008108" + kPin,
         0,
         std::nullopt,
         {{kVerify, 60, "Card returncode denotes failure.", "Returncode:63C2"}}},
        {"VERIFY answered 63 00",
         verify(1, kPin),
         "6300",
         "0020008108" + kPin,
         0,
         std::nullopt,
         {{kVerify, 50, "Authentication failed. Wrong code.", "codeID: 1"}}},
        {"CHANGE of two 4-byte codes answered 61 00",
         change(1, "31323334", "35363738", 0),
         "6100",
         "00 24 00 81 08 31323334 35363738",
         1,
         std::nullopt,
         {}},
        {"CHANGE answered 63 00: no such object",
         change(1, "31323334", "35363738", 0),
         "6300",
         "0024008108 31323334 35363738",
         0,
         std::nullopt,
         {{kChange, 5, "No Object wit ID codeNr on card", "codeNr: 1"}}},
        {"CHANGE answered 63 C1",
         change(1, "31323334", "35363738", 0),
         "63C1",
         "0024008108 31323334 35363738",
         0,
         std::nullopt,
         {{kChange, 6, "Card returncode denotes failure.", "Returncode:63C1"}}},
        {"GET CHALLENGE of 16 bytes",
         [](TM3& c, std::string& out) { return c.getChallenge(out, 16); },
         "00112233445566778899AABBCCDDEEFF9000",
         "00 84 00 00 10",
         1,
         "00112233445566778899AABBCCDDEEFF",
         {}},
        {"GET CHALLENGE of 254 bytes",
         [](TM3& c, std::string& out) { return c.getChallenge(out, 254); },
         "9000",
         "00 84 00 00 FE",
         1,
         "",
         {}},
        {"GET CHALLENGE refused",
         [](TM3& c, std::string& out) { return c.getChallenge(out, 8); },
         "6A86",
         "0084000008",
         0,
         "",
         {{kChallenge, 2, "Card returncode denotes failure.", "Returncode:6A86"}}},
        {"EXTERNAL AUTHENTICATE with key 20",
         [=](TM3& c, std::string&) { return c.externalAuthenticate(20, response); },
         "9000",
         "00 82 00 94 80" + response,
         1,
         std::nullopt,
         {}},
        {"EXTERNAL AUTHENTICATE refused",
         [=](TM3& c, std::string&) { return c.externalAuthenticate(20, response); },
         "6300",
         "0082009480" + response,
         0,
         std::nullopt,
         {{kExtAuth, 1, "Card returncode denotes failure.", "Returncode:6300"}}},
        {"MSE for key 2",
         [](TM3& c, std::string&) { return c.manageSecEnvSign(2); },
         "9000",
         "00 22 41 B6 04 84 02 28 02",
         1,
         std::nullopt,
         {}},
        {"PSO of a hash",
         [](TM3& c, std::string& out) { return c.performRSASign(out, kHash, 128); },
         "CAFE9000",
         "00 2A 9E 9A 14" + kHash + "80",
         1,
         "CAFE",
         {}},
        {"PSO refused",
         [](TM3& c, std::string& out) { return c.performRSASign(out, kHash, 128); },
         "CAFE6982",
         "002A9E9A14" + kHash + "80",
         0,
         "",
         {{kPso, 2, "Card returncode denotes failure.", "Returncode:6982"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        // Planned after the Bench has opened the card, so command 1 is the one the row runs.
        b.device.faults().answerBytes(1, row.answer);
        std::string out = "stale";
        EXPECT_EQ(row.run(b.m3, out), row.result);
        if (row.output) {
            EXPECT_EQ(out, *row.output);
        }
        // The list must hold exactly this one command, so a 61 00 is also shown not to trigger a
        // GET RESPONSE. hex() lets the table write its bytes with blanks.
        EXPECT_EQ(b.sent(), std::vector<std::string>{hex(row.sent)});
        EXPECT_EQ(entries(b.m3), row.errors);
    }
}

// 6983 is the answer from which both methods fill their outputs although they return 0: the state
// is known and no try is left.
TEST(TM3, BlockedCodeSetsTheOutputs) {
    struct Row {
        const char* name;
        std::function<int(TM3&, int&, int&)> run;
        Entry error;
    } rows[] = {
        {"VERIFY",
         [](TM3& c, int& k, int& t) { return c.verifyCode(k, t, 1, kPin); },
         {kVerify, 40, "Code blocked for Object with ID codeID", "codeID: 1"}},
        {"CHANGE",
         [](TM3& c, int& k, int& t) { return c.changeCode(k, t, 1, kPin, kPin, 0); },
         {kChange, 4, "Code blocked for Object with ID codeNr", "codeNr: 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.device.faults().answerStatusWord(1, 0x6983);
        // Both start with values other than the expected 1 and 0, so an output left untouched
        // would show.
        int known = 0, tries = 7;
        EXPECT_EQ(row.run(b.m3, known, tries), 0);
        EXPECT_EQ(known, 1);
        EXPECT_EQ(tries, 0);
        EXPECT_EQ(entries(b.m3), std::vector<Entry>{row.error});
    }
}

// The rows sit just outside the limits. Code numbers end at 127 because P2 carries them beside the
// set bit 8: code 1 is sent as 81, and 128 would not fit. A challenge may have at most 254 bytes,
// and key numbers must fit one byte.
TEST(TM3, BadParametersSendNothing) {
    struct Row {
        const char* name;
        Command run;
        Entry error;
    } rows[] = {
        {"VERIFY of code 0",
         verify(0, kPin),
         {kVerify, 20, "Param Error: codeID must be in range 1-127", "codeID: 0"}},
        {"VERIFY of code 128",
         verify(128, kPin),
         {kVerify, 20, "Param Error: codeID must be in range 1-127", "codeID: 128"}},
        {"VERIFY of an odd code",
         verify(1, "31323"),
         {kVerify, 25, "Param Error: code must be hex of at most 255 bytes", "code.size(): 5"}},
        {"CHANGE with secure messaging",
         change(1, kPin, kPin, 1),
         {kChange, 0, "Secure Messaging not implemented yet", ""}},
        {"CHANGE of codes of 4 and 5 bytes",
         change(1, "31323334", "3132333435", 0),
         {kChange, 1, "Param Error: oldCode and newCode must have the same length", ""}},
        {"CHANGE of code 128",
         change(128, kPin, kPin, 0),
         {kChange, 2, "Param Error: codeNr must be <128", "codeNr: 128"}},
        {"GET CHALLENGE of 255 bytes",
         [](TM3& c, std::string& out) { return c.getChallenge(out, 255); },
         {kChallenge, 0, "Param Error: len must be <255", "len: 255"}},
        {"EXTERNAL AUTHENTICATE with key 300",
         [](TM3& c, std::string&) { return c.externalAuthenticate(300, "00"); },
         {kExtAuth, 2, "Param Error: keyNr must be in range 0-255", "keyNr: 300"}},
        {"MSE for key 256",
         [](TM3& c, std::string&) { return c.manageSecEnvSign(256); },
         {kMse, 2, "Param Error: id must be in range 0-255", "id: 256"}},
        {"PSO of 41 digits",
         [](TM3& c, std::string& out) { return c.performRSASign(out, kHash + "1", 128); },
         {kPso, 0, "Param Error: data has uneven nr. of characters. Is it hex?",
          "data: " + kHash + "1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        std::string out = "stale";
        EXPECT_EQ(row.run(b.m3, out), 0);
        // Some commands have no output and leave the string alone, others may clear it first. Both
        // are accepted, but nothing else may appear in it.
        EXPECT_TRUE(out == "stale" || out.empty()) << out;
        EXPECT_EQ(b.sent(), std::vector<std::string>{});
        EXPECT_EQ(entries(b.m3), std::vector<Entry>{row.error});
    }
}

// The MSE chooses the key and the PSO signs with it. Once the choice is refused, a PSO would run
// with whatever was set before, so rsaSign stops there and empties the signature.
TEST(TM3, RsaSignSendsNoPsoAfterAFailedMse) {
    Bench b;
    b.device.faults().answerStatusWord(1, 0x6A88);
    std::string signature = "stale";
    EXPECT_EQ(b.m3.rsaSign(signature, 2, kHash, 128), 0);
    EXPECT_EQ(signature, "");
    EXPECT_EQ(b.sent(), hexList({"00 22 41 B6 04 84 02 28 02"}));
    // The inner method writes its entry first, then the caller adds its own.
    EXPECT_EQ(entries(b.m3),
              (std::vector<Entry>{{kMse, 1, "Card returncode denotes failure.", "Returncode:6A88"},
                                  {kSign, 0, "Call of method manageSecEnvSign failed", ""}}));
}

// The ISO interface reaches the M3 VERIFY: P2 with bit 8 set, and only 9000 counts.
TEST(TM3, IsoVerifyIsTheM3Form) {
    Bench b;
    // Through the base class only the short form with number and code is called, and the virtual
    // call ends in TM3.
    TISO7816Card& iso = b.m3;
    EXPECT_EQ(iso.verifyCode(5, kAccessCode), 1);
    // Faults count from the moment they are planned: one VERIFY has already passed, and this
    // answer meets the next.
    b.device.faults().answerStatusWord(1, 0x6100);
    EXPECT_EQ(iso.verifyCode(5, kAccessCode), 0);
    EXPECT_EQ(b.sent(), std::vector<std::string>(2, "0020008508" + kAccessCode));
    // The first VERIFY succeeded and left nothing. The second leaves an entry from the long form,
    // then one from the short form that called it.
    EXPECT_EQ(
        entries(b.m3),
        (std::vector<Entry>{
            {kVerify, 60, "Card returncode denotes failure.", "Returncode:6100"},
            {kVerifyIso, 10,
             "Call to method verifyCode(codeStateIsKnown,triesLeft,codeID,code,secMes) failed",
             ""}}));
}

// What the M3 card class does with the card: PIN, PIN change, terminal authentication with the
// access code, and a signature that openssl verifies.
TEST(TM3, CardClassSequenceAgainstTheSimulator) {
    // One card for the whole sequence, as later steps rest on earlier ones.
    Bench b;
    int known = 0, tries = 0;
    ASSERT_EQ(b.m3.verifyCode(known, tries, 1, kPin), 1);
    const std::string newPin = "3536373835363738";
    ASSERT_EQ(b.m3.changeCode(known, tries, 1, kPin, newPin, 0), 1);
    // The old PIN must fail after the change. It costs one try, so the new PIN still gets through.
    EXPECT_EQ(b.m3.verifyCode(known, tries, 1, kPin), 0);
    ASSERT_EQ(b.m3.verifyCode(known, tries, 1, newPin), 1);

    // Terminal authentication: the card checks response ^ e mod n against its challenge.
    std::string challenge;
    ASSERT_EQ(b.m3.getChallenge(challenge, 16), 1);
    ASSERT_EQ(challenge.size(), 32u);
    // A raw RSA operation needs a block as long as the modulus: 112 zero bytes and the 16 of the
    // challenge make 128. The leading zeros also keep the number below the modulus.
    const std::string response =
        oracle::rawPrivate(keys().terminal, std::string(2 * 112, '0') + challenge);
    ASSERT_EQ(b.m3.externalAuthenticate(20, response), 1);
    // The challenge was good for that one command.
    EXPECT_EQ(b.m3.externalAuthenticate(20, response), 0);
    EXPECT_EQ(b.device.log().answers().back(), "6985");
    // With a new challenge open, the old response is refused for its content (6300) and not for
    // lack of a challenge (6985).
    ASSERT_EQ(b.m3.getChallenge(challenge, 16), 1);
    EXPECT_EQ(b.m3.externalAuthenticate(20, response), 0);
    EXPECT_EQ(b.device.log().answers().back(), "6300");
    TISO7816Card& iso = b.m3;
    EXPECT_EQ(iso.verifyCode(5, kAccessCode), 1);

    // The card class signs after selecting the key file.
    for (const char* fid : {"3F00", "4000", "4002"})
        ASSERT_EQ(b.m3.select(fid, 0, 0), 1);
    std::string signature;
    // Needs the PIN verified above, which the authentication and the selects have not undone.
    ASSERT_EQ(b.m3.rsaSign(signature, 2, kHash, 128), 1);
    EXPECT_TRUE(
        oracle::verifySha1Signature(oracle::modulusOf(keys().card), "010001", kHash, signature));
    // sent() returns a new vector at each call, so it is kept here: both iterators below must
    // belong to the same one.
    const std::vector<std::string> sent = b.sent();
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              hexList({"00 22 41 B6 04 84 02 28 02", ("00 2A 9E 9A 14" + kHash + "80").c_str()}));
}

// The steps share one card and count down its three tries: the wrong PIN leaves 2, the change with
// a wrong old PIN leaves 1 (63C1), code 9 does not touch the counter, and the last wrong PIN
// leaves 0. After that even the right PIN gets 6983. Reordering the steps changes the answers.
TEST(TM3, CodeAnswersOfTheSimulatedCard) {
    Bench b;
    const std::string wrong = "3030303030303030";
    struct Step {
        const char* name;
        Command run;
        const char* answer;
    } steps[] = {
        {"wrong PIN", verify(1, wrong), "6300"},
        {"change with a wrong old PIN", change(1, wrong, kPin, 0), "63C1"},
        {"change of a code the card lacks", change(9, kPin, kPin, 0), "6300"},
        {"wrong PIN, last try", verify(1, wrong), "6300"},
        {"blocked", verify(1, kPin), "6983"},
        {"change of the blocked code", change(1, kPin, kPin, 0), "6983"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        std::string unused;
        // No step may succeed, since a right code before the block would spoil the count.
        EXPECT_EQ(s.run(b.m3, unused), 0);
        EXPECT_EQ(b.device.log().answers().back(), s.answer);
    }
}

} // namespace
