#pragma once

#include "talmccoldercard.h"
#include "tcertdefaults.h"
#include "tm3.h"

#include <string>

// The M3 cards: PIN as code 1, signing with key 2, the holder identity behind the terminal's
// authentication (GET CHALLENGE, EXTERNAL AUTHENTICATE with the terminal key, card key 20) and
// a fixed access code, and key and certificate data in FF-filled TLV files under DF 4000.
class TAlmCCM3 : public TAlmCCOlderCard<TM3> {
public:
    // Opens the holder-identity file EF 4041 as code 5.
    static constexpr const char* identityAccessCode = "F6071DA3B84E2C95";
    // The certificate version text of the M3 cards.
    static constexpr const char* certVersion = "ALM_M3_V31";

    // Sends nothing; throws TPXConstructorException as the card session does.
    TAlmCCM3(ADevice* device, int keepOpen);
    ~TAlmCCM3() override;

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

    // The card serial number from EF 0102; fills the cache, or empties it on failure.
    int readCardSN(std::string& cardSN);
    // The files the transaction flag in EF 4001 names; DF 4000 must be selected.
    int evaluateCertTransactionFlag(std::string& certFile, std::string& signFile, int& signObject);
    // The current certificate file's six tags "01" to "06".
    int readEFCert(StringMap& certMap);

private:
    // Selects MF, DF 4000 and fid and reads `size` bytes; errors 0 to 3 of the key readers.
    int readKeyFile(const std::string& signature, const std::string& fid, int size,
                    std::string& data, const std::string (&messages)[3]);

    TCertDefaults certDefaults;
};
