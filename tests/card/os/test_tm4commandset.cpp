// The commands of the M4 family against the simulated card: session, files, codes, key
// records and signing. The card checks every MAC and deciphers every code itself.
#include "m4bench.h"
#include "tm4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

using cardtest::entries;
using cardtest::Entry;
using cardtest::hex;
using cardtest::hexList;
using namespace m4test;

namespace {

const std::string kReadBinary =
    kLoc + "readBinary(string &readResult,int size,int offset,int secMes)";
const std::string kUpdate = kLoc + "updateBinary(string buffer,int offset,int secMes)";
const std::string kReset = kLoc + "resetSecurityStatus(int mode)";
const std::string kVerify = kLoc + "verifyCode(int &codeStateIsKnown,int &triesLeft,int "
                                   "codeID,string oldCode,string newCode,int secMes)";
const std::string kVerifyShort =
    kLoc + "verifyCode(int codeID,string oldCode,string newCode,int secMes)";
const std::string kChange = kLoc + "changeCode(int &codeStateIsKnown,int &triesLeft,int "
                                   "codeID,string oldCode,string newCode,int secMes)";
const std::string kLoadCse = kLoc + "loadCSE(int seObjectID)";
const std::string kMse2 = kLoc + "manageSecEnvSign(int psoObjectID, int seObjectID)";
const std::string kSend = kLoc + "sendM4Command(string &data,string command, int secMes)";
const std::string kSendShort = kLoc + "sendM4Command(string command, int secMes)";
const std::string kEncStored =
    kLoc + "calculateCommandSMEncXC(string &outCommand,string inCommand,int algo)";
const std::string kGetEnc = kLoc + "getSMEncKey(string &encKey, string &initialVector)";

const std::string kHash = "A9993E364706816ABA3E25717850C26C9CD0D89D"; // SHA-1 of "abc"

// The ENC form of a command with the card's cipher key, from the oracle.
std::string encForm(const std::string& head, const std::string& clearBlocks) {
    // The caller pads the clear text to whole blocks of 8 bytes with 80 00... and writes the
    // matching lengths into the head. An 8-byte PIN becomes 16 bytes, so the head ends in 86 11
    // 01: 17 bytes, the 01 and the cryptogram.
    return head + oracle::tripleDesCbc(kEncKey, kZeroIv, clearBlocks);
}

TEST(TM4CommandSet, OpenAndCloseResetTheSecurityStatus) {
    Bench b;
    // Gives the card a verified code, whose loss after close() shows that the reset took effect.
    ASSERT_EQ(b.m4.verifyCode(1, kPin, 0), 1);
    ASSERT_TRUE(b.card->codeVerified(1));
    EXPECT_EQ(b.m4.close(), 1);
    EXPECT_EQ(b.sent().back(), "80EA0000");
    // The simulated reader keeps the card powered across a disconnect: only the reset forgot.
    EXPECT_FALSE(b.card->codeVerified(1));
    // After close() the device is disconnected, so a transmit fails.
    EXPECT_EQ(b.device.transmit("00A4000C023F00"), 0);

    // Destroying the object sends no reset.
    {
        // A second object on the same device connects again with open() and leaves its scope
        // without close(). The code it verified must still count on the card afterwards.
        TM4_3 other(&b.device, 0);
        ASSERT_EQ(other.open(), 1);
        ASSERT_EQ(other.verifyCode(1, kPin, 0), 1);
    }
    EXPECT_TRUE(b.card->codeVerified(1));
    EXPECT_NE(b.sent().back(), "80EA0000");
}

TEST(TM4CommandSet, CloseGoesOnWhenTheCardRefusesTheReset) {
    Bench b;
    // Planned on an open card, so the first command it meets is the reset sent by close().
    b.device.faults().answerStatusWord(1, 0x6985);
    EXPECT_EQ(b.m4.close(), 1);
    EXPECT_EQ(b.sent(), std::vector<std::string>{"80EA0000"});
    // The entries run from the innermost method outwards. close() adds none of its own, and it
    // still returns 1 and disconnects.
    EXPECT_EQ(entries(b.m4),
              (std::vector<Entry>{
                  {kSend, 60, "CardReturnCode denotes failure", "ReturnCode:6985"},
                  {kSendShort, 20, "Call to method sendM4Command(data,command,secMes) failed", ""},
                  {kReset, 20, "Call to method sendAPDU failed for change command", ""}}));
    EXPECT_EQ(b.device.transmit("00A4000C023F00"), 0);
}

TEST(TM4CommandSet, ResetSecurityStatusModes) {
    Bench b;
    // 61 01 counts as success for the reset, unlike for a VERIFY. Mode 1 sets P2 to 80, while
    // close() sends 00. Mode 2 is refused before anything is sent.
    b.device.faults().answerStatusWord(1, 0x6101);
    EXPECT_EQ(b.m4.resetSecurityStatus(1), 1);
    EXPECT_EQ(b.m4.resetSecurityStatus(2), 0);
    EXPECT_EQ(b.sent(), std::vector<std::string>{"80EA0080"});
    EXPECT_EQ(entries(b.m4), (std::vector<Entry>{{kReset, 5,
                                                  "Param Error: mode must be 0 (=reset MF) or 1 "
                                                  "(reset current DF).",
                                                  "mode:2"}}));
}

// 252 is FC. 2072 bytes are 8 * 252 = 2016 and a rest of 56 (38), so the ninth command starts at
// 2016 = 07E0. Exactly 252 bytes take one command with no empty one behind it, and a size of 0
// succeeds without a command.
TEST(TM4CommandSet, ReadBinaryInPiecesOf252Bytes) {
    struct Row {
        const char* name;
        int size;
        int offset;
        std::vector<std::string> commands;
    } rows[] = {
        {"2072 bytes", 2072, 0,
         hexList({"00 B0 00 00 FC", "00 B0 00 FC FC", "00 B0 01 F8 FC", "00 B0 02 F4 FC",
                  "00 B0 03 F0 FC", "00 B0 04 EC FC", "00 B0 05 E8 FC", "00 B0 06 E4 FC",
                  "00 B0 07 E0 38"})},
        {"792 bytes", 792, 0,
         hexList({"00 B0 00 00 FC", "00 B0 00 FC FC", "00 B0 01 F8 FC", "00 B0 02 F4 24"})},
        {"252 bytes", 252, 0, hexList({"00 B0 00 00 FC"})},
        {"nothing", 0, 0, {}},
        {"from offset 300", 260, 300, hexList({"00 B0 01 2C FC", "00 B0 02 28 08"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        // Moves to the file and leaves an empty log, so the list below starts with the first READ
        // BINARY.
        b.at("3F00 0100 0101");
        std::string out = "stale";
        ASSERT_EQ(b.m4.readBinary(out, row.size, row.offset, 0), 1);
        // The file holds a counting pattern, so a piece that was lost, repeated or joined in the
        // wrong order would break the comparison.
        EXPECT_EQ(out, countingHex(row.size, row.offset));
        EXPECT_EQ(b.sent(), row.commands);
    }
}

// In the last row the second piece would start at 65300 + 252 = 65552, above the 65535 that two
// offset bytes can hold. The first piece would still fit, but the range is checked before anything
// is sent, so the count of commands is 0.
TEST(TM4CommandSet, ReadBinaryFailures) {
    struct Row {
        const char* name;
        int size;
        int offset;
        int secMes;
        int failingCommand; // 0: none planned
        std::size_t sent;
        Entry error;
    } rows[] = {
        {"secure messaging",
         12,
         0,
         1,
         0,
         0,
         {kReadBinary, 10, "Secure Messaging not implemented yet.", ""}},
        {"a later piece ends the file",
         600,
         0,
         0,
         2,
         2,
         {kReadBinary, 15, "CardReturnCode denotes failure", "ReturnCode:6282"}},
        {"negative size",
         -1,
         0,
         0,
         0,
         0,
         {kReadBinary, 5, "Param Error: size and offset must not be negative",
          "size:-1, offset:0"}},
        {"last piece beyond what P1 P2 carry",
         300,
         65300,
         0,
         0,
         0,
         {kReadBinary, 7, "Param Error: offset must be <65536", "offset:65552"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.at("3F00 0100 0101");
        if (row.failingCommand != 0)
            b.device.faults().answerStatusWord(row.failingCommand, 0x6282);
        std::string out = "stale";
        EXPECT_EQ(b.m4.readBinary(out, row.size, row.offset, row.secMes), 0);
        // Also holds for the row in which the first piece was read without trouble: a partial
        // result is not handed out.
        EXPECT_EQ(out, "");
        EXPECT_EQ(b.sent().size(), row.sent);
        EXPECT_EQ(entries(b.m4), std::vector<Entry>{row.error});
    }
}

// Plain writes go in pieces of 240 bytes (F0). 250 bytes at offset 300 (012C) become 240 there and
// 10 at 540 (021C).
TEST(TM4CommandSet, UpdateBinaryInPlain) {
    struct Row {
        const char* name;
        int bytes;
        int offset;
        std::vector<std::string> heads; // the first 5 bytes of each command
    } rows[] = {
        {"300 bytes", 300, 0, hexList({"00 D6 00 00 F0", "00 D6 00 F0 3C"})},
        {"250 bytes", 250, 0, hexList({"00 D6 00 00 F0", "00 D6 00 F0 0A"})},
        {"4 bytes at offset 16", 4, 16, hexList({"00 D6 00 10 04"})},
        {"250 bytes at offset 300", 250, 300, hexList({"00 D6 01 2C F0", "00 D6 02 1C 0A"})},
        {"nothing", 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.at("3F00 0100 0102");
        const std::string data = countingHex(row.bytes, 7);
        ASSERT_EQ(b.m4.updateBinary(data, row.offset, 0), 1);
        std::vector<std::string> heads;
        for (const std::string& c : b.sent())
            heads.push_back(c.substr(0, 10));
        EXPECT_EQ(heads, row.heads);
        // Exactly the given range changed: nothing lands at position 0 for another offset.
        std::string expected(1200, '0');
        // Two digits stand for one byte, so offset 16 begins at digit 32. The 1200 zeros are the
        // whole file of 600 bytes before the write.
        expected.replace(2 * row.offset, data.size(), data);
        EXPECT_EQ(b.file("3F00/0100/0102"), expected);
    }
}

// Write access under ENC, then the ticket file under SIG: the card checks each MAC over its
// own fresh challenge.
TEST(TM4CommandSet, UpdateBinaryUnderSig) {
    // Under SIG a piece has 60 bytes (3C). The length 48 is 72: 2 for the tag 81 and its length,
    // 60 of data and 10 for the MAC part. 300 bytes take five pieces, at 00, 3C, 78, B4 and F0,
    // with a GET CHALLENGE before each.
    struct Row {
        const char* name;
        int bytes;
        std::vector<std::string> heads;
    } rows[] = {
        {"120 bytes", 120,
         hexList(
             {"00 84 00 00 08", "0C D6 00 00 48 81 3C", "00 84 00 00 08", "0C D6 00 3C 48 81 3C"})},
        {"300 bytes, five pieces", 300,
         hexList({"00 84 00 00 08", "0C D6 00 00 48 81 3C", "00 84 00 00 08",
                  "0C D6 00 3C 48 81 3C", "00 84 00 00 08", "0C D6 00 78 48 81 3C",
                  "00 84 00 00 08", "0C D6 00 B4 48 81 3C", "00 84 00 00 08",
                  "0C D6 00 F0 48 81 3C"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        // Two keys are needed: the ENC key for the VERIFY with secMes 2, the SIG key for the
        // writes with secMes 1.
        ASSERT_EQ(b.m4.setSMEncKey(kEncKey, ""), 1);
        ASSERT_EQ(b.m4.setSMSigKey(kSigKey, "", 8), 1);
        ASSERT_EQ(b.m4.verifyCode(4, kWriteCode, 2), 1);
        // Comes after the VERIFY on purpose: the code stays verified when another file is
        // selected, and the emptied log then holds nothing but the update.
        b.at("3F00 4000 4004");
        const std::string data = countingHex(row.bytes, 3);
        ASSERT_EQ(b.m4.updateBinary(data, 0, 1), 1);
        std::vector<std::string> heads;
        // A GET CHALLENGE is 5 bytes long, so 10 digits cover it. For the write 14 digits are
        // kept, to include the tag 81 and the length of the data. rfind with position 0 tests for
        // the beginning of the string.
        for (const std::string& c : b.sent())
            heads.push_back(c.substr(0, c.rfind("0084", 0) == 0 ? 10 : 14));
        EXPECT_EQ(heads, row.heads);
        // 20 digits are a challenge of 8 bytes with its status word. The other answers must be
        // 9000, so no MAC was refused on the way.
        for (const std::string& answer : b.device.log().answers())
            EXPECT_TRUE(answer.size() == 20 || answer == "9000") << answer;
        EXPECT_EQ(b.file("3F00/4000/4004").substr(0, data.size()), data);
    }
}

// 600 bytes would be 240 + 240 + 120. The second piece is refused, so the third is not sent. What
// the first wrote stays in the file: an update that fails halfway is not undone.
TEST(TM4CommandSet, UpdateBinaryStopsAtTheFirstRefusedPiece) {
    Bench b;
    b.at("3F00 0100 0102");
    b.device.faults().answerStatusWord(2, 0x6581);
    EXPECT_EQ(b.m4.updateBinary(countingHex(600, 1), 0, 0), 0);
    EXPECT_EQ(b.sent().size(), 2u);
    EXPECT_EQ(b.file("3F00/0100/0102").substr(0, 480), countingHex(240, 1));
    EXPECT_EQ(entries(b.m4).back(),
              (Entry{kUpdate, 10, "Call to method sendM4Command failed", ""}));
    // Empties the error list, so that the comparison below sees the entry of the odd buffer alone.
    b.m4.clear();
    EXPECT_EQ(b.m4.updateBinary("ABC", 0, 0), 0);
    EXPECT_EQ(entries(b.m4),
              (std::vector<Entry>{{kUpdate, 5,
                                   "Param Error: buffer has unequal number of characters. Check "
                                   "if it is in hex.",
                                   "buffer.size(): 3"}}));
}

// Code verification and change under ENC as the card sees them: right, wrong, blocked.
TEST(TM4CommandSet, CodesUnderEnc) {
    // One card for all the steps. Five wrong codes are sent, but the right PIN in the middle
    // restores the tries, so the card blocks only after the last three in a row. Moving a step
    // changes what the later ones get.
    Bench b;
    ASSERT_EQ(b.m4.setSMEncKey(kEncKey, ""), 1);
    const std::string newPin = "3536373835363738";
    const std::string wrong = "3030303030303030";
    enum Op { Verify, Change };
    struct Step {
        const char* name;
        Op op;
        std::string first;
        std::string second;
        int result;
        // Becomes 1 only with the answer 6983. A wrong code answers 6300, which carries no count,
        // so the state stays unknown.
        int known;
        std::string answer;
        std::optional<Entry> error;
    } steps[] = {
        {"right PIN", Verify, kPin, "", 1, 0, "9000", std::nullopt},
        {"wrong PIN", Verify, wrong, "", 0, 0, "6300",
         Entry{kVerify, 50, "Authentication failed. Wrong code.", "codeID: 1"}},
        {"change", Change, kPin, newPin, 1, 0, "9000", std::nullopt},
        {"old PIN no longer", Verify, kPin, "", 0, 0, "6300",
         Entry{kVerify, 50, "Authentication failed. Wrong code.", "codeID: 1"}},
        {"new PIN", Verify, newPin, "", 1, 0, "9000", std::nullopt},
        {"change with a wrong old PIN", Change, wrong, kPin, 0, 0, "6300",
         Entry{kChange, 50, "Authentication failed. Wrong code.", "codeID: 1"}},
        {"wrong PIN again", Verify, wrong, "", 0, 0, "6300",
         Entry{kVerify, 50, "Authentication failed. Wrong code.", "codeID: 1"}},
        {"last try", Verify, wrong, "", 0, 0, "6300",
         Entry{kVerify, 50, "Authentication failed. Wrong code.", "codeID: 1"}},
        {"blocked", Verify, newPin, "", 0, 1, "6983",
         Entry{kVerify, 40, "Code blocked for Object with ID codeID", "codeID: 1"}},
        {"change of a blocked code", Change, newPin, kPin, 0, 1, "6983",
         Entry{kChange, 40, "Code blocked for Object with ID codeID", "codeID: 1"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Errors and log are emptied per step while the card keeps its state, so each comparison
        // covers one command.
        b.m4.clear();
        b.device.log().clear();
        // Stale values of the caller: both forms report the code state of this very command.
        int known = 7;
        int tries = 7;
        const int result = s.op == Verify ? b.m4.verifyCode(known, tries, 1, s.first, 2)
                                          : b.m4.changeCode(known, tries, 1, s.first, s.second, 2);
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(known, s.known);
        // 0 in all the steps: either no count is known or the code is blocked.
        EXPECT_EQ(tries, 0);
        // VERIFY: 8 bytes of code and 8 of padding make 16, so the inner length is 11 (17 with the
        // 01) and the outer one 13 (19). CHANGE carries both codes, 24 bytes with padding, hence
        // 19 and 1B.
        const std::string expected =
            s.op == Verify ? encForm("0C20008113861101", s.first + "8000000000000000")
                           : encForm("0C2400811B861901", s.first + s.second + "8000000000000000");
        EXPECT_EQ(b.sent(), std::vector<std::string>{expected});
        EXPECT_EQ(b.device.log().answers(), std::vector<std::string>{s.answer});
        EXPECT_EQ(entries(b.m4), s.error ? std::vector<Entry>{*s.error} : std::vector<Entry>{});
    }
}

// The plain form has a class byte of 00 and the codes in clear. The planned status word shows that
// only 9000 passes a VERIFY: 61 00 ends in the same error 60 as 63 C2.
TEST(TM4CommandSet, CodeCommandsInPlain) {
    struct Row {
        const char* name;
        std::function<int(TM4_3&)> run;
        std::uint16_t answer;
        std::string sent;
        std::vector<Entry> errors;
    } rows[] = {
        {"verify of an 8-byte code",
         [](TM4_3& c) { return c.verifyCode(1, kPin, 0); },
         0x9000,
         "0020008108" + kPin,
         {}},
        {"verify answered 63 C2",
         [](TM4_3& c) { return c.verifyCode(1, kPin, 0); },
         0x63C2,
         "0020008108" + kPin,
         {{kVerify, 60, "Card returncode denotes failure.", "Returncode:63C2"},
          {kVerifyShort, 10,
           "Call to method verifyCode(codeStateIsKnown,triesLeft,codeID,code,secMes) failed", ""}}},
        {"verify answered 61 00 is no success",
         [](TM4_3& c) { return c.verifyCode(1, kPin, 0); },
         0x6100,
         "0020008108" + kPin,
         {{kVerify, 60, "Card returncode denotes failure.", "Returncode:6100"},
          {kVerifyShort, 10,
           "Call to method verifyCode(codeStateIsKnown,triesLeft,codeID,code,secMes) failed", ""}}},
        {"change of two 8-byte codes",
         [](TM4_3& c) {
             int k = 0, t = 0;
             // The new code is written with blanks. They must be dropped before the two lengths
             // are compared, since 16 and 23 characters stand for 8 bytes each.
             return c.changeCode(k, t, 1, kPin, "31 32 33 34 35 36 37 38", 0);
         },
         0x9000,
         "0024008110" + kPin + "3132333435363738",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.device.faults().answerStatusWord(1, row.answer);
        // The table has no result column: a row without expected errors must return 1, the others
        // 0.
        EXPECT_EQ(row.run(b.m4), row.errors.empty() ? 1 : 0);
        EXPECT_EQ(b.sent(), std::vector<std::string>{row.sent});
        EXPECT_EQ(entries(b.m4), row.errors);
    }
}

TEST(TM4CommandSet, CodeCommandsRefuseBadParameters) {
    // Builds a call that can sit in the table. The inner lambda copies the arguments, because it
    // runs after this one has returned.
    auto verify = [](int id, std::string code, int secMes) {
        return [=](TM4_3& c) {
            int k = 0, t = 0;
            return c.verifyCode(k, t, id, code, secMes);
        };
    };
    auto change = [](int id, std::string oldCode, std::string newCode, int secMes) {
        return [=](TM4_3& c) {
            int k = 0, t = 0;
            return c.changeCode(k, t, id, oldCode, newCode, secMes);
        };
    };
    struct Row {
        const char* name;
        std::function<int(TM4_3&)> run;
        // Compared as a whole list, since the row without an ENC key leaves three entries: from
        // the getter of the key, from the building of the command and from verifyCode.
        std::vector<Entry> errors;
    } rows[] = {
        {"code 0",
         verify(0, kPin, 0),
         {{kVerify, 20, "Param Error: codeID must be in range 1-127", "codeID: 0"}}},
        {"code 128",
         verify(128, kPin, 2),
         {{kVerify, 20, "Param Error: codeID must be in range 1-127", "codeID: 128"}}},
        {"secMes 1",
         verify(1, kPin, 1),
         {{kVerify, 27, "ParamError: value given for secMes not supported.", "secMes:1"}}},
        {"odd code",
         verify(1, "313", 0),
         {{kVerify, 15, "Param Error: code must be hex of at most 255 bytes", "code.size(): 3"}}},
        {"ENC before any key",
         verify(6, kPin, 2),
         {{kGetEnc, 10, "No key for SM_Enc set.", ""},
          {kEncStored, 10, "Call to method getSMEncKey failed", ""},
          {kVerify, 25, "Call to method calculateCommandSMEncXC failed", "for codeID: 6"}}},
        {"codes of 8 and 6 bytes",
         change(1, kPin, "313233343536", 0),
         {{kChange, 10, "Param Error: oldCode and newCode must have the same length", ""}}},
        {"change of code 128",
         change(128, kPin, kPin, 0),
         {{kChange, 20, "Param Error: codeID must be in range 1-127", "codeID: 128"}}},
        {"change with secMes 3",
         change(1, kPin, kPin, 3),
         {{kChange, 27, "ParamError: value given for secMes not supported.", "secMes:3"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        EXPECT_EQ(row.run(b.m4), 0);
        // The card keeps count of wrong codes, so a bad parameter must be caught before a command
        // goes out and costs a try.
        EXPECT_EQ(b.sent(), std::vector<std::string>{});
        EXPECT_EQ(entries(b.m4), row.errors);
    }
}

TEST(TM4CommandSet, ReadGenKeyEF) {
    Bench b;
    b.at("3F00 4000");
    std::string mod = "stale", exp = "stale";
    // The fid may contain blanks. The file is selected first, then record 1 is read with 84 (132)
    // bytes and record 2 with 18 (24).
    ASSERT_EQ(b.m4.readGenKeyEF(mod, exp, "40 02", 0), 1);
    EXPECT_EQ(b.sent(), hexList({"00 A4 00 00 02 40 02", "00 B2 01 04 84", "00 B2 02 04 18"}));
    // The modulus is the last 128 of the 132 bytes, so the first 4 are cut off.
    EXPECT_EQ(mod, oracle::modulusOf(cardKey()));
    // The last 20 of 24 bytes, leading zeros included: 34 zeros and the 6 digits of 010001 make 40
    // digits.
    EXPECT_EQ(exp, std::string(34, '0') + "010001");

    // With no fid the file selected before is read.
    b.device.log().clear();
    // An empty fid skips the select, so the caller must have selected the key file before, as the
    // first call did.
    ASSERT_EQ(b.m4.readGenKeyEF(mod, exp, "", 0), 1);
    EXPECT_EQ(b.sent(), hexList({"00 B2 01 04 84", "00 B2 02 04 18"}));
}

TEST(TM4CommandSet, ReadGenKeyEFFailures) {
    const std::string where = kLoc;
    struct Row {
        const char* name;
        std::string fid;
        int secMes;
        // Counts from the select of the key file: 1 is the select, 2 the modulus record, 3 the
        // exponent record. 0 plans nothing.
        int plannedCommand;
        std::string plannedAnswer;
        std::size_t sent;
        Entry error;
    } rows[] = {
        {"fid of 3 digits",
         "402",
         0,
         0,
         "",
         0,
         {where, 4, "Param Error: fid has wrong size. Accepted: 2 bytes.", "fid: 402"}},
        {"missing file",
         "4009",
         0,
         0,
         "",
         1,
         {where, 8, "Call to method select failed.", "fid: 4009"}},
        {"modulus record of 130 bytes",
         "4002",
         0,
         2,
         countingHex(130) + "9000",
         2,
         {where, 20,
          "Data returned for modulus record is too short. Expected: 132 bytes, the last 128 "
          "representing the modulus.",
          "data.size()/2:130"}},
        {"exponent record of 23 bytes",
         "4002",
         0,
         3,
         countingHex(23) + "9000",
         3,
         {where, 40,
          "Data returned for exponent record is too short. Expected: 24 bytes, the last 20 "
          "representing the exponent.",
          "data.size()/2:23"}},
        {"second record refused",
         "4002",
         0,
         3,
         "6A83",
         3,
         {where, 30, "Call to method sendM4Command failed", ""}},
        // The READ RECORD has no data: its SIG form cannot be built.
        {"under SIG", "4002", 1, 0, "", 2, {where, 10, "Call to method sendM4Command failed", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        b.at("3F00 4000");
        // Set for every row, so that the row under SIG fails for the missing data and not for a
        // missing key.
        ASSERT_EQ(b.m4.setSMSigKey(kSigKey, "", 8), 1);
        if (row.plannedCommand != 0)
            b.device.faults().answerBytes(row.plannedCommand, row.plannedAnswer);
        std::string mod = "stale", exp = "stale";
        EXPECT_EQ(b.m4.readGenKeyEF(mod, exp, row.fid, row.secMes), 0);
        // Both outputs are emptied, even where the modulus had been read before the exponent
        // record failed.
        EXPECT_EQ(mod + exp, "");
        EXPECT_EQ(b.sent().size(), row.sent);
        // Looks at the last entry, the one of readGenKeyEF itself. Methods further in may have
        // left theirs before it.
        EXPECT_EQ(entries(b.m4).back(), row.error);
    }
}

// The whole signing sequence of a card profile: PIN under ENC, environment, signature; the
// signature verifies with openssl against the public key read from the card.
TEST(TM4CommandSet, SignatureVerifiesWithTheCardsPublicKey) {
    Bench b;
    ASSERT_EQ(b.m4.setSMEncKey(kEncKey, ""), 1);
    int known = 0, tries = 0;
    // The card refuses to sign without this code (6982, see SigningFailures). It stays valid over
    // the selects that follow.
    ASSERT_EQ(b.m4.verifyCode(known, tries, 1, kPin, 2), 1);
    b.at("3F00 4000");
    std::string mod, exp;
    ASSERT_EQ(b.m4.readGenKeyEF(mod, exp, "4002", 0), 1);
    // The reading of the key is not part of what is compared below, so the log starts again here.
    b.device.log().clear();
    // The second argument goes first: environment 30 is loaded with 00 22 03 30, then key 20 is
    // set in it. The PSO relies on both.
    ASSERT_EQ(b.m4.manageSecEnvSign(0x20, 0x30), 1);
    std::string signature;
    ASSERT_EQ(b.m4.rsaSign(signature, kHash, 128), 1);
    EXPECT_EQ(b.sent(), hexList({"00 22 03 30", "00 22 01 B6 03 83 01 20",
                                 ("00 2A 9E 9A 14" + kHash + "80").c_str()}));
    // 256 digits are the 128 bytes of a 1024-bit key, the same 128 that is asked for as 80 at the
    // end of the PSO.
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(oracle::verifySha1Signature(mod, exp, kHash, signature));
    // Counter-check: with the first digit changed from A to B the same signature must fail, so the
    // success above is not one that any hash would get.
    std::string other = kHash;
    other[0] = 'B';
    EXPECT_FALSE(oracle::verifySha1Signature(mod, exp, other, signature));
}

TEST(TM4CommandSet, SigningFailures) {
    const std::string where = kLoc;
    struct Row {
        const char* name;
        bool pinFirst;
        std::function<int(TM4_3&, std::string&)> run;
        // Counts the commands after the move to 3F00 4000. The third is the PSO, behind the two
        // MSE commands, and 0 plans nothing.
        int plannedCommand;
        std::uint16_t plannedAnswer;
        std::vector<std::string> sent;
        std::vector<Entry> errors;
    } rows[] = {
        {"hash of 19 bytes",
         true,
         [](TM4_3& c, std::string& s) { return c.rsaSign(s, kHash.substr(2), 128); },
         0,
         0,
         {},
         {{where, 10, "Param Error: data.  Accepted data hashed with algo sha1!. Len= 20 bytes!",
           "data.length: 38"}}},
        {"61 00 is no signature",
         true,
         [](TM4_3& c, std::string& s) {
             // The result is dropped because the row judges rsaSign alone. If the environment
             // failed, its entries would show up in the error list.
             c.manageSecEnvSign(0x20, 0x30);
             return c.rsaSign(s, kHash, 128);
         },
         3,
         0x6100,
         hexList({"00 22 03 30", "00 22 01 B6 03 83 01 20", "00 2A 9E 9A 14"}),
         {{where, 40, "Card returncode denotes failure.", "returnCode: 6100"}}},
        {"no PIN, no signature",
         false,
         [](TM4_3& c, std::string& s) {
             // Without the PIN the card still accepts both MSE commands. The access rule of the
             // key takes effect at the PSO, which gets 6982.
             c.manageSecEnvSign(0x20, 0x30);
             return c.rsaSign(s, kHash, 128);
         },
         0,
         0,
         hexList({"00 22 03 30", "00 22 01 B6 03 83 01 20", "00 2A 9E 9A 14"}),
         {{where, 40, "Card returncode denotes failure.", "returnCode: 6982"}}},
        {"refused environment, no key selection",
         true,
         [](TM4_3& c, std::string&) { return c.manageSecEnvSign(0x20, 0x30); },
         1,
         0x6A88,
         hexList({"00 22 03 30"}),
         {{kLoadCse, 40, "Card returncode denotes failure.", "returnCode: 6A88"},
          {kMse2, 10, "Call of method loadCSE failed", ""}}},
        {"unknown key",
         true,
         [](TM4_3& c, std::string&) { return c.manageSecEnvSign(0x21, 0x30); },
         0,
         0,
         hexList({"00 22 03 30", "00 22 01 B6 03 83 01 21"}),
         {{kLoc + "manageSecEnvSign(int psoObjectID)", 40, "Card returncode denotes failure.",
           "returnCode: 6A88"},
          {kMse2, 10, "Call of method manageSecEnvSign(psoObjectID) failed", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench b;
        if (row.pinFirst) {
            // Sent before the log is emptied by at(), so this VERIFY does not appear among the
            // expected commands.
            ASSERT_EQ(b.m4.verifyCode(1, kPin, 0), 1);
        }
        b.at("3F00 4000");
        if (row.plannedCommand != 0)
            b.device.faults().answerStatusWord(row.plannedCommand, row.plannedAnswer);
        std::string signature = "stale";
        EXPECT_EQ(row.run(b.m4, signature), 0);
        EXPECT_TRUE(signature == "stale" || signature.empty());
        std::vector<std::string> heads;
        // Five bytes at most are compared, on both sides, so the table can give the PSO without
        // its hash. The 4-byte command for the environment is kept whole.
        for (const std::string& c : b.sent())
            heads.push_back(c.substr(0, std::min<std::size_t>(c.size(), 10)));
        std::vector<std::string> expected;
        for (const std::string& c : row.sent)
            expected.push_back(c.substr(0, std::min<std::size_t>(c.size(), 10)));
        EXPECT_EQ(heads, expected);
        EXPECT_EQ(entries(b.m4), row.errors);
    }
}

// The M4 chain is the same command set; only the source in its error locations differs.
TEST(TM4CommandSet, BothChainsNameTheirOwnSource) {
    auto card = m4Card();
    SimDevice device;
    device.insertCard(*card);
    TM4_3 m43(&device, 1);
    TM4 m4(&device, 1);
    std::string out;
    // The casts give both pointers the common base type that the list needs. The loop then runs
    // the same two failing calls through either class.
    for (TM4CommandSet* c : {static_cast<TM4CommandSet*>(&m43), static_cast<TM4CommandSet*>(&m4)}) {
        ASSERT_EQ(c->open(), 1);
        // Secure messaging is not supported for reading, and the key in the next call is too
        // short. Neither gets as far as a command, and each leaves one entry whose location can be
        // compared.
        EXPECT_EQ(c->readBinary(out, 4, 0, 1), 0);
        EXPECT_EQ(c->setSMSigKey("00", "", 0), 0);
    }
    const std::string m43Loc = ".\\src\\tm4_3user.cpp:";
    const std::string m4Loc = ".\\src\\tm4user.cpp:";
    const std::string sig = "setSMSigKey(string sigKey, string initialVector)";
    const std::string read = "readBinary(string &readResult,int size,int offset,int secMes)";
    // Keeps the locations alone, since numbers and texts are the same in both classes.
    auto locations = [](TPXError& e) {
        std::vector<std::string> out;
        for (const Entry& entry : entries(e))
            out.push_back(entry.location);
        return out;
    };
    EXPECT_EQ(locations(m43), (std::vector<std::string>{m43Loc + read, m43Loc + sig}));
    EXPECT_EQ(locations(m4), (std::vector<std::string>{m4Loc + read, m4Loc + sig}));
}

// The ISO forms stay reachable beside the card's own.
TEST(TM4CommandSet, IsoFormsStayReachable) {
    // A method in a derived class hides the base class forms of the same name unless they are
    // brought in again, so it already counts here that the calls compile.
    Bench b;
    b.at("3F00 0100 0102");
    TISO7816Card& iso = b.m4;
    // The form without secMes, called on the card class itself.
    EXPECT_EQ(b.m4.updateBinary("0102", 3), 1);
    // The ISO form sends the number as P2 unchanged, so the caller sets bit 8 himself: 81 for code
    // 1. The card's own form would refuse 81, which is 129, as above 127.
    EXPECT_EQ(iso.verifyCode(0x81, kPin), 1);
    EXPECT_EQ(b.sent(), hexList({"00 D6 00 03 02 01 02", ("00 20 00 81 08" + kPin).c_str()}));
}

} // namespace
