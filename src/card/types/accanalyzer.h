#pragma once

#include "tpxerror.h"

#include <string>
#include <vector>

class ACryptoCard;
class ADevice;

// One card analyzer of the card manager: inspects the card in a reader and builds the card
// object that serves it. A failing openCryptoCard records exactly one new entry; number 100 says
// that this analyzer does not support the card, any other number that the analysis failed.
class ACCAnalyzer : public virtual TPXError {
public:
    ACCAnalyzer();
    ~ACCAnalyzer() override;

    virtual int openCryptoCard(ACryptoCard** ccard, ADevice* device, int keepOpen = 0) = 0;
    virtual int closeCryptoCard(ACryptoCard** ccard) = 0;
    virtual int getCardIdentified() = 0;
    virtual int setParam(int value);
    virtual int getParam();
    virtual int setParamList(std::vector<int> list);
    virtual std::vector<int> getParamList();

protected:
    // Carried for callers; no analyzer operation reads them.
    int id = -1;
    std::string name;
    int param = 0;
    std::vector<int> paramList;
};
