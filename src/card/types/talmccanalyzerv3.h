#pragma once

#include "accanalyzer.h"
#include "almcryptocardfactory.h"

#include <memory>
#include <string>

class TISO7816Card;

// The institution's card analyzer. A short probe session reads the card's ATR and, for three
// ATRs, the issuer reference in EF 0102; a fixed table picks the card class; the probe is closed
// before the card object, built on the same device, opens its own session.
class TAlmCCAnalyzerV3 : public ACCAnalyzer {
public:
    TAlmCCAnalyzerV3();
    // Builds its card objects with `factory` instead of the card classes' constructors.
    explicit TAlmCCAnalyzerV3(AlmCardFactory factory);
    ~TAlmCCAnalyzerV3() override;

    int openCryptoCard(ACryptoCard** ccard, ADevice* device, int keepOpen = 0) override;
    int closeCryptoCard(ACryptoCard** ccard) override;
    int getCardIdentified() override;

    int readEFIssuer(std::string& issuerReference, TISO7816Card* scard);

private:
    void fail(int line, const std::string& location, int errorNo, const std::string& message,
              const std::string& desc = "");
    // Builds the card object into *ccard; 0 with the row's error on a constructor failure.
    int construct(ACryptoCard** ccard, AlmCardClass cardClass, ADevice* device, int keepOpen,
                  int constructorErrorNo, int otherErrorNo);
    // Closes and deletes the probe before a card class is built; 0 with the error numbered
    // closeErrorNo when the close fails (closeErrorNo 0: the close result does not count).
    int closeProbe(std::unique_ptr<TISO7816Card>& probe, int closeErrorNo);

    AlmCardFactory factory;
    int cardIdentified = -1;
    std::string atr;
    std::string atrGPK2000;
    std::string atrM3;
    std::string atrGPK8000;
    std::string atrGPK16000;
    std::string atrGPK8000Employee;
    std::string atrM4;
    std::string atrM4_3;
};
