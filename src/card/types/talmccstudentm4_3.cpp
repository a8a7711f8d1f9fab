/*
 * Builds the card on the APXCCM4_3V4 profile with the same profile name, card-type number and
 * descriptions as TALMCCStudentM4, but with its keys taken from almsecrets::m4_3.
 */
#include "talmccstudentm4_3.h"

#include "almcardsecrets.h"
#include "tpxconstructorexception.h"

#include <string>

TALMCCStudentM4_3::TALMCCStudentM4_3(ADevice* device, int keepOpen)
    : APXCCM4_3V4(device, keepOpen) {
    const std::string className = "TALMCCStudentM4_3";
    const std::string constructor =
        "TALMCCStudentM4_3(ADevice* device,int keepOpen):APXCCM4_3V4(device,keepOpen)";
    ACryptoCard::setProfileName("almccstudentm4");
    cachedCardSN = "";
    issuer = almsecrets::issuer;
    description1 = "";
    description2 = "1";
    cardTypeNumber = "10010004";
    // Worked out from cardTypeNumber, so that field must be assigned first.
    issuerReference = almsecrets::issuerReference(cardTypeNumber);
    if (setSecrets() == 0) {
        TPXConstructorException e;
        e.set(className, constructor, 0, "Call to method setSecrets failed", "");
        throw e;
    }
}

TALMCCStudentM4_3::~TALMCCStudentM4_3() = default;

int TALMCCStudentM4_3::setSecrets() {
    almsecrets::fillM4(almsecrets::m4_3, keyMap, metaKeyMap, PINMetaKey);
    // Any value but 0 counts as success in the constructor.
    return 1;
}
