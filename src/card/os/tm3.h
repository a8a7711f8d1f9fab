#pragma once

#include "tiso7816card.h"

#include <string>

using std::string;

// The command set of the M3 card: code verification and change, the terminal's authentication
// (GET CHALLENGE, EXTERNAL AUTHENTICATE) and on-card RSA signing (MSE, PSO). Its VERIFY
// replaces the ISO one, so callers of the ISO interface reach the M3 form.
class TM3 : public TISO7816Card {
public:
    // Throws TPXConstructorException as the card session does.
    TM3(ADevice* device, int keepOpen);

    int verifyCode(int& codeStateIsKnown, int& triesLeft, int codeID, string code);
    int verifyCode(int codeID, string code) override;
    int changeCode(int& codeStateIsKnown, int& triesLeft, int codeNr, string oldCode,
                   string newCode, int secure);
    int getChallenge(string& challenge, int len);
    int externalAuthenticate(int keyNr, string response);
    int manageSecEnvSign(int id);
    int performRSASign(string& signature, string data, int signatureLength);
    int rsaSign(string& signature, int id, string data, int signatureLength);
};
