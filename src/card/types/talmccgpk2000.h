#pragma once

#include "talmccoldercard.h"
#include "tgpk2000.h"

#include <string>

// The older GPK2000 cards: PIN as secret code 0 in plain, the serial number, the holder
// identity behind a fixed access code and the public key. The card signs nothing here, and it
// carries no certificate that this class reads.
class TAlmCCGPK2000 : public TAlmCCOlderCard<TGPK2000> {
public:
    // Opens the holder-identity file EF 4041 as secret code 1.
    static constexpr const char* identityAccessCode = "F6071DA3B84E2C95";

    // Sends nothing; throws TPXConstructorException as the card session does.
    TAlmCCGPK2000(ADevice* device, int keepOpen);
    ~TAlmCCGPK2000() override;

    using ACryptoCard::readID;

    int changePIN(int& pinStateIsKnown, int& triesLeft, std::string oldPin, std::string newPin,
                  std::string random) override;
    int changePIN(std::string oldPin, std::string newPin, std::string random) override;
    int verifyPIN(int& pinStateIsKnown, int& triesLeft, std::string pin,
                  std::string random) override;
    int verifyPIN(std::string pin, std::string random) override;
    int readID(StringMap& idMap) override;
    int readPublicKey(std::string& mod, std::string& exp) override;
    // dohash 0 (a finished hash, as the logon gives it) fails at once without an error entry;
    // otherwise the card's signing files are selected, but no signature is made.
    int performSign(std::string data, std::string& sign, int dohash) override;
    int readCert(std::string& cert, std::string& certVersion) override;
    int readCertString(std::string& certString) override;
    int readCertificate(StringMap& certMap) override;
    int readCAKey(std::string& caMod, std::string& caExp) override;
    int getCardSN(std::string& cardSN) override;
    int doInitialisation(StringMap& resultMap, StringMap initMap) override;
    int doPersonalisation(StringMap& resultMap, StringMap persMap) override;
};
