#pragma once

#include "talmccoldercard.h"
#include "tcertdefaults.h"
#include "tgpk8000.h"

#include <string>

// The older GPK8000 cards of the institution: PIN as secret code 0 in plain, signing with the
// key file EF 4002, the holder identity behind a fixed access code, and a certificate string
// that is rebuilt from EF 4011 and the identity so that the CA's signature in EF 4010 can be
// checked over it.
class TAlmCCGPK8000V1 : public TAlmCCOlderCard<TGPK8000> {
public:
    // Opens the holder-identity file EF 4041 as secret code 1.
    static constexpr const char* identityAccessCode = "3C9A05E7D21B6F48";

    // Sends nothing; throws TPXConstructorException as the card session does.
    TAlmCCGPK8000V1(ADevice* device, int keepOpen);
    ~TAlmCCGPK8000V1() override;

    using ACryptoCard::readID;

    int changePIN(int& pinStateIsKnown, int& triesLeft, std::string oldPin, std::string newPin,
                  std::string random) override;
    int changePIN(std::string oldPin, std::string newPin, std::string random) override;
    int verifyPIN(int& pinStateIsKnown, int& triesLeft, std::string pin,
                  std::string random) override;
    int verifyPIN(std::string pin, std::string random) override;
    int readID(StringMap& idMap) override;
    int readPublicKey(std::string& mod, std::string& exp) override;
    int performSign(std::string data, std::string& sign, int dohash) override;
    int readCert(std::string& cert, std::string& certVersion) override;
    int readCertString(std::string& certString) override;
    int readCertificate(StringMap& certMap) override;
    int readCertSerialNo(std::string& certSerialNo) override;
    int readCertType(std::string& certType) override;
    int readCAKey(std::string& caMod, std::string& caExp) override;
    int getCardSN(std::string& cardSN) override;
    int doInitialisation(StringMap& resultMap, StringMap initMap) override;
    int doPersonalisation(StringMap& resultMap, StringMap persMap) override;
    int readTokenInfo(StringMap& tokenMap) override;

private:
    // The stored certificate string of EF 4011 decoded; errorNumbers are the calling
    // operation's numbers for the selects of MF, DF 4000, EF 4011 and the read.
    int readCertElements(const std::string& signature, StringMap& certElements,
                         const int (&errorNumbers)[4]);
    // The certificate string rebuilt from EF 4011 and the holder identity.
    int rebuildCertString(const std::string& signature, std::string& certString,
                          StringMap& certElements);

    TCertDefaults certDefaults;
    const std::string chipName = "GPK8000";
};
