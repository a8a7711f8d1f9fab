/*
 * Finds the card object for a reader by asking the registered analyzers in list order until one
 * returns non-zero. An analyzer that reports error 100 passes the card on to the next; a different
 * error ends the search. The outcome is kept in cardIdentified, which closeCryptoCard sets back to
 * -1, so it has to be read before closing.
 */
#include "tcryptocardmanager.h"

#include "acryptocard.h"
#include "pxtrace.h"
#include "talmccanalyzerv3.h"

#include <string>

namespace {
const char kSource[] = "tcryptocardmanager";
const std::string kOpen =
    std::string(kSource) + ":openCryptoCard(ACryptoCard** ccard,ADevice* device, int keepOpen=0)";

void trace(int line, const std::string& text) {
    pxTraceLine(kSource, line, text);
}
} // namespace

TCryptoCardManager::TCryptoCardManager() {
    registerAnalyzers();
    trace(__LINE__, "*** End: Constructor TCryptoCardManager ***");
}

TCryptoCardManager::~TCryptoCardManager() {
    trace(__LINE__, "*** End: Destructor TCryptoCardManager ***");
    for (ACCAnalyzer* analyzer : analyzers)
        delete analyzer;
    analyzers.clear();
}

void TCryptoCardManager::registerAnalyzers() {
    trace(__LINE__, "Registrating AlmCCAnalyzerV3");
    analyzers.push_back(new TAlmCCAnalyzerV3());
    trace(__LINE__, "Registration done");
    param = 0;
}

void TCryptoCardManager::fail(int line, int errorNo, const char* message) {
    setLastError(kOpen, errorNo, message, "");
    trace(line, kOpen + ": " + message);
}

int TCryptoCardManager::getCardIdentified() {
    return cardIdentified;
}

void TCryptoCardManager::disposeCard(ACryptoCard** ccard) {
    if (*ccard == nullptr) {
        trace(__LINE__, "WARNING : TCryptoCardManager.closeCryptoCard : CryptoCard already "
                        "closed or deleted in another way!");
        return;
    }
    delete *ccard;
    *ccard = nullptr;
}

int TCryptoCardManager::closeCryptoCard(ACryptoCard** ccard) {
    cardIdentified = -1;
    disposeCard(ccard);
    return 1;
}

// Overwrites *ccard without deleting what it pointed to, so a card object still held there must go
// through closeCryptoCard first.
int TCryptoCardManager::openCryptoCard(ACryptoCard** ccard, ADevice* device, int keepOpen) {
    *ccard = nullptr;
    int result = 0;
    // Stays -1 when no analyzer is registered or one fails for another reason; it becomes 0 only
    // after each analyzer has answered 100.
    int state = -1;
    int pass = 0;
    if (analyzers.empty()) {
        fail(__LINE__, 10,
             "No Analyzers registered, so no card will be supported. You have to update the "
             "sourcecode in  method registerAnalyzers() to register Analyzers in "
             "TCryptoCardManager ");
    } else {
        bool allNotSupported = true;
        for (ACCAnalyzer* analyzer : analyzers) {
            ++pass;
            trace(__LINE__, "Durchlauf Nr " + std::to_string(pass));
            analyzer->setParam(param);
            result = analyzer->openCryptoCard(ccard, device, keepOpen);
            if (result != 0)
                break;
            std::string location, message, desc;
            int errorNo = 0;
            // The return value 0 alone does not say why, so the error number decides: 100 means
            // not supported, which is no obstacle to trying the next analyzer.
            analyzer->getLastError(location, errorNo, message, desc);
            trace(__LINE__, "Errornr: " + std::to_string(errorNo));
            if (errorNo == 100)
                continue;
            allNotSupported = false;
            cardIdentified = -1;
            fail(__LINE__, 0, "Could not analyze if cryptoCard is supported");
            break;
        }
        if (result == 0 && allNotSupported) {
            state = 0;
            fail(__LINE__, 100, "Card is not supported");
        }
    }

    trace(__LINE__, "Bin in finally");
    if (result != 0) {
        cardIdentified = 1;
        return 1;
    }
    cardIdentified = state;
    // Frees a card object an analyzer may have left behind despite returning 0; when there is
    // none, disposeCard just traces its warning.
    disposeCard(ccard);
    return 0;
}
