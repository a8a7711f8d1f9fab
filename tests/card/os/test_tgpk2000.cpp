// The GPK2000 command set against the simulated card. Known answers of the secure messaging
// come from the openssl command, never from the code under test.
#include "gpktest.h"
#include "tgpk2000.h"
#include "tpxconstructorexception.h"

#include <gtest/gtest.h>

#include <functional>

using cardtest::entries;
using cardtest::Entry;
using cardtest::hex;
using cardtest::hexList;
using namespace gpktest;

namespace {

using GpkBench = Bench<TGPK2000>;

const std::string kLoc = ".\\src\\tgpk2000.cpp:";
const std::string kVerify = kLoc + "verifyCode(int &codeStateIsKnown,int &triesLeft,int "
                                   "codeNr,string code,int enciphered)";
const std::string kVerifyShort = kLoc + "verifyCode(int codeNr,string code,int enciphered)";
const std::string kSetCode = kLoc + "setSecretCode(int &codeStateIsKnown,int &triesLeft, int "
                                    "mode, int codeNr,string secretCode1, string "
                                    "secretCode2,int enciphered)";
const std::string kChange = kLoc + "changeCode(int &codeStateIsKnown,int &triesLeft, int "
                                   "codeNr,string oldCode,string newCode,int secure)";
const std::string kSfid = kLoc + "calculateSFID(string &sfid, string fid)";
const std::string kReadBinary =
    kLoc + "readBinary(string &readResult,int size,int offset,int secMes, int dataUnit)";
const std::string kUpdate =
    kLoc + "updateBinary(string buffer,int offset,int secure, int dataUnit)";
const std::string kReadRecord =
    kLoc + "readRecord(string &readResult,int recNo,int size,bool secure)";
const std::string kSelectFileKey =
    kLoc + "selectFileKey(string fid,int keyNr,int level,string random)";
const std::string kSessionKey =
    kLoc + "calculateSessionKey(string &sessionKey,string data,string key)";
const std::string kActivate = kLoc + "activateSecMesState(string keyFid,string key, int keyNr, "
                                     "int level, string random)";
const std::string kSend = kLoc + "executeSendCommandSecure(string command)";
const std::string kRetrieve = kLoc + "executeRetrieveCommandSecure(string &result, string command)";
const std::string kSystemKey =
    kLoc + "calculateCardSystemKey(string &cardSystemKey,string motherSystemKey,string data)";
const std::string kPutCryptoData = kLoc + "putCryptoData(string data)";
const std::string kPkSign = kLoc + "pkSign(string &signature,int length,int paddingMode)";
const std::string kCryptoContext = kLoc + "selectCryptoContext(string sFID,int opMode)";

const std::string kNewPin = "3837363534333231";

// Nothing of a key or a code may show in an error entry.
void expectNoSecretIn(TPXError& list, const std::vector<std::string>& secrets) {
    for (const Entry& e : entries(list))
        for (const std::string& secret : secrets) {
            EXPECT_EQ(e.desc.find(secret), std::string::npos) << e;
            EXPECT_EQ(e.message.find(secret), std::string::npos) << e;
        }
}

TEST(TGPK2000, ConstructorExceptionPassesThrough) {
    EXPECT_THROW(TGPK2000(nullptr, 0), TPXConstructorException);
    SimDevice device;
    TGPK2000 gpk(&device, 0);
    EXPECT_EQ(gpk.getSessionKey(), "");
}

// ---------------------------------------------------------------------------------------------
// Secure messaging, checked against openssl

TEST(TGPK2000SecureMessaging, KeyDerivationsMatchTheOracle) {
    OpenSsl openssl;
    const std::string data = "0011223344556677";
    const std::string key = "0123456789ABCDEFFEDCBA9876543210";
    GpkBench b;
    std::string sessionKey = "stale";
    ASSERT_EQ(b.gpk.calculateSessionKey(sessionKey, "00 11 22 33 44 55 66 77", key), 1);
    EXPECT_EQ(sessionKey, openssl.derive(key, data));
    std::string systemKey;
    ASSERT_EQ(b.gpk.calculateCardSystemKey(systemKey, key, data), 1);
    EXPECT_EQ(systemKey, sessionKey);
    // Equal key halves give equal result halves.
    ASSERT_EQ(b.gpk.calculateCardSystemKey(systemKey, "0123456789ABCDEF0123456789ABCDEF", data), 1);
    EXPECT_EQ(systemKey.substr(0, 16), systemKey.substr(16));
    EXPECT_EQ(b.sent(), std::vector<std::string>{});
}

// The whole exchange from a known card random and terminal random: the command, the session
// key, the card's cryptogram, the enciphered PIN block, the checksums of a write and a read.
TEST(TGPK2000SecureMessaging, ExchangeMatchesTheOracle) {
    OpenSsl openssl;
    GpkBench b;
    b.at("");
    const std::string random = TGPK2000::defaultTerminalRandom;
    ASSERT_EQ(b.gpk.activateSecMesState("3F11", "4041 4243 4445 4647 4849 4A4B 4C4D 4E4F", 0, 0,
                                        "3C9D 0E7A 51B6 F248"),
              1);
    ASSERT_EQ(b.sent(), hexList({"80 28 00 11 08 3C 9D 0E 7A 51 B6 F2 48", "00 C0 00 00 0C"}));
    EXPECT_EQ(b.device.log().answers()[0], "610C");
    const std::string answer = b.device.log().answers()[1];
    ASSERT_EQ(answer.size(), 2u * 12 + 4);
    const std::string cardRandom = answer.substr(8, 16);
    const std::string sessionKey = openssl.derive(kCardKey, cardRandom);
    EXPECT_EQ(b.gpk.getSessionKey(), sessionKey);
    EXPECT_EQ(answer.substr(0, 8), openssl.des(sessionKey, random).substr(8, 8));

    // The PIN block of an enciphered VERIFY, accepted by the card.
    b.device.log().clear();
    ASSERT_EQ(b.gpk.verifyCode(0, kPin, 1), 1);
    EXPECT_EQ(b.sent(),
              std::vector<std::string>{"0420000008" + openssl.des(sessionKey, kPin, true)});

    // A secure write of 10 bytes: the checksum is the last 3 bytes of the MAC of the command.
    b.at("4000 4005");
    const std::string data = "A0A1A2A3A4A5A6A7A8A9";
    ASSERT_EQ(b.gpk.updateBinary(data, 0, 1, 4), 1);
    const std::string command = "04D600000D" + data;
    EXPECT_EQ(b.sent(),
              std::vector<std::string>{command + openssl.mac(sessionKey, command).substr(10, 6)});
    EXPECT_EQ(b.body("3F00/4000/4005").substr(0, 20), data);

    // A secure read: the card's checksum is the first 3 bytes of the MAC of command || data.
    b.device.log().clear();
    std::string read;
    ASSERT_EQ(b.gpk.readBinary(read, 10, 0, 1, 4), 1);
    EXPECT_EQ(read, data);
    EXPECT_EQ(b.sent(), hexList({"04 B0 00 00 0D"}));
    EXPECT_EQ(b.device.log().answers()[0],
              data + openssl.mac(sessionKey, "04B000000D" + data).substr(0, 6) + "9000");
}

TEST(TGPK2000SecureMessaging, BuildMacPadsOnlyPartBlocks) {
    OpenSsl openssl;
    GpkBench b;
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    b.gpk.setSessionKey(key);
    struct Row {
        const char* name;
        std::string data;
        std::string blocks; // what the oracle chains
    } rows[] = {
        {"one whole block", "0102030405060708", "0102030405060708"},
        {"9 bytes: a second, padded block", "010203040506070809",
         "01020304050607080900000000000000"},
        {"two whole blocks, no padding block", countingHex(16), countingHex(16)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(b.gpk.buildMAC(row.data), openssl.mac(key, row.blocks));
    }
    EXPECT_EQ(b.gpk.buildMAC(""), "0000000000000000");
    b.gpk.setSessionKey("0011");
    EXPECT_EQ(b.gpk.buildMAC("01"), "");
    EXPECT_EQ(entries(b.gpk),
              (std::vector<Entry>{{kLoc + "buildMAC(string data)", 0, "invalid SessionKey",
                                   "SessionKey.length():4"}}));
}

TEST(TGPK2000SecureMessaging, OneBitOfTheReadChecksumWrongIsError3) {
    GpkBench b;
    b.activate();
    b.at("4000 4004");
    std::string read;
    ASSERT_EQ(b.gpk.readBinary(read, 8, 0, 1, 4), 1);
    std::string answer = b.device.log().answers()[0];
    // Last checksum byte, lowest bit.
    const std::size_t at = answer.size() - 5;
    answer[at] = answer[at] == '0' ? '1' : '0';
    b.device.faults().answerBytes(1, answer);
    read = "stale";
    EXPECT_EQ(b.gpk.readBinary(read, 8, 0, 1, 4), 0);
    EXPECT_EQ(read, "");
    EXPECT_EQ(entries(b.gpk),
              (std::vector<Entry>{
                  {kRetrieve, 3, "Secure Messaging: comparison of checkSum failed",
                   "Maybe wrong sessionkey set?"},
                  {kReadBinary, 10, "Call to method executeRetrieveCommandSecure failed", ""}}));
}

TEST(TGPK2000SecureMessaging, WrongCardKeyIsError20AndEndsTheSession) {
    GpkBench b;
    b.activate();
    ASSERT_EQ(b.gpk.getSessionKey().size(), 32u);
    const std::string wrongKey = "505152535455565758595A5B5C5D5E5F";
    EXPECT_EQ(b.gpk.activateSecMesState("3F11", wrongKey, 0, 0, TGPK2000::defaultTerminalRandom),
              0);
    EXPECT_EQ(b.gpk.getSessionKey(), "");
    EXPECT_EQ(entries(b.gpk),
              (std::vector<Entry>{{kActivate, 20,
                                   "Comparison of cardSessionKey and calculated SessionKey went "
                                   "wrong. Wrong key,level or keyFid?",
                                   ""}}));
    // Without a session nothing secure is sent.
    b.gpk.clear();
    b.device.log().clear();
    std::string read;
    EXPECT_EQ(b.gpk.verifyCode(0, kPin, 1), 0);
    EXPECT_EQ(b.gpk.executeSendCommandSecure("04D6000004AA"), 0);
    EXPECT_EQ(b.gpk.executeRetrieveCommandSecure(read, "04B0000004"), 0);
    EXPECT_EQ(b.sent(), std::vector<std::string>{});
    EXPECT_EQ(
        entries(b.gpk),
        (std::vector<Entry>{
            {kVerify, 5, "sessionKey has wrong length.Make sure secMes has been activated.", ""},
            {kVerifyShort, 10,
             "Call to method verifyCode(codeStateIsKnown,triesLeft,codeNr,code,enciphered) "
             "failed",
             ""},
            {kSend, 0, "No sessionkey available", ""},
            {kRetrieve, 0, "No sessionkey available", ""}}));
}

TEST(TGPK2000SecureMessaging, LevelAndKeyNumberGoIntoTheCommand) {
    GpkBench b;
    b.at("");
    EXPECT_EQ(b.gpk.selectFileKey("3F 11", 0, 1, "0001020304050607"), 1);
    EXPECT_EQ(b.gpk.selectFileKey("3F11", 3, 0, "0001020304050607"), 0);
    EXPECT_EQ(b.sent(), hexList({"80 28 00 31 08 00 01 02 03 04 05 06 07",
                                 "80 28 03 11 08 00 01 02 03 04 05 06 07"}));
    EXPECT_EQ(entries(b.gpk),
              (std::vector<Entry>{
                  {kSelectFileKey, 2, "Card Return Code denotes failure", "ReturnCode: 6A88"}}));
}

// Without a terminal random from the caller every exchange draws its own.
TEST(TGPK2000SecureMessaging, EmptyRandomDrawsAFreshOne) {
    GpkBench b;
    b.at("");
    ASSERT_EQ(b.gpk.activateSecMesState("3F11", kCardKey, 0, 0, ""), 1);
    ASSERT_EQ(b.gpk.activateSecMesState("3F11", kCardKey, 0, 0, " "), 1);
    const std::vector<std::string> sent = b.sent();
    ASSERT_EQ(sent.size(), 4u);
    const std::string first = sent[0].substr(10);
    const std::string second = sent[2].substr(10);
    EXPECT_EQ(sent[0].substr(0, 10), "8028001108");
    EXPECT_EQ(first.size(), 16u);
    EXPECT_NE(first, TGPK2000::defaultTerminalRandom);
    EXPECT_NE(first, second);
}

TEST(TGPK2000SecureMessaging, ShortCardAnswersFailWithoutReadingPastThem) {
    struct Row {
        const char* name;
        std::function<int(TGPK2000&)> run;
        const char* answer; // replaces the answer to the command named below
        int command;
        Entry error;
    } rows[] = {
        {"select file key answer of 3 bytes",
         [](TGPK2000& c) {
             return c.activateSecMesState("3F11", kCardKey, 0, 0, TGPK2000::defaultTerminalRandom);
         },
         "010203 9000",
         2,
         {kActivate, 12, "Answer of the card too short", "response: 010203"}},
        {"select file key answer of 6 bytes",
         [](TGPK2000& c) {
             return c.activateSecMesState("3F11", kCardKey, 0, 0, TGPK2000::defaultTerminalRandom);
         },
         "010203040506 9000",
         2,
         {kActivate, 15, "Call of method calculateKey() failed", "random: 0506, key-length: 32"}},
        {"secure read answer of 2 bytes",
         [](TGPK2000& c) {
             std::string out;
             return c.executeRetrieveCommandSecure(out, "04B0000004");
         },
         "0102 9000",
         1,
         {kRetrieve, 4, "Secure Messaging: answer too short for the checkSum", "answer bytes: 2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GpkBench b;
        b.activate();
        b.at("4000 4004");
        b.gpk.clear();
        b.device.faults().answerBytes(row.command, row.answer);
        EXPECT_EQ(row.run(b.gpk), 0);
        EXPECT_EQ(entries(b.gpk).back(), row.error);
        expectNoSecretIn(b.gpk, {kCardKey});
    }
}

// ---------------------------------------------------------------------------------------------
// Secret codes

TEST(TGPK2000Codes, VerifyRightWrongAndBlocked) {
    for (int enciphered : {0, 1}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        GpkBench b;
        if (enciphered)
            b.activate();
        struct Step {
            std::string code;
            int result;
            int stateKnown;
            int tries;
            std::vector<Entry> errors;
        } steps[] = {
            {kPin, 1, 0, 0, {}},
            {kNewPin, 0, 1, 2, {{kVerify, 20, "Verification of secretcode failed", "codeNr:0"}}},
            {kNewPin, 0, 1, 1, {{kVerify, 20, "Verification of secretcode failed", "codeNr:0"}}},
            {kNewPin, 0, 1, 0, {{kVerify, 20, "Verification of secretcode failed", "codeNr:0"}}},
            {kPin, 0, 1, 0, {{kVerify, 24, "Secretcode blocked", "codeNr:0"}}},
        };
        for (const Step& s : steps) {
            b.gpk.clear();
            int stateKnown = 7;
            int tries = 7;
            EXPECT_EQ(b.gpk.verifyCode(stateKnown, tries, 0, s.code, enciphered), s.result);
            EXPECT_EQ(stateKnown, s.stateKnown);
            EXPECT_EQ(tries, s.tries);
            EXPECT_EQ(entries(b.gpk), s.errors);
        }
        const std::string header = enciphered ? "0420000008" : "0020000008";
        EXPECT_EQ(b.sent().size(), 5u);
        EXPECT_EQ(b.sent()[0].substr(0, 10), header);
        if (!enciphered) {
            EXPECT_EQ(b.sent()[0], header + kPin);
        }
    }
}

TEST(TGPK2000Codes, VerifyStatusWords) {
    struct Row {
        std::uint16_t sw;
        int result;
        int stateKnown;
        int tries;
        std::vector<Entry> errors;
    } rows[] = {
        {0x63C2, 0, 1, 2, {{kVerify, 20, "Verification of secretcode failed", "codeNr:1"}}},
        {0x63CA, 0, 1, 0, {{kVerify, 20, "Verification of secretcode failed", "codeNr:1"}}},
        {0x6983, 0, 1, 0, {{kVerify, 24, "Secretcode blocked", "codeNr:1"}}},
        {0x6A88, 0, 0, 0, {{kVerify, 30, "Card returncode denotes failure", "Returncode:6A88"}}},
        {0x6100, 1, 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sw);
        GpkBench b;
        b.device.faults().answerStatusWord(1, row.sw);
        int stateKnown = 7;
        int tries = 7;
        EXPECT_EQ(b.gpk.verifyCode(stateKnown, tries, 1, kHolderCode, 0), row.result);
        EXPECT_EQ(stateKnown, row.stateKnown);
        EXPECT_EQ(tries, row.tries);
        EXPECT_EQ(entries(b.gpk), row.errors);
    }
}

TEST(TGPK2000Codes, ShortVerifyPresentsAFixedCodeInPlain) {
    GpkBench b;
    EXPECT_EQ(b.gpk.verifyCode(1, "11 22 33 44 55 66 77 88", 0), 1);
    EXPECT_EQ(b.sent(), hexList({"00 20 00 01 08 11 22 33 44 55 66 77 88"}));
    EXPECT_EQ(b.gpk.verifyCode(1, kPin, 0), 0);
    EXPECT_EQ(entries(b.gpk).back(),
              (Entry{kVerifyShort, 10,
                     "Call to method verifyCode(codeStateIsKnown,triesLeft,codeNr,code,"
                     "enciphered) failed",
                     ""}));
    // The interindustry VERIFY stays callable beside it.
    EXPECT_EQ(b.gpk.verifyCode(1, kHolderCode), 1);
}

TEST(TGPK2000Codes, ChangeCodeSendsTheDigitsOfBothCodes) {
    for (int secure : {0, 1}) {
        SCOPED_TRACE(secure ? "enciphered" : "plain");
        OpenSsl openssl;
        GpkBench b;
        if (secure)
            b.activate();
        int stateKnown = 7;
        int tries = 7;
        ASSERT_EQ(
            b.gpk.changeCode(stateKnown, tries, 0, "31 32 33 34 35 36 37 38", kNewPin, secure), 1);
        EXPECT_EQ(stateKnown, 0);
        EXPECT_EQ(tries, 0);
        const std::string digits = "1234567887654321";
        const std::string data = secure ? openssl.des(b.gpk.getSessionKey(), digits, true) : digits;
        EXPECT_EQ(b.sent(),
                  std::vector<std::string>{(secure ? "8424000008" : "8024000008") + data});
        // The old PIN is gone, the new one verifies.
        EXPECT_EQ(b.gpk.verifyCode(0, kPin, 0), 0);
        EXPECT_EQ(b.gpk.verifyCode(0, kNewPin, 0), 1);
    }
}

TEST(TGPK2000Codes, SetSecretCodeFailures) {
    struct Row {
        const char* name;
        int mode;
        std::string first;
        int wrongBefore; // wrong presentations of the PIN beforehand
        int stateKnown;
        int tries;
        Entry error;
    } rows[] = {
        {"wrong old code, tries left",
         0,
         kNewPin,
         0,
         1,
         2,
         {kSetCode, 6, "Verification failed", "Returncode:63C2"}},
        {"blocked code", 0, kPin, 3, 1, 0, {kSetCode, 4, "Secretcode  blocked", "Returncode:6983"}},
        {"unblocking with the right unblocking code", 1, kUnblockCode, 3, 0, 0, {}},
        {"unblocking with a wrong unblocking code",
         1,
         kPin,
         3,
         1,
         1,
         {kSetCode, 6, "Verification failed", "Returncode:63C1"}},
    };
    for (int enciphered : {0, 1})
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (enciphered ? ", enciphered" : ", plain"));
            GpkBench b;
            if (enciphered)
                b.activate();
            for (int i = 0; i < row.wrongBefore; ++i)
                b.gpk.verifyCode(0, kNewPin, 0);
            b.gpk.clear();
            int stateKnown = 7;
            int tries = 7;
            const int result =
                b.gpk.setSecretCode(stateKnown, tries, row.mode, 0, row.first, kNewPin, enciphered);
            EXPECT_EQ(result, row.error.location.empty() ? 1 : 0);
            EXPECT_EQ(stateKnown, row.stateKnown);
            EXPECT_EQ(tries, row.tries);
            if (row.error.location.empty()) {
                EXPECT_EQ(entries(b.gpk), std::vector<Entry>{});
                EXPECT_EQ(b.gpk.verifyCode(0, kNewPin, 0), 1);
            } else {
                EXPECT_EQ(entries(b.gpk), std::vector<Entry>{row.error});
            }
        }
}

TEST(TGPK2000Codes, BlockedUnblockingCodeIsReportedAsSuch) {
    GpkBench b;
    int stateKnown = 0;
    int tries = 0;
    for (int i = 0; i < 2; ++i)
        b.gpk.setSecretCode(stateKnown, tries, 1, 0, kPin, kNewPin, 0);
    b.gpk.clear();
    EXPECT_EQ(b.gpk.setSecretCode(stateKnown, tries, 1, 0, kUnblockCode, kNewPin, 0), 0);
    EXPECT_EQ(b.sent().back(), "8024010008" + std::string("8765432187654321"));
    EXPECT_EQ(stateKnown, 1);
    EXPECT_EQ(entries(b.gpk),
              (std::vector<Entry>{{kSetCode, 5, "Unblockcode  blocked", "Returncode:6983"}}));
    // changeCode puts its own entry above the inner one.
    b.gpk.clear();
    EXPECT_EQ(b.gpk.changeCode(stateKnown, tries, 0, "3132", kNewPin, 0), 0);
    EXPECT_EQ(entries(b.gpk),
              (std::vector<Entry>{
                  {kSetCode, 1, "Param secretCode1 has wrong length: must be 8 bytes in hex", ""},
                  {kChange, 0, "Call of method setSecretCode failed", ""}}));
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(TGPK2000Files, ReadsInPiecesOfDataUnits) {
    struct Row {
        const char* name;
        int size;
        int offset;
        std::vector<std::string> commands;
        std::string data;
    } rows[] = {
        {"600 bytes in three commands", 600, 0,
         hexList({"00 B0 00 00 FC", "00 B0 00 3F FC", "00 B0 00 7E 60"}), countingHex(600)},
        {"504 bytes, no command for the empty rest", 504, 0,
         hexList({"00 B0 00 00 FC", "00 B0 00 3F FC"}), countingHex(504)},
        {"8 bytes from unit 2", 8, 2, hexList({"00 B0 00 02 08"}), countingHex(16).substr(16)},
        {"nothing", 0, 0, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GpkBench b;
        b.at("4000 4004");
        std::string out = "stale";
        ASSERT_EQ(b.gpk.readBinary(out, row.size, row.offset, 0, 4), 1);
        EXPECT_EQ(out, row.data);
        EXPECT_EQ(b.sent(), row.commands);
    }
}

TEST(TGPK2000Files, SecureReadOfThreePieces) {
    GpkBench b;
    b.activate();
    b.at("4000 4004");
    std::string out;
    ASSERT_EQ(b.gpk.readBinary(out, 150, 0, 1, 4), 1);
    EXPECT_EQ(out, countingHex(150));
    EXPECT_EQ(b.sent(), hexList({"04 B0 00 00 43", "04 B0 00 10 43", "04 B0 00 20 19"}));
}

TEST(TGPK2000Files, WritesInPiecesPlainAndSecure) {
    const std::string data = countingHex(230);
    for (int secure : {0, 1}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        GpkBench b;
        if (secure)
            b.activate();
        b.at("4000 4004");
        ASSERT_EQ(b.gpk.updateBinary(data, 1, secure, 4), 1);
        std::vector<std::string> heads;
        for (const std::string& c : b.sent())
            heads.push_back(c.substr(0, 10));
        EXPECT_EQ(heads, secure ? hexList({"04 D6 00 01 3F", "04 D6 00 10 3F", "04 D6 00 1F 3F",
                                           "04 D6 00 2E 35"})
                                : hexList({"00 D6 00 01 C8", "00 D6 00 33 1E"}));
        // Unit 1 is bytes 4 to 7: the write starts there.
        EXPECT_EQ(b.body("3F00/4000/4004").substr(0, 8 + 2 * 230), countingHex(4) + data);
    }
}

TEST(TGPK2000Files, WriteOfDataUnitOneCountsBytes) {
    GpkBench b;
    b.at("4000 4004");
    // The simulated card counts 4-byte units: only the commands matter here.
    b.device.faults().answerStatusWord(1, 0x9000);
    b.device.faults().answerStatusWord(2, 0x9000);
    ASSERT_EQ(b.gpk.updateBinary(std::string(800, 'A'), 0, 0, 1), 1);
    EXPECT_EQ(b.sent().size(), 2u);
    EXPECT_EQ(b.sent()[0].substr(0, 10), hex("00 D6 00 00 C8"));
    EXPECT_EQ(b.sent()[1].substr(0, 10), hex("00 D6 00 C8 C8"));
    EXPECT_EQ(b.gpk.updateBinary("", 0, 0, 1), 1);
    EXPECT_EQ(b.sent().size(), 2u);
}

// The card refuses a secure write whose checksum is wrong and leaves the file as it was.
TEST(TGPK2000Files, CardRefusesABadWriteChecksum) {
    GpkBench b;
    b.activate();
    b.at("4000 4005");
    const std::string before = b.body("3F00/4000/4005");
    std::string answer;
    ASSERT_EQ(b.gpk.sendAPDU(answer, "04D6000007 AABBCCDD 000000"), 1);
    EXPECT_EQ(answer, "6988");
    EXPECT_EQ(b.body("3F00/4000/4005"), before);
    b.device.faults().answerStatusWord(1, 0x6988);
    EXPECT_EQ(b.gpk.updateBinary("AABBCCDD", 0, 1, 4), 0);
    EXPECT_EQ(
        entries(b.gpk),
        (std::vector<Entry>{{kSend, 2, "Card Return Code denotes failure", "ReturnCode: 6988"},
                            {kUpdate, 10, "Call of method executeSendCommandSecure failed", ""}}));
}

TEST(TGPK2000Files, FileCommandStatusWords) {
    struct Row {
        const char* name;
        std::function<int(TGPK2000&)> run;
        Entry error;
    } rows[] = {
        {"plain read",
         [](TGPK2000& c) {
             std::string out;
             return c.readBinary(out, 8, 0, 0, 4);
         },
         {kReadBinary, 15, "CardReturnCode denotes failure", "ReturnCode:6982"}},
        {"plain write",
         [](TGPK2000& c) { return c.updateBinary("00", 0, 0, 4); },
         {kUpdate, 15, "CardReturnCode denotes failure", "ReturnCode:6982"}},
        {"record",
         [](TGPK2000& c) {
             std::string out;
             return c.readRecord(out, 2, 129, false);
         },
         {kReadRecord, 0, "Call of methodTISO7816Card::readRecord failed", ""}},
        {"secure record",
         [](TGPK2000& c) {
             std::string out = "stale";
             return c.readRecord(out, 2, 129, true) + (out.empty() ? 0 : 10);
         },
         {kReadRecord, 2, "Card returncode denotes failure", "Returncode:6982"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GpkBench b;
        b.at("4000 4004");
        b.device.faults().answerStatusWord(1, 0x6982);
        EXPECT_EQ(row.run(b.gpk), 0);
        EXPECT_EQ(entries(b.gpk).back(), row.error);
    }
}

TEST(TGPK2000Files, PublicKeyRecordsAndSerialNumber) {
    GpkBench b;
    std::string serial;
    ASSERT_EQ(b.gpk.readCardSN(serial), 1);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(b.sent(), hexList({"00 A4 00 00 02 3F 00", "00 A4 01 00 02 01 00",
                                 "00 A4 02 00 02 01 01", "00 B0 00 00 08"}));
    b.at("4000 4002");
    std::string record;
    ASSERT_EQ(b.gpk.readRecord(record, 3, 4, false), 1);
    EXPECT_EQ(record, "00010001");
    EXPECT_EQ(b.sent(), hexList({"00 B2 03 04 04"}));
}

TEST(TGPK2000Files, SerialNumberFailures) {
    struct Row {
        int failing; // the command answered 6A82
        std::vector<Entry> tail;
    } rows[] = {
        {1, {{kLoc + "readCardSN(string &cardSN)", 0, "Could not select MF", ""}}},
        {2, {{kLoc + "readCardSN(string &cardSN)", 1, "Could not select DF0100", ""}}},
        {3, {{kLoc + "readCardSN(string &cardSN)", 2, "Could not select EF0101", ""}}},
        {4, {{kReadBinary, 15, "CardReturnCode denotes failure", "ReturnCode:6A82"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failing);
        GpkBench b;
        b.device.faults().answerStatusWord(row.failing, 0x6A82);
        std::string serial = "stale";
        EXPECT_EQ(b.gpk.readCardSN(serial), 0);
        EXPECT_EQ(entries(b.gpk).back(), row.tail.back());
    }
}

// ---------------------------------------------------------------------------------------------
// Signing primitives

TEST(TGPK2000Signing, PrimitivesBuildTheirCommands) {
    GpkBench b;
    b.at("4000 4002");
    std::string sfid;
    ASSERT_EQ(b.gpk.calculateSFID(sfid, "40 02"), 1);
    EXPECT_EQ(sfid, "02");
    ASSERT_EQ(b.gpk.selectCryptoContext(sfid, 0x12), 1);
    const std::string message = countingHex(20);
    ASSERT_EQ(b.gpk.putCryptoData(message), 1);
    b.device.faults().answerBytes(1, "01 02 03 04 9000");
    std::string signature;
    ASSERT_EQ(b.gpk.pkSign(signature, 4, 0), 1);
    EXPECT_EQ(signature, "04030201");
    EXPECT_EQ(b.sent(),
              (std::vector<std::string>{"80A60212", "80DA11141655" + std::string("14") + message,
                                        "8086000004"}));
    b.device.faults().answerBytes(1, "01 02 6A 88");
    EXPECT_EQ(b.gpk.pkSign(signature, 4, 0), 0);
    EXPECT_EQ(signature, "");
    EXPECT_EQ(entries(b.gpk), (std::vector<Entry>{{kPkSign, 1, "Card returncode denotes failure",
                                                   "Returncode: 6A88"}}));
}

TEST(TGPK2000Signing, ShortFileIds) {
    struct Row {
        const char* fid;
        int result;
        const char* sfid;
        std::vector<Entry> errors;
    } rows[] = {
        {"3F 11", 1, "11", {}},
        {"4002", 1, "02", {}},
        {"401",
         0,
         "",
         {{kSfid, 0, "Param fid has wrong length: must be 2 bytes in hex", "fid: 401"}}},
        {"40G3",
         0,
         "",
         {{kSfid, 5, "Param fid is no valid hexstring.",
           "Conversion to integer caused an exception. fid: 40G3"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fid);
        GpkBench b;
        std::string sfid = "stale";
        EXPECT_EQ(b.gpk.calculateSFID(sfid, row.fid), row.result);
        EXPECT_EQ(sfid, row.sfid);
        EXPECT_EQ(entries(b.gpk), row.errors);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters that cannot make a well-formed command are refused before anything is sent.

TEST(TGPK2000, BadParametersSendNothing) {
    struct Row {
        const char* name;
        std::function<int(TGPK2000&)> run;
        Entry error;
    } rows[] = {
        {"read with data unit 2",
         [](TGPK2000& c) {
             std::string out;
             return c.readBinary(out, 8, 0, 0, 2);
         },
         {kReadBinary, 0, "Param data unit is wrong. Accepted values are 1 or 4 ", "dataUnit:2"}},
        {"write with data unit 0",
         [](TGPK2000& c) { return c.updateBinary("00", 0, 0, 0); },
         {kUpdate, 0, "Param data unit is wrong. Accepted values are 1 or 4 ", "dataUnit:0"}},
        {"read of a negative size",
         [](TGPK2000& c) {
             std::string out;
             return c.readBinary(out, -1, 0, 0, 4);
         },
         {kReadBinary, 1, "Param Error: size and offset must not be negative",
          "size:-1, offset:0"}},
        {"read whose last piece lies beyond 65535 units",
         [](TGPK2000& c) {
             std::string out;
             return c.readBinary(out, 300, 65500, 0, 4);
         },
         {kReadBinary, 2, "Param Error: offset must be <65536", "offset:65563"}},
        {"write at a negative offset",
         [](TGPK2000& c) { return c.updateBinary("00", -4, 0, 4); },
         {kUpdate, 1, "Param Error: offset must not be negative", "offset:-4"}},
        {"write of half a byte",
         [](TGPK2000& c) { return c.updateBinary("0 01", 0, 0, 4); },
         {kUpdate, 3,
          "Param Error: buffer has unequal number of characters. Check if it is in hex.",
          "buffer: 001"}},
        {"put crypto data of 254 bytes",
         [](TGPK2000& c) { return c.putCryptoData(std::string(508, 'A')); },
         {kPutCryptoData, 3, "Param Error: data must not exceed 253 bytes", "data bytes: 254"}},
        {"put crypto data of odd digits",
         [](TGPK2000& c) { return c.putCryptoData("ABC"); },
         {kPutCryptoData, 2, "Param data has uneven nr. of characters. It must be hex",
          "data: ABC"}},
        {"sign of 256 bytes",
         [](TGPK2000& c) {
             std::string out;
             return c.pkSign(out, 256, 0);
         },
         {kPkSign, 2, "Param Error: length and paddingMode must be in range 0-255",
          "length:256, paddingMode:0"}},
        {"crypto context of a long SFID",
         [](TGPK2000& c) { return c.selectCryptoContext("4002", 0x12); },
         {kCryptoContext, 2, "Param Error: sFID must be 1 byte in hex and opMode in range 0-255",
          "sFID:4002, opMode:18"}},
        {"secure record 256",
         [](TGPK2000& c) {
             std::string out;
             return c.readRecord(out, 256, 4, true);
         },
         {kReadRecord, 2, "Param Error: recNo and size must be in range 0-255",
          "recNo:256, size:4"}},
        {"select file key with an empty random",
         [](TGPK2000& c) { return c.selectFileKey("3F11", 0, 0, ""); },
         {kSelectFileKey, 3, "Param random must be 8 bytes in hex", "random: "}},
        {"select file key with 14 digits",
         [](TGPK2000& c) { return c.selectFileKey("3F11", 0, 0, "3C9D 0E7A 51B6 F2"); },
         {kSelectFileKey, 3, "Param random must be 8 bytes in hex", "random: 3C9D0E7A51B6F2"}},
        {"select file key of a 3-digit file",
         [](TGPK2000& c) { return c.selectFileKey("3F1", 0, 0, TGPK2000::defaultTerminalRandom); },
         {kSelectFileKey, 0, "Param Error: Call of method calculateSFID() failed", ""}},
        {"plain verify of 12 digits",
         [](TGPK2000& c) {
             int known = 0;
             int tries = 0;
             return c.verifyCode(known, tries, 0, "313233343536", 0);
         },
         {kVerify, 1, "Param code must be 8 bytes in hex", "code-length: 12"}},
        {"plain verify of non-hex digits",
         [](TGPK2000& c) {
             int known = 0;
             int tries = 0;
             return c.verifyCode(known, tries, 0, "31323334353637XY", 0);
         },
         {kVerify, 1, "Param code must be 8 bytes in hex", "code-length: 16"}},
        {"set secret code of 14 digits",
         [](TGPK2000& c) {
             int known = 0;
             int tries = 0;
             return c.setSecretCode(known, tries, 0, 0, kPin, "31 32 33 34 35 36 37", 0);
         },
         {kSetCode, 2, "Param secretCode2 has wrong length: must be 8 bytes in hex", ""}},
        {"set secret code mode 2",
         [](TGPK2000& c) {
             int known = 0;
             int tries = 0;
             return c.setSecretCode(known, tries, 2, 0, kPin, kNewPin, 0);
         },
         {kSetCode, 8, "Param Error: mode must be 0 or 1", "mode:2"}},
        {"enciphered set secret code without a session",
         [](TGPK2000& c) {
             int known = 0;
             int tries = 0;
             return c.setSecretCode(known, tries, 0, 0, kPin, kNewPin, 1);
         },
         {kSetCode, 3, "sessionKey has wrong length.Make sure secMes has been activated.", ""}},
        {"session key of 30 digits",
         [](TGPK2000& c) {
             std::string key;
             return c.calculateSessionKey(key, "0011223344556677", kCardKey.substr(2));
         },
         {kSessionKey, 5, "Param key is not 16 bytes long.", "key-length: 30"}},
        {"session key of short data",
         [](TGPK2000& c) {
             std::string key;
             return c.calculateSessionKey(key, "00112233", kCardKey);
         },
         {kSessionKey, 10, "Param data is not 8 bytes long.", "data: 00112233"}},
        {"card system key of a short mother key",
         [](TGPK2000& c) {
             std::string key = "kept";
             const int r = c.calculateCardSystemKey(key, "0011", "0011223344556677");
             EXPECT_EQ(key, "kept");
             return r;
         },
         {kSystemKey, 2, "motherSystemKey has wrong length", ""}},
        {"card system key of short data",
         [](TGPK2000& c) {
             std::string key;
             return c.calculateCardSystemKey(key, kCardKey, "00");
         },
         {kSystemKey, 2, "data has wrong length", ""}},
        {"send with a session key of the wrong length",
         [](TGPK2000& c) {
             c.setSessionKey("0011");
             return c.executeSendCommandSecure("04D6000004AA");
         },
         {kSend, 3, "Call of method buildMAC() failed", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GpkBench b;
        EXPECT_EQ(row.run(b.gpk), 0);
        EXPECT_EQ(b.sent(), std::vector<std::string>{});
        EXPECT_EQ(entries(b.gpk).back(), row.error);
        expectNoSecretIn(b.gpk, {kCardKey, kCardKey.substr(2), kPin, kNewPin});
    }
}

TEST(TGPK2000, SessionKeyIsReplacedAndCleared) {
    GpkBench b;
    b.activate();
    const std::string first = b.gpk.getSessionKey();
    b.activate("0102030405060708");
    EXPECT_EQ(b.gpk.getSessionKey().size(), 32u);
    EXPECT_NE(b.gpk.getSessionKey(), first);
    b.gpk.setSessionKey("");
    EXPECT_EQ(b.gpk.getSessionKey(), "");
    // Closing the card session keeps it.
    b.activate();
    b.gpk.close();
    EXPECT_EQ(b.gpk.getSessionKey().size(), 32u);
}

TEST(TGPK2000, CardRemovedMidSecureWrite) {
    GpkBench b;
    b.activate();
    b.at("4000 4004");
    b.device.faults().removeCardBefore(2);
    EXPECT_EQ(b.gpk.updateBinary(countingHex(100), 0, 1, 4), 0);
    EXPECT_EQ(b.sent().size(), 2u);
    const std::vector<Entry> list = entries(b.gpk);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], (Entry{kSend, 1, "Call of method sendAPDU failed", ""}));
    EXPECT_EQ(list.back(),
              (Entry{kUpdate, 10, "Call of method executeSendCommandSecure failed", ""}));
    // The first piece stays written.
    EXPECT_EQ(b.body("3F00/4000/4004").substr(0, 120), countingHex(60));
}

} // namespace
