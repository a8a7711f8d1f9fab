#pragma once

#include "tiso7816card.h"

#include <string>

using std::string;

// The command set of the M4.3 and M4 cards with their secure messaging. Both cards speak it
// byte for byte alike; the user classes TM4_3User and TM4User only name their own source in
// the error locations.
//
// secMes of a command: 0 plain, 1 SIG (data in plain behind a retail MAC over a fresh card
// challenge, the header and the data), 2 ENC (data enciphered with triple DES in CBC mode).
// Answers come back as the card sent them: no answer MAC is checked, nothing is deciphered.
class TM4CommandSet : public TISO7816Card {
public:
    // Pieces of READ BINARY, and of UPDATE BINARY in plain and under secure messaging.
    static constexpr int readPiece = 252;
    static constexpr int plainWritePiece = 240;
    static constexpr int securedWritePiece = 60;

    ~TM4CommandSet() override;

    int open();
    int close();
    int resetSecurityStatus(int mode);

    // Hides the ISO readBinary: on these cards reads go in pieces of 252 bytes, in plain only.
    int readBinary(string& readResult, int size, int offset, int secMes);
    using TISO7816Card::updateBinary;
    int updateBinary(string buffer, int offset, int secMes);
    int readGenKeyEF(string& modulus, string& exponent, string fid, int secMes);

    int loadCSE(int seObjectID);
    int manageSecEnvSign(int psoObjectID);
    int manageSecEnvSign(int psoObjectID, int seObjectID);
    int rsaSign(string& signature, string data, int signatureLength);

    using TISO7816Card::verifyCode;
    int verifyCode(int& codeStateIsKnown, int& triesLeft, int codeID, string code, int secMes);
    int verifyCode(int codeID, string code, int secMes);
    int changeCode(int& codeStateIsKnown, int& triesLeft, int codeID, string oldCode,
                   string newCode, int secMes);

    // Key stores of the two secured forms. A failed store clears what was stored before.
    int setSMSigKey(string sigKey, string initialVector, int challengeLen);
    int setSMEncKey(string encKey, string initialVector);
    int getSMSigKey(string& sigKey, string& initialVector, int& challengeLen);
    int getSMEncKey(string& encKey, string& initialVector);

    int getChallenge(string& challenge, int len);

    // algo 0: ISO padding of both MAC blocks; 1: zero padding.
    int calculateCommandSMSigXC(string& outCommand, string inCommand, string key,
                                string initialVector, int challengeLen, int algo);
    int calculateCommandSMSigXC(string& outCommand, string inCommand, int algo);
    // algo 0 only: the data are always ISO-padded.
    int calculateCommandSMEncXC(string& outCommand, string inCommand, string key,
                                string initialVector, int algo);
    int calculateCommandSMEncXC(string& outCommand, string inCommand, int algo);

    int sendM4Command(string& data, string command, int secMes);
    int sendM4Command(string command, int secMes);

protected:
    // sourceName: the source file the error locations name, without folder and extension.
    // Throws TPXConstructorException as the card session does.
    TM4CommandSet(ADevice* device, int keepOpen, const string& sourceName);

private:
    // The location of an error entry: the source path, ":" and the signature text.
    string at(const char* signature) const;
    int securityCommand(string& answer, const string& where, const string& command);
    int securityCommand(const string& where, const string& command);
    // VERIFY (INS 20) or CHANGE REFERENCE DATA (INS 24) of codeData, judged by the code rule.
    int codeCommand(const char* signature, int& codeStateIsKnown, int& triesLeft, int codeID,
                    const string& ins, string codeData, int secMes);

    const string location;
    string sigKey;
    string sigInitialVector;
    int challengeLen = 0;
    string encKey;
    string encInitialVector;
};
