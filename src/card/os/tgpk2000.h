#pragma once

#include "tiso7816card.h"

#include <map>
#include <string>

using std::string;

// The command set of the GPK2000 card operating system: secret codes in plain or enciphered
// form, the signing primitives, file access in pieces counted in the card's data units, and
// the card's secure messaging (a session key agreed through SELECT FILE KEY, a 3-byte checksum
// on secure reads and writes, codes enciphered under the session key).
//
// Byte order: the card takes hashes and hands out signatures least significant byte first;
// these operations turn them so that callers always see the most significant byte first.
class TGPK2000 : public TISO7816Card {
public:
    // The terminal random that older callers relied on. activateSecMesState draws a fresh one
    // when none is given; pass this one explicitly to reproduce a fixed exchange.
    static constexpr const char* defaultTerminalRandom = "3C9D0E7A51B6F248";

    // Throws TPXConstructorException as the card session does.
    TGPK2000(ADevice* device, int keepOpen);
    ~TGPK2000() override;

    // The interindustry forms stay callable beside the card's own ones.
    using TISO7816Card::readRecord;
    using TISO7816Card::updateBinary;
    using TISO7816Card::verifyCode;

    int verifyCode(int& codeStateIsKnown, int& triesLeft, int codeNr, string code, int enciphered);
    int verifyCode(int codeNr, string code, int enciphered);
    // mode 0 changes code codeNr from secretCode1 to secretCode2; mode 1 unblocks it with the
    // unblocking code secretCode1. Of each code's bytes only the second hex digit travels.
    int setSecretCode(int& codeStateIsKnown, int& triesLeft, int mode, int codeNr,
                      string secretCode1, string secretCode2, int enciphered);
    int changeCode(int& codeStateIsKnown, int& triesLeft, int codeNr, string oldCode,
                   string newCode, int secure);
    int calculateSFID(string& sfid, string fid);
    int selectCryptoContext(string sFID, int opMode);
    int putCryptoData(string data);
    int pkSign(string& signature, int length, int paddingMode);
    // offset counts data units (1 or 4 bytes) from the start of the file.
    int readBinary(string& readResult, int size, int offset, int secMes, int dataUnit);
    int readRecord(string& readResult, int recNo, int size, bool secure);
    int updateBinary(string buffer, int offset, int secure, int dataUnit);
    int readCardSN(string& cardSN);

    // Secure messaging.
    string getSessionKey();
    // Replaces the session key; the old one is wiped first. "" ends the session.
    void setSessionKey(string key);
    int selectFileKey(string fid, int keyNr, int level, string random);
    int calculateSessionKey(string& sessionKey, string data, string key);
    string buildMAC(string data);
    // random "" draws a fresh terminal random.
    int activateSecMesState(string keyFid, string key, int keyNr, int level, string random);
    int executeSendCommandSecure(string command);
    int executeRetrieveCommandSecure(string& result, string command);
    int calculateCardSystemKey(string& cardSystemKey, string motherSystemKey, string data);

private:
    void initReturnCodeTexts();

    string SessionKey;
    // Texts of three of the card's status words; no operation reads them.
    std::map<string, string> returnCodeTexts;
};
