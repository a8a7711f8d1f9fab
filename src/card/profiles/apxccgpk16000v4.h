#pragma once

#include "acryptocard.h"
#include "tgpk16000.h"

#include <map>
#include <string>

using std::string;

// The card profile of GPK16000 cards. No PIN or access code goes to the card in plain: each
// PIN operation and each opening of the user data first agrees a session key with key 0 of a
// key file (3F11 for the PIN and read access, 3F10 for write access), derived per card from a
// meta key and the card serial number. DF 4000 holds two certificate slots; the transaction
// flag in EF 4001 names the current one, and every operation reads it afresh.
//
// Abstract: the institution profile fills codesMF and secMesKeys through setSecrets.
class APXCCGPK16000V4 : public ACryptoCard, public TGPK16000 {
public:
    // Throws TPXConstructorException as the command set does.
    APXCCGPK16000V4(ADevice* device, int keepOpen);
    ~APXCCGPK16000V4() override;

    int open() override;
    int close() override;
    int getPINLength(int& pinLength) override;
    int changePIN(int& pinStateIsKnown, int& triesLeft, string oldPin, string newPin,
                  string random) override;
    int changePIN(string oldPin, string newPin, string random) override;
    int verifyPIN(int& pinStateIsKnown, int& triesLeft, string pin, string random) override;
    int verifyPIN(string pin, string random) override;
    using ACryptoCard::readID;
    int readID(StringMap& idMap) override;
    int readPublicKey(string& mod, string& exp) override;
    int performSign(string data, string& sign, int dohash) override;
    int performVerify(string data, string sign, string mod, string exp, int hashed) override;
    // certVersion is the certificate type as stored, in hex.
    int readCert(string& cert, string& certVersion) override;
    int readCertString(string& certString) override;
    int readCertificate(StringMap& certMap) override;
    int readCertSerialNo(string& certSerialNo) override;
    int readCertType(string& certType) override;
    int readCAKey(string& caMod, string& caExp) override;
    int getCardSN(string& cardSN) override;
    int readOtherData(StringMap& dataMap) override;
    int updateOtherData(StringMap dataMap) override;
    int readTokenInfo(StringMap& tokenMap) override;
    virtual int setSecrets() = 0;

    int readEFIssuer(string& issuerReference);

    // enteredPin is the PIN as hex text: 4 bytes, doubled into the 8-byte block.
    int calculateUserPin(string& cardUserPin, string enteredPin);
    int calculateCardDependentKey(string& cardDependentKey, string metaKey, string data);
    // key: 16 bytes, data: 8 bytes; the code is data enciphered under key.
    int calculateCardDependentCode(string& code, string key, string data);
    // Uses the session key that an earlier operation left active.
    int verifyEncipheredCode(int codeNr, string code);
    // Access code 5 under the 3F11 session, and code 3 under the 3F10 session.
    int accessReadUser();
    int accessWriteUser();

    // DF 4000 must be current.
    int evaluateCertTransactionFlag(string& certFile, string& signFile);
    int readEFTicket(StringMap& certMap);
    int updateEFTicket(StringMap ticketMap);
    int readEFCert(StringMap& certMap);
    // efCertFID "" follows the flag.
    int getCertSN(string& certSN, string efCertFID);
    int readCAKey(string& caMod, string& caExp, string& caKeyVersion);

    // The writers send plain commands: whatever the card demands must hold already. Those
    // that take an EF select it under the current DF (4000).
    int generateKeyPair(StringMap& keyMap);
    int updateEFCert(string efCertFID, StringMap tlvMapCert);
    int updateCAKey(string fid, StringMap caKeyMap);
    int updateEFCertTransactionFlag(string currentSignFid);

protected:
    const string atrGPK16000V1;
    const string atrGPK16000V3;
    const string atrGPK8000;
    // Keys of the access codes 3 (write) and 5 (read), by code number.
    std::map<int, string> codesMF;
    // Meta keys by key-file id: "3F10", "3F11".
    std::map<string, string> secMesKeys;

    string cardClass;
    string chipName; // set by open from the ATR
    string issuer;
    string cardTypeNumber;
    string issuerReference; // what EF 0102 of such a card holds, as hex
    // Description of the card for its institution profile; no operation reads them.
    string tokenLabel;
    string subjectID;
    string layoutType;
    string layoutVersion;
    string codeVersion;
    string dataVersion;
    string generalVersion;
    string cardVariant;
    // Filled by a successful open, emptied by close and by a failed open.
    string cachedCardSN;

private:
    // The steps accessReadUser and accessWriteUser share.
    int accessUser(const string& where, const string& keyFid, int codeNr);
};
