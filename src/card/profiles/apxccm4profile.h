#pragma once

#include "acryptocard.h"
#include "tcertdefaults.h"
#include "tm4.h"
#include "tm4_3.h"

#include <map>
#include <string>

using std::string;

// The texts in which the M4.3 and M4 profiles differ; everything else is one design.
struct TM4ProfileConstants {
    const char* expectedATR;
    const char* cardType;
    // The source name the error locations begin with.
    const char* sourceName;
    const char* openFailedMessage;
    const char* wrongATRMessage;
};

// The card profile of the CardOS M4 family over its command set (TM4_3 or TM4). The card
// classes derive from a concrete profile, name it, and fill the key members with setSecrets;
// every card-dependent key, access code and card PIN is derived from those and the card serial
// number.
//
// Card file tree: MF 3F00 with the token information 3F02 and the test file 3F04; DF 0100 with
// the serial number 0101 and the issuer reference 0102; DF 4000 with the transaction flag 4001,
// the key files 4002/4003, the identity 4010, the certificate files 4012/4013, the CA keys
// 4014/4015 and the tickets 4040. The flag (0001 or 0002) names the current set.
template <class CommandSet> class APXCCM4Profile : public ACryptoCard, public CommandSet {
public:
    using StringMap = ACryptoCard::StringMap;

    static constexpr int certFileSize = 2072;
    static constexpr int caKeyFileSize = 792;
    static constexpr int ticketFileSize = 64;
    static constexpr int holderFileSize = 112;

    APXCCM4Profile(ADevice* device, int keepOpen, const TM4ProfileConstants& constants);
    ~APXCCM4Profile() override;

    // ACryptoCard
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
    int getSignatureParameters(StringMap& paramMap) override;
    int readOtherData(StringMap& dataMap) override;
    int updateOtherData(StringMap dataMap) override;
    int readTokenInfo(StringMap& tokenMap) override;

    // Fills keyMap, metaKeyMap and PINMetaKey; the card classes implement it.
    virtual int setSecrets() = 0;

    // The profile's own operations.
    int readCardSN(string& cardSN);
    int readEFIssuer(string& issuerRef);
    int evaluateCertTransactionFlag(string& certFile, string& signFile, int& signObject);
    int readEFCert(StringMap& certMap);
    int calculateCardDependentCode(string& code, string key, string data);
    int calculateCardDependentKey(string& cardDependentKey, string metaKey, string data);
    int calculateUserPin(string& cardUserPin, string enteredPin);
    int verifyEncipheredCode(int codeNr, string code);
    int accessReadUser();
    int accessWriteUser();
    int readCAKey(string& caMod, string& caExp, string& caKeyVersion);
    int updateCAKey(string fid, StringMap caKeyMap);
    int readEFTicket(StringMap& certMap);
    int updateEFTicket(StringMap ticketMap);
    int updateEFCert(string certFid, StringMap tlvMapCert);
    int updateEFCertTransactionFlag(string currentCertFid);
    int testSignature(string pin);
    int testReadID();
    int testUserWriteWithAccess();

protected:
    const string expectedATR;
    TCertDefaults certDefaults;
    std::map<int, string> keyMap;
    std::map<int, string> metaKeyMap;
    string PINMetaKey;
    int pinLength = 4;
    string cardClass = "SMARTCARD";
    string cardType;
    // Set by the card classes' constructors; no operation of the profile reads them.
    string issuer;
    string cardTypeNumber;
    string issuerReference;
    string description1;
    string description2;
    string cachedCardSN;

private:
    string at(const char* signature) const { return sourceName + ":" + signature; }
    int fail(const char* signature, int errorNo, const string& message, const string& desc = "");
    // Hex of the typed characters, blanks removed.
    static string pinToHex(const string& pin);
    // Writes `values` (tags 01 to tagCount) as TLV into EF fid from its start; a
    // record shorter than the file ends with one 00 byte so that the readers stop there.
    int writeRecord(const char* sig, const StringMap& values, int tagCount, const string& fid,
                    int selectType, int fileSize, const char* tooLongMessage);
    // Derives the encryption key of the PIN commands and stores it in the command set (shared by
    // verifyPIN and changePIN); a failure is recorded under the caller's signature.
    int setPinSecureMessaging(const char* signature);

    const string sourceName;
    const string openFailedMessage;
    const string wrongATRMessage;
};

extern template class APXCCM4Profile<TM4_3>;
extern template class APXCCM4Profile<TM4>;
