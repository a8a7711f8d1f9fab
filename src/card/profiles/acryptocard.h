#pragma once

#include "tpxerror.h"

#include <map>
#include <string>

// The one view of a chip card that everything above the card stack holds. Card profiles and
// card classes implement it over their card's file tree; the card manager hands them out as
// ACryptoCard pointers and deletes them through the virtual destructor. TPXError is a virtual
// base so that a profile, which also inherits it through its command set, has one error list.
//
// Every operation returns 1 for success and 0 for failure and gives its results through
// reference parameters. Binary card data travels as upper-case hex text.
class ACryptoCard : public virtual TPXError {
public:
    using StringMap = std::map<std::string, std::string>;

    ACryptoCard();
    ~ACryptoCard() override;

    virtual int open() = 0;
    virtual int close() = 0;
    virtual int getPINLength(int& pinLength) = 0;
    virtual int changePIN(int& pinStateIsKnown, int& triesLeft, std::string oldPin,
                          std::string newPin, std::string random) = 0;
    virtual int changePIN(std::string oldPin, std::string newPin, std::string random) = 0;
    virtual int verifyPIN(int& pinStateIsKnown, int& triesLeft, std::string pin,
                          std::string random) = 0;
    virtual int verifyPIN(std::string pin, std::string random) = 0;
    virtual int readID(std::string& id, std::string& name, std::string& vName);
    virtual int readID(StringMap& idMap) = 0;
    virtual int readPublicKey(std::string& mod, std::string& exp) = 0;
    virtual int performSign(std::string data, std::string& sign, int dohash) = 0;
    virtual int performVerify(std::string data, std::string sign, std::string mod, std::string exp,
                              int hashed) = 0;
    virtual int readCert(std::string& cert, std::string& certVersion) = 0;
    virtual int readCertString(std::string& certString) = 0;
    virtual int readCertificate(StringMap& certMap) = 0;
    virtual int readCertSerialNo(std::string& certSerialNo);
    virtual int readCertType(std::string& certType);
    virtual int readCAKey(std::string& caMod, std::string& caExp) = 0;
    virtual std::string getProfileName();
    virtual int getCardSN(std::string& cardSN);
    virtual int unblockPIN(int& pinStateIsKnown, int& triesLeft, std::string unblockCode,
                           std::string newPin);
    virtual int unblockPIN(std::string unblockCode, std::string newPin);
    virtual int doInitialisation(StringMap& resultMap, StringMap initMap);
    virtual int doPersonalisation(StringMap& resultMap, StringMap persMap);
    virtual int applyCardParameter(std::string value);
    virtual int setCardParameter(std::string value);
    virtual int getSignatureParameters(StringMap& paramMap);
    virtual int readOtherData(StringMap& dataMap);
    virtual int updateOtherData(StringMap dataMap);
    virtual int readTokenInfo(StringMap& tokenMap);
    virtual void setCardSN(std::string cardSN);
    virtual void setProfileName(std::string profileName);

protected:
    std::string ATR;
    std::string cardSerialNumber;
    std::string cardParameter;
    std::string profileName;
};
