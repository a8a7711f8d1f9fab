/*
 * Sets up the APXCCM4_3V4 profile for the employee card by filling the inherited issuer, card-type
 * and key members after the base constructor has run.
 */
#include "talmccemployeem4_3.h"

#include "almcardsecrets.h"
#include "tpxconstructorexception.h"

#include <string>

TALMCCEmployeeM4_3::TALMCCEmployeeM4_3(ADevice* device, int keepOpen)
    : APXCCM4_3V4(device, keepOpen) {
    const std::string className = "TALMCCEmployeeM4_3";
    const std::string constructor =
        "TALMCCEmployeeM4_3(ADevice* device,int keepOpen):APXCCM4_3V4(device,keepOpen)";
    ACryptoCard::setProfileName("almccemployeeM4_3");
    cachedCardSN = "";
    issuer = almsecrets::issuer;
    description1 = "";
    description2 = "1";
    cardTypeNumber = "1001" + std::string("00") + "04";
    // Gives "444531303830443610010004", the value the analyzer compares with before it picks this
    // class; the two are written separately and must stay equal.
    issuerReference = almsecrets::issuerReference(cardTypeNumber);
    if (setSecrets() == 0) {
        TPXConstructorException e;
        e.set(className, constructor, 0, "Call to method setSecrets failed", "");
        throw e;
    }
}

TALMCCEmployeeM4_3::~TALMCCEmployeeM4_3() = default;

int TALMCCEmployeeM4_3::setSecrets() {
    almsecrets::fillM4(almsecrets::m4_3, keyMap, metaKeyMap, PINMetaKey);
    return 1;
}
