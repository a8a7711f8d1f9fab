/*
 * Fills in the card's identity fields on the APXCCGPK16000V4 profile and then its codes and keys;
 * the constructor throws when setSecrets returns 0.
 */
#include "talmccstudgpk16000.h"

#include "almcardsecrets.h"
#include "tpxconstructorexception.h"

#include <string>

TALMCCStudGPK16000::TALMCCStudGPK16000(ADevice* device, int keepOpen)
    : APXCCGPK16000V4(device, keepOpen) {
    const std::string className = "TALMCCStudGPK16000";
    const std::string constructor =
        "TALMCCStudGPK16000(ADevice* device,int keepOpen):APXCCGPK16000V4(device,keepOpen)";
    ACryptoCard::setProfileName("TALMCCStudGPK16000");
    cachedCardSN = "";
    issuer = almsecrets::issuer;
    dataVersion = "1";
    generalVersion = "1";
    cardTypeNumber = "10010105";
    issuerReference = almsecrets::issuerReference(cardTypeNumber);
    if (setSecrets() == 0) {
        TPXConstructorException e;
        e.set(className, constructor, 0, "Call to method setSecrets failed", "");
        throw e;
    }
}

TALMCCStudGPK16000::~TALMCCStudGPK16000() = default;

int TALMCCStudGPK16000::setSecrets() {
    // These assignments replace whatever the base constructor left at indexes 3 and 5 and under
    // the two keys; other entries stay as they are.
    codesMF[3] = almsecrets::studentGPK16000Code3;
    codesMF[5] = almsecrets::studentGPK16000Code5;
    secMesKeys["3F10"] = almsecrets::studentGPK16000SecMes3F10;
    secMesKeys["3F11"] = almsecrets::studentGPK16000SecMes3F11;
    return 1;
}
