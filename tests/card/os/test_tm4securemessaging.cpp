// The SIG and ENC forms, the key stores, GET CHALLENGE and sendM4Command of the M4 family.
// Expected MACs and cryptograms come from the openssl command, never from the code under test.
#include "m4bench.h"

#include <gtest/gtest.h>

#include <functional>

using cardtest::entries;
using cardtest::Entry;
using cardtest::hex;
using namespace m4test;

namespace {

const std::string kSigTransform = kLoc; // the transformations give no signature text
// These location texts are expected values, compared as part of whole entries. Blanks and
// parameter names count, so a change in the tested text must be repeated here character by
// character.
const std::string kSigStored =
    kLoc + "calculateCommandSMSigXC(string &outCommand,string inCommand,int algo)";
const std::string kEncTransform =
    kLoc + "calculateCommandSMEncXC(string &outCommand,string inCommand,string key,int algo)";
const std::string kEncStored =
    kLoc + "calculateCommandSMEncXC(string &outCommand,string inCommand,int algo)";
const std::string kSend = kLoc + "sendM4Command(string &data,string command, int secMes)";
const std::string kSendShort = kLoc + "sendM4Command(string command, int secMes)";
const std::string kGetSig = kLoc + "getSMSigKey(string sigKey, string &initialVector)";
const std::string kGetEnc = kLoc + "getSMEncKey(string &encKey, string &initialVector)";
const std::string kSetSig = kLoc + "setSMSigKey(string sigKey, string initialVector)";
const std::string kSetEnc = kLoc + "setSMEncKey(string encKey, int mode)";
const std::string kChallenge = kLoc + "getChallenge(string &challenge,int len)";

// Eight bytes fed to the bench as the card's answer to GET CHALLENGE. With a fixed challenge the
// MAC input can be written out in the rows; a challenge drawn by the card could not be.
const std::string kCardChallenge = "A1B2C3D4E5F60718";

// The secured form of a command with the MAC over macInput, which each row spells out byte by
// byte: the challenge, CLA' INS P1 P2 and data object 81, each block padded.
TEST(TM4SecureMessaging, SigFormIsByteExact) {
    // With tag and length, 60 data bytes give an object of 62 bytes, two short of a block
    // boundary, so both paddings add two bytes: 8000 or 0000.
    const std::string d60 = countingHex(60);
    // Six data bytes with tag and length fill exactly one block. This is the boundary where the
    // paddings differ: ISO padding appends a whole block 80 00.., zero padding appends nothing.
    const std::string d6 = "0A0B0C0D0E0F";
    const std::string ch = kCardChallenge;
    struct Row {
        const char* name;
        std::string command;
        int challengeLen;
        int algo;
        std::string iv;
        // CLA' is the class with the bits 0C set: 00 becomes 0C and 80 becomes 8C. The four header
        // bytes always need four bytes of padding, while the eight-byte challenge goes in front as
        // it is.
        std::string macInput;
        std::string macIv; // the vector the oracle chains from
        // All that precedes the MAC object. The new Lc is the old one plus 12: two bytes for tag
        // and length of object 81, ten for 8E 08 and the MAC. So 3C (60) becomes 48 (72) and 06
        // becomes 12 (18).
        std::string securedHead;
    } rows[] = {
        {"60 data bytes, ISO padding, challenge 8", "00 D6 00 00 3C" + d60, 8, 0, "",
         ch + "0CD60000 80000000" + "813C" + d60 + "8000", kZeroIv, "0CD6000048 813C" + d60},
        {"60 data bytes, zero padding", "00D600003C" + d60, 8, 1, "",
         ch + "0CD60000 00000000" + "813C" + d60 + "0000", kZeroIv, "0CD6000048813C" + d60},
        {"data object 81 of 8 bytes, ISO padding adds a block", "00D6000006" + d6, 8, 0, "",
         ch + "0CD6000080000000" + "8106" + d6 + "8000000000000000", kZeroIv,
         "0CD6000012 8106" + d6},
        {"data object 81 of 8 bytes, zero padding adds nothing", "00D6000006" + d6, 8, 1, "",
         ch + "0CD6000000000000" + "8106" + d6, kZeroIv, "0CD6000012 8106" + d6},
        {"challenge length 0", "00D6000006" + d6, 0, 0, "",
         "0CD6000080000000" + std::string("8106") + d6 + "8000000000000000", kZeroIv,
         "0CD6000012 8106" + d6},
        {"the Le of the command is dropped", "00D6000006" + d6 + "FF", 8, 0, "",
         ch + "0CD6000080000000" + "8106" + d6 + "8000000000000000", kZeroIv,
         "0CD6000012 8106" + d6},
        {"an explicit zero vector equals the empty one", "00D6000006" + d6, 8, 0, kZeroIv,
         ch + "0CD6000080000000" + "8106" + d6 + "8000000000000000", kZeroIv,
         "0CD6000012 8106" + d6},
        {"another vector", "00D6000006" + d6, 8, 0, "0011223344556677",
         ch + "0CD6000080000000" + "8106" + d6 + "8000000000000000", "0011223344556677",
         "0CD6000012 8106" + d6},
        {"proprietary class", "80E2000006" + d6, 0, 0, "",
         "8CE2000080000000" + std::string("8106") + d6 + "8000000000000000", kZeroIv,
         "8CE2000012 8106" + d6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        // With length 0 no challenge is requested, so there is no answer to prepare.
        if (row.challengeLen != 0)
            b.device.faults().answerBytes(1, kCardChallenge + "9000");
        const std::string mac = oracle::retailMac(kSigKey, row.macIv, hex(row.macInput));
        // A filled output string shows that the method replaces its content and does not append to
        // it.
        std::string out = "stale";
        ASSERT_EQ(b.m4.calculateCommandSMSigXC(out, row.command, kSigKey, row.iv, row.challengeLen,
                                               row.algo),
                  1);
        // The rows hold blanks for easier reading, and hex() brings them to the plain digit form
        // of the output. The MAC comes from the oracle, so an error in the tested padding or
        // chaining cannot cancel itself out.
        EXPECT_EQ(out, hex(row.securedHead) + "8E08" + mac);
        // Building the secured form sends nothing but the GET CHALLENGE; the secured command
        // itself is merely returned to the caller.
        EXPECT_EQ(b.sent(), row.challengeLen == 0 ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"0084000008"});
        EXPECT_EQ(entries(b.m4), std::vector<Entry>{});
    }
}

// The data are ISO padded, enciphered and wrapped in object 86, whose first value byte is 01.
// Eight bytes of code grow to 16 with padding, L counts the 01 as well and is 17 (11), and Lc'
// adds tag and length to make 19 (13). Two codes give 24, 25 (19) and 27 (1B) in the same way.
TEST(TM4SecureMessaging, EncFormIsByteExact) {
    const std::string code = "3132333435363738";
    const std::string newCode = "4142434445464748";
    struct Row {
        const char* name;
        std::string command;
        std::string iv;
        // The padding is already written out here, so the oracle's cryptogram also pins the
        // padding. Data that end on a block boundary still get a full block 80 00.., as both code
        // rows show.
        std::string clearBlocks; // what the oracle enciphers
        std::string cbcIv;
        std::string head; // CLA' INS P1 P2 Lc' 86 L 01
        // The ENC form keeps a trailing Le and puts it after the cryptogram without counting it in
        // Lc', whereas the SIG form drops it.
        std::string le;
    } rows[] = {
        {"VERIFY of an 8-byte code", "00 20 00 81 08" + code, "", code + "8000000000000000",
         kZeroIv, "0C20008113861101", ""},
        {"CHANGE REFERENCE DATA of two 8-byte codes", "00 24 00 81 10" + code + newCode, "",
         code + newCode + "8000000000000000", kZeroIv, "0C2400811B861901", ""},
        {"an Le stays behind the cryptogram", "80CA000003ABCDEF10", "", "ABCDEF8000000000", kZeroIv,
         "8CCA00000B860901", "10"},
        {"an explicit zero vector equals the empty one", "0020008108" + code, kZeroIv,
         code + "8000000000000000", kZeroIv, "0C20008113861101", ""},
        {"another vector", "0020008108" + code, "F0E1D2C3B4A59687", code + "8000000000000000",
         "F0E1D2C3B4A59687", "0C20008113861101", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        const std::string cryptogram = oracle::tripleDesCbc(kEncKey, row.cbcIv, row.clearBlocks);
        std::string out = "stale";
        ASSERT_EQ(b.m4.calculateCommandSMEncXC(out, row.command, kEncKey, row.iv, 0), 1);
        EXPECT_EQ(out, row.head + cryptogram + row.le);
        // There is no challenge in the ENC form, so the card is not addressed at all.
        EXPECT_EQ(b.sent(), std::vector<std::string>{});
    }
}

// Faulty input is refused with one entry and nothing goes to the card, even where the SIG form
// would fetch a challenge.
TEST(TM4SecureMessaging, TransformationsRefuseBadInput) {
    using Run = std::function<int(TM4_3&, std::string&)>;
    // Both factories return a closure that runs after they have returned, so the arguments must be
    // captured by value. References to the parameters would dangle by the time the loop calls run.
    auto sig = [](std::string command, std::string key, std::string iv, int challengeLen,
                  int algo) -> Run {
        return [=](TM4_3& c, std::string& out) {
            return c.calculateCommandSMSigXC(out, command, key, iv, challengeLen, algo);
        };
    };
    auto enc = [](std::string command, std::string key, std::string iv, int algo) -> Run {
        return [=](TM4_3& c, std::string& out) {
            return c.calculateCommandSMEncXC(out, command, key, iv, algo);
        };
    };
    // A well-formed command for the rows that spoil another argument, so that the expected entry
    // can come from that argument alone.
    const std::string data6 = "00D6000006010203040506";
    struct Row {
        const char* name;
        Run run;
        // The sizes in the descriptions count hex digits, not bytes: a vector of 5 bytes is
        // reported as 10. Some rows break several rules at once and so fix the order of the
        // checks. The ENC row with algo 1 also has a bad key and an odd command, yet algo is
        // reported; the 7-byte vector and the 16-byte key are each reported before the data that
        // fall short of Lc.
        Entry error;
    } rows[] = {
        {"SIG vector of 5 bytes",
         sig(data6, kSigKey, "0011223344", 8, 0),
         {kSigTransform, 5,
          "Param Error: initialVector has wrong length. Accepted: 8 bytes, hex, or ''",
          "initialVector.size():10"}},
        {"SIG algo 2",
         sig(data6, kSigKey, "", 8, 2),
         {kSigTransform, 80,
          "Param error: algo not supported /not implemented yet. Use 0 for iMac3 and 1 for Mac3",
          "algo: 2"}},
        {"SIG with a 16-byte key",
         sig(data6, kSigKey.substr(0, 32), "", 8, 0),
         {kSigTransform, 10, "Param Error: key has wrong number of characters. Expected: 24.",
          "key.size():32"}},
        {"SIG of an odd command",
         sig("00D600000", kSigKey, "", 8, 0),
         {kSigTransform, 20,
          "Param Error: inCommand has uneven number of characters. Are you sure you gave it in "
          "hex?",
          "inCommand.size():9"}},
        {"SIG of a 4-byte command",
         sig("00D60000", kSigKey, "", 8, 0),
         {kSigTransform, 25, "Param Error: inCommand must hold at least CLA INS P1 P2 Lc",
          "inCommand.size():8"}},
        {"SIG whose new Lc would exceed 255",
         sig("00D60000F4" + countingHex(244), kSigKey, "", 8, 0),
         {kSigTransform, 27,
          "Param Error: command data too long for secure messaging. Accepted: at most 243 bytes",
          "lc: 244"}},
        {"SIG challenge length 12",
         sig(data6, kSigKey, "", 12, 0),
         {kSigTransform, 30, "Param error: challengeLen must be a multiple of 8 bytes or 0",
          "challengeLen: 12"}},
        {"ENC algo 1 looks at neither key nor command",
         enc("0", "00", "", 1),
         {kEncTransform, 500, "algo: not supported", ""}},
        {"ENC vector of 7 bytes",
         enc("002000810831323334", kEncKey, "00112233445566", 0),
         {kEncTransform, 5, "Param Error: initialVector has wrong length. Accepted: 8 bytes, hex",
          "initialVector.size():14"}},
        {"ENC with a 16-byte key",
         enc("0020008104313233", kEncKey.substr(16), "", 0),
         {kEncTransform, 10, "Param Error: key has wrong number of characters. Expected: 24.",
          "key.size():32"}},
        {"ENC of an odd command",
         enc("002000810", kEncKey, "", 0),
         {kEncTransform, 20,
          "Param Error: inCommand has uneven number of characters. Are you sure you gave it in "
          "hex?",
          "inCommand.size():9"}},
        {"ENC of a 4-byte command",
         enc("00200081", kEncKey, "", 0),
         {kEncTransform, 25, "Param Error: inCommand must hold at least CLA INS P1 P2 Lc",
          "inCommand.size():8"}},
        {"ENC of a command without data",
         enc("00B2010484", kEncKey, "", 0),
         {kEncTransform, 26, "Param Error: inCommand carries no data or fewer than its Lc",
          "inCommand.size():10, lc:132"}},
        {"ENC of a command with Lc 00",
         enc("00B2010400", kEncKey, "", 0),
         {kEncTransform, 26, "Param Error: inCommand carries no data or fewer than its Lc",
          "inCommand.size():10, lc:0"}},
        {"ENC of data shorter than Lc",
         enc("002000810831323334", kEncKey, "", 0),
         {kEncTransform, 26, "Param Error: inCommand carries no data or fewer than its Lc",
          "inCommand.size():18, lc:8"}},
        {"ENC whose new Lc would exceed 255",
         enc("00D60000F8" + countingHex(248), kEncKey, "", 0),
         {kEncTransform, 27,
          "Param Error: command data too long for secure messaging. Accepted: at most 247 bytes",
          "lc: 248"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        std::string out = "stale";
        EXPECT_EQ(row.run(b.m4, out), 0);
        // The caller's old text must be gone after a refusal, so that a caller who ignores the
        // result cannot send a stale command.
        EXPECT_EQ(out, "");
        // This holds for the SIG rows with challenge length 8 too: the arguments are checked
        // before the challenge is requested.
        EXPECT_EQ(b.sent(), std::vector<std::string>{});
        EXPECT_EQ(entries(b.m4), std::vector<Entry>{row.error});
    }
}

// The largest data whose secured form still has a one-byte Lc (the session refuses the whole
// command later when it exceeds 255 bytes).
TEST(TM4SecureMessaging, LargestSecuredFormsFillTheLcByte) {
    Bench b;
    std::string out;
    // The SIG form adds 12 bytes, so 243 data bytes give exactly 255 (FF), and 244 would give 256.
    // Challenge length 0 keeps the card out of the test.
    ASSERT_EQ(b.m4.calculateCommandSMSigXC(out, "00D60000F3" + countingHex(243), kSigKey, "", 0, 0),
              1);
    EXPECT_EQ(out.substr(0, 14), "0CD60000FF81F3");
    // Five header bytes and the Lc' bytes behind them, two digits each; there is no Le to count.
    EXPECT_EQ(out.size(), 2u * (5 + 255));
    // The ENC limit follows from whole blocks. 247 bytes are padded to 248, the 01 makes L 249
    // (F9), and tag and length make Lc' 251 (FB). One more data byte would pad to 256, and the
    // length would no longer fit into one byte.
    ASSERT_EQ(b.m4.calculateCommandSMEncXC(out, "00D60000F7" + countingHex(247), kEncKey, "", 0),
              1);
    EXPECT_EQ(out.substr(0, 16), "0CD60000FB86F901");
    EXPECT_EQ(out.size(), 2u * (5 + 251));
}

// A command without data has no Lc: its fifth byte is taken as one, the data run short and the
// SIG form fails after it has fetched the challenge.
TEST(TM4SecureMessaging, SigOfAFiveByteCommandFailsAfterTheChallenge) {
    Bench b;
    std::string out = "stale";
    // The fifth byte 84 is read as an Lc of 132, so a data field of 144 bytes is expected. Without
    // data there are just the two bytes of tag and length and the ten of the MAC object: 12 bytes,
    // logged as 24 digits.
    EXPECT_EQ(b.m4.calculateCommandSMSigXC(out, "00 B2 01 04 84", kSigKey, "", 8, 0), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(b.sent(), std::vector<std::string>{"0084000008"});
    EXPECT_EQ(entries(b.m4),
              (std::vector<Entry>{
                  {kSigTransform, 70,
                   "SOmething wrong here. new dataField.size() should be the old lc +12 bytes!",
                   "datafield.size: 24, lc+12:144"}}));
}

// The MAC input holds the challenge as the card sent it: an answer of any other length than the
// one asked for secures nothing, and the command is not sent.
TEST(TM4SecureMessaging, SigRefusesAChallengeOfWrongLength) {
    struct Row {
        const char* name;
        // The last two bytes are the status and do not count as challenge, so A1B2C3D4 with 9000
        // is received as 4. The status is 9000 in all three rows, which leaves the length check as
        // the one thing that can stop the command.
        std::string answer;
        const char* received;
    } rows[] = {
        {"four bytes",
         "A1B2C3D4"
         "9000",
         "4"},
        {"no bytes", "9000", "0"},
        {"nine bytes",
         kCardChallenge + "AA"
                          "9000",
         "9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.device.faults().answerBytes(1, row.answer);
        std::string out = "stale";
        EXPECT_EQ(b.m4.calculateCommandSMSigXC(out, "00D6000002ABCD", kSigKey, "", 8, 0), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(b.sent(), std::vector<std::string>{"0084000008"});
        EXPECT_EQ(
            entries(b.m4),
            (std::vector<Entry>{{kSigTransform, 36, "Card returned a challenge of wrong length",
                                 std::string("challengeLen: 8, received: ") + row.received}}));

        // Through the session: only the GET CHALLENGE reaches the card.
        Bench s;
        // The stored challenge length 8 makes sendM4Command take the path that fetches a challenge
        // before it secures the command.
        ASSERT_EQ(s.m4.setSMSigKey(kSigKey, "", 8), 1);
        s.device.faults().answerBytes(1, row.answer);
        EXPECT_EQ(s.m4.sendM4Command("00D6000002ABCD", 1), 0);
        // The failure must not fall back to sending the command unsecured.
        EXPECT_EQ(s.sent(), std::vector<std::string>{"0084000008"});
    }
}

TEST(TM4SecureMessaging, KeyStores) {
    Bench b;
    TM4_3& m4 = b.m4;
    std::string key, iv;
    int len = -1;
    EXPECT_EQ(m4.getSMSigKey(key, iv, len), 0);
    EXPECT_EQ(m4.getSMEncKey(key, iv), 0);
    EXPECT_EQ(entries(m4), (std::vector<Entry>{{kGetSig, 10, "No key for SM_SIG set.", ""},
                                               {kGetEnc, 10, "No key for SM_Enc set.", ""}}));
    m4.clear();

    ASSERT_EQ(m4.setSMSigKey(kSigKey, "", 8), 1);
    ASSERT_EQ(m4.setSMEncKey(kEncKey, "0011223344556677"), 1);
    ASSERT_EQ(m4.getSMSigKey(key, iv, len), 1);
    // An empty vector is stored and returned as empty. The zero vector takes its place later, in
    // the transformation, which treats both alike.
    EXPECT_EQ(key + "|" + iv + "|" + std::to_string(len), kSigKey + "||8");
    ASSERT_EQ(m4.getSMEncKey(key, iv), 1);
    EXPECT_EQ(key + "|" + iv, kEncKey + "|0011223344556677");

    // Every refused store also loses what was stored before.
    struct Row {
        const char* name;
        std::function<int(TM4_3&)> run;
        Entry error;
    } rows[] = {
        {"SIG key of 47 digits",
         [](TM4_3& c) { return c.setSMSigKey(kSigKey.substr(1), "", 8); },
         {kSetSig, 10,
          "Param Error: sigKey (hex)  must be 16 or 24 bytes long. Only iMAC3 supported at this "
          "time",
          "sigKey.size(): 47"}},
        {"SIG vector of 5 bytes",
         [](TM4_3& c) { return c.setSMSigKey(kSigKey, "0011223344", 8); },
         {kSetSig, 40, "Param Error: initialVector. Accepted: '' or 8 bytes long (hex).",
          "initialVector.size(): 10"}},
        {"challenge length 12",
         [](TM4_3& c) { return c.setSMSigKey(kSigKey, "", 12); },
         {kSetSig, 50, "Param Error: challengeLen. Accepted: 0 or a multiple of 8.",
          "challengeLen:12"}},
        {"challenge length -8",
         [](TM4_3& c) { return c.setSMSigKey(kSigKey, "", -8); },
         {kSetSig, 50, "Param Error: challengeLen. Accepted: 0 or a multiple of 8.",
          "challengeLen:-8"}},
        {"ENC key of 20 bytes",
         [](TM4_3& c) { return c.setSMEncKey(kEncKey.substr(8), ""); },
         {kSetEnc, 10,
          "Param Error: encKey (hex)  must be 16 or 24 bytes long. Only iMAC3 supported at this "
          "time",
          "encKey.size(): 40"}},
        {"ENC vector of 9 bytes",
         [](TM4_3& c) { return c.setSMEncKey(kEncKey, "001122334455667788"); },
         {kSetEnc, 40, "Param Error: initialVector. Accepted: '' or 8 bytes long (hex).",
          "initialVector.size(): 18"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both stores are filled afresh for each row, because the refused call of the row before
        // has emptied one of them.
        ASSERT_EQ(m4.setSMSigKey(kSigKey, "", 8), 1);
        ASSERT_EQ(m4.setSMEncKey(kEncKey, ""), 1);
        // The failed read at the end of the previous row has left an entry, which would spoil the
        // exact comparison below.
        m4.clear();
        EXPECT_EQ(row.run(m4), 0);
        EXPECT_EQ(entries(m4), std::vector<Entry>{row.error});
        // The location of the expected error tells which store the row tried to change, and so
        // which one has to be empty now.
        const bool sig = row.error.location == kSetSig;
        EXPECT_EQ(sig ? m4.getSMSigKey(key, iv, len) : m4.getSMEncKey(key, iv), 0);
        // In the first row key still holds the ENC key read before the loop, so the empty string
        // also shows that a failed read clears its output.
        EXPECT_EQ(key, "");
    }
}

// A 16-byte key is stored, but both forms want 24 bytes: every secured command then fails.
TEST(TM4SecureMessaging, SixteenByteKeysAreStoredButNotUsable) {
    Bench b;
    ASSERT_EQ(b.m4.setSMSigKey(kSigKey.substr(0, 32), "", 8), 1);
    ASSERT_EQ(b.m4.setSMEncKey(kEncKey.substr(0, 32), ""), 1);
    // The key length is checked before the challenge is requested, so even the SIG command sends
    // nothing, as the last check of this test confirms.
    EXPECT_EQ(b.m4.sendM4Command("00D6000002ABCD", 1), 0);
    EXPECT_EQ(b.m4.sendM4Command("00D6000002ABCD", 2), 0);
    const Entry keySize{kSigTransform, 10,
                        "Param Error: key has wrong number of characters. Expected: 24.",
                        "key.size():32"};
    // Each layer adds its own entry when the one below fails, so a chain reads from the cause
    // outwards: transformation, stored-key form, three-argument sendM4Command, two-argument
    // sendM4Command.
    EXPECT_EQ(
        entries(b.m4),
        (std::vector<Entry>{
            keySize,
            {kSigStored, 20,
             "Call to method calculateCommandSMSigXC(outCommand,inCommand,key,initialVector,algo) "
             "failed",
             ""},
            {kSend, 15, "Call to method calculateCommandSMSigXC failed", ""},
            {kSendShort, 20, "Call to method sendM4Command(data,command,secMes) failed", ""},
            {kEncTransform, 10, keySize.message, keySize.desc},
            {kEncStored, 20,
             "Call to method calculateCommandSMEncXC(outCommand,inCommand,key,initialVector,algo) "
             "failed",
             ""},
            {kSend, 20, "Call to method calculateCommandSMEnc failed", ""},
            {kSendShort, 20, "Call to method sendM4Command(data,command,secMes) failed", ""}}));
    EXPECT_EQ(b.sent(), std::vector<std::string>{});
}

TEST(TM4SecureMessaging, SendM4CommandRefusals) {
    struct Row {
        const char* name;
        // 0 sends the command plain, 1 uses the SIG form, 2 the ENC form. The value 3 is in the
        // accepted range but has its own refusal, and 7 lies outside it.
        int secMes;
        std::vector<Entry> errors;
    } rows[] = {
        {"SIG before any key",
         1,
         {{kGetSig, 10, "No key for SM_SIG set.", ""},
          {kSigStored, 10, "Call to method getSMSigKey failed", ""},
          {kSend, 15, "Call to method calculateCommandSMSigXC failed", ""}}},
        {"ENC before any key",
         2,
         {{kGetEnc, 10, "No key for SM_Enc set.", ""},
          {kEncStored, 10, "Call to method getSMEncKey failed", ""},
          {kSend, 20, "Call to method calculateCommandSMEnc failed", ""}}},
        {"SIG and ENC", 3, {{kSend, 30, "secMes=3 (=SIG+Enc) not implemented yet", ""}}},
        {"secMes 7", 7, {{kSend, 40, "Param Error: secMes. Accepted: 0-3", "secMes:7"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        std::string data = "stale";
        // This calls the form with a data argument directly, so the chains end at kSend, without
        // the further entry that the two-argument form adds.
        EXPECT_EQ(b.m4.sendM4Command(data, "00D6000002ABCD", row.secMes), 0);
        EXPECT_EQ(data, "");
        EXPECT_EQ(b.sent(), std::vector<std::string>{});
        EXPECT_EQ(entries(b.m4), row.errors);
    }
}

// Success depends on the first status byte: 61 and 90 pass whatever the second byte is, so 9001
// counts as success. On failure the data that came with the status are withheld, as 0102 before
// 6A82 shows.
TEST(TM4SecureMessaging, SendM4CommandJudgesSw1) {
    struct Row {
        const char* name;
        const char* answer;
        int result;
        std::string data;
        std::vector<Entry> errors;
    } rows[] = {
        {"61 10 passes its data on", "ABCD6110", 1, "ABCD", {}},
        {"90 01", "9001", 1, "", {}},
        {"6A 82",
         "01026A82",
         0,
         "",
         {{kSend, 60, "CardReturnCode denotes failure", "ReturnCode:6A82"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.device.faults().answerBytes(1, row.answer);
        std::string data = "stale";
        // With secMes 0 no keys are needed, and the command goes out unchanged except for its
        // blanks.
        EXPECT_EQ(b.m4.sendM4Command(data, "00 B2 01 04 84", 0), row.result);
        EXPECT_EQ(data, row.data);
        EXPECT_EQ(b.sent(), std::vector<std::string>{"00B2010484"});
        EXPECT_EQ(entries(b.m4), row.errors);
    }
}

// The length goes into the last command byte, so 16 is sent as 10. A length of 0 passes the local
// check and is refused by the card with 6700, while 255 and -1 are refused before anything is
// sent.
TEST(TM4SecureMessaging, GetChallenge) {
    struct Row {
        int len;
        int result;
        std::vector<std::string> sent;
        std::vector<Entry> errors;
    } rows[] = {
        {8, 1, {"0084000008"}, {}},
        {16, 1, {"0084000010"}, {}},
        {0,
         0,
         {"0084000000"},
         {{kChallenge, 30, "Card returncode denotes failure.", "Returncode:6700"}}},
        {255, 0, {}, {{kChallenge, 10, "Param Error: len must be <255", "len: 255"}}},
        {-1, 0, {}, {{kChallenge, 10, "Param Error: len must be <255", "len: -1"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.len);
        Bench b;
        std::string challenge = "stale";
        EXPECT_EQ(b.m4.getChallenge(challenge, row.len), row.result);
        // Two digits per byte. The product is formed for successful rows alone, so the negative
        // length is never converted to unsigned.
        EXPECT_EQ(challenge.size(), row.result == 1 ? 2u * row.len : 0u);
        EXPECT_EQ(b.sent(), row.sent);
        EXPECT_EQ(entries(b.m4), row.errors);
    }
}

// Secured commands that the simulated card checks: it recomputes the MAC over its own
// challenge and deciphers the code with its own keys.
TEST(TM4SecureMessaging, CardAcceptsWhatTheCommandSetSecures) {
    Bench b;
    ASSERT_EQ(b.m4.setSMSigKey(kSigKey, "", 8), 1);
    ASSERT_EQ(b.m4.setSMEncKey(kEncKey, ""), 1);
    // The code travels enciphered, so success here means that the card recovered it from the
    // cryptogram with its own key.
    ASSERT_EQ(b.m4.sendM4Command("0020008408" + kWriteCode, 2), 1);
    b.at("3F00 4000 4004");
    ASSERT_EQ(b.m4.sendM4Command("00D6000103ABCDEF", 1), 1);
    // The command writes three bytes at offset 1, which are the six digits from index 2 of the
    // file's hex text.
    EXPECT_EQ(b.file("3F00/4000/4004").substr(2, 6), "ABCDEF");
    // With a wrong SIG key the card refuses the MAC.
    ASSERT_EQ(b.m4.setSMSigKey(kEncKey, "", 8), 1);
    EXPECT_EQ(b.m4.sendM4Command("00D6000103010203", 1), 0);
    // 6988 is the ISO 7816-4 status for incorrect secure messaging data objects. Together with the
    // unchanged file below it shows that the MAC is checked before anything is written.
    EXPECT_EQ(b.device.log().answers().back(), "6988");
    EXPECT_EQ(b.file("3F00/4000/4004").substr(2, 6), "ABCDEF");
}

} // namespace
