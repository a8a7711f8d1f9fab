#pragma once

#include "acryptocard.h"
#include "tgpk8000.h"

#include <map>
#include <string>

using std::string;

// The card profile of GPK8000 cards and of the first GPK16000 cards. The holder's PIN is
// secret code 0 and goes to the card only enciphered, under a session key agreed with key 0 of
// the key file 3F11, which is derived per card from a meta key and the card serial number.
// DF 4000 holds two certificate and key sets; the transaction flag in EF 4001 says which one
// is current, and every operation reads it afresh.
//
// Abstract: the card class fills secMesKeys through setSecrets.
class APXCCGPK8000V3 : public ACryptoCard, public TGPK8000 {
public:
    // Throws TPXConstructorException as the command set does.
    APXCCGPK8000V3(ADevice* device, int keepOpen);
    ~APXCCGPK8000V3() override;

    int open() override;
    int close() override;
    int getPINLength(int& pinLength) override;
    int changePIN(int& pinStateIsKnown, int& triesLeft, string oldPin, string newPin,
                  string random) override;
    int changePIN(string oldPin, string newPin, string random) override;
    int verifyPIN(int& pinStateIsKnown, int& triesLeft, string pin, string random) override;
    int verifyPIN(string pin, string random) override;
    int readID(string& id, string& name, string& vName) override;
    int readID(StringMap& idMap) override;
    int readPublicKey(string& mod, string& exp) override;
    int performSign(string data, string& sign, int dohash) override;
    int performVerify(string data, string sign, string mod, string exp, int hashed) override;
    int readCert(string& cert, string& certVersion) override;
    int readCertString(string& certString) override;
    int readCertificate(StringMap& certMap) override;
    int readCertSerialNo(string& certSerialNo) override;
    int readCertType(string& certType) override;
    int readCAKey(string& caMod, string& caExp) override;
    int getCardSN(string& cardSN) override;
    int readTokenInfo(StringMap& tokenMap) override;
    virtual int setSecrets() = 0;

    int readEFIssuer(string& issuerReference);

    // enteredPin is the PIN as hex text: 5 bytes are padded with their own first 3.
    int calculateUserPin(string& cardUserPin, string enteredPin);
    int calculateCardDependentKey(string& cardDependentKey, string metaKey, string data);
    // key: 16 bytes, data: 8 bytes; the code is data enciphered under key.
    int calculateCardDependentCode(string& code, string key, string data);
    // Uses the session key that a PIN operation left active.
    int verifyEncipheredCode(int codeNr, string code);

    // DF 4000 must be current.
    int evaluateCertTransactionFlag(string& certFile, string& signFile);
    int readEFCert(StringMap& certMap);
    // efCertFID "" follows the flag.
    int getCertSN(string& certSN, string efCertFID);
    int readCAKey(string& caMod, string& caExp, string& caKeyVersion);

    // The writers send plain commands: whatever the card demands must hold already. Those
    // that take an EF select it under the current DF (4000).
    int generateKeyPair(StringMap& publicKeyMap);
    int updateEFCert(string certFid, StringMap tlvMapCert);
    int updateCAKey(string fid, StringMap caKeyMap);
    int updateEFCertTransactionFlag(string currentSignFid);

protected:
    // Meta keys by key-file id; the PIN operations use "3F11".
    std::map<string, string> secMesKeys;

    // This card's token information as the card class describes it; no operation reads it.
    string token;
    string cardType; // "GPK8000" or "GPK16000V1", set by open
    string issuerID;
    string subjectID;
    string layoutType;
    string layoutVersion;
    string codeVersion;
    string dataVersion;
    string expectedIssuerReference;
    // Filled by a successful open, emptied by close and by a failed open.
    string cachedCardSN;
};
