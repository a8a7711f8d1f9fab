#pragma once

#include "tpxerror.h"

#include <list>

class ACCAnalyzer;
class ACryptoCard;
class ADevice;

// Turns the card in a reader into a card object: each registered analyzer in turn inspects the
// card until one builds its card object. getCardIdentified then says 1 recognised, 0 not
// supported by any analyzer, -1 could not be analysed. The caller owns a card object it was
// handed until it gives it back through closeCryptoCard.
class TCryptoCardManager : public virtual TPXError {
public:
    TCryptoCardManager();
    ~TCryptoCardManager() override;

    // 1 with a new card object in *ccard, or 0 with *ccard NULL. Lets a TPXConstructorException
    // through when the analyzer's probe cannot be built on the device.
    int openCryptoCard(ACryptoCard** ccard, ADevice* device, int keepOpen = 0);
    // Deletes the card object and sets *ccard NULL; always 1.
    int closeCryptoCard(ACryptoCard** ccard);
    int getCardIdentified();

protected:
    void registerAnalyzers();

    int cardIdentified = -1;
    // Owned, in registration order.
    std::list<ACCAnalyzer*> analyzers;
    int param = 0;

private:
    void disposeCard(ACryptoCard** ccard);
    void fail(int line, int errorNo, const char* message);
};
