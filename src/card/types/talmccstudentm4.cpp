/*
 * Sets up this card's identity fields and loads its keys during construction, so an object that
 * comes into being has passed setSecrets.
 */
#include "talmccstudentm4.h"

#include "almcardsecrets.h"
#include "tpxconstructorexception.h"

#include <string>

TALMCCStudentM4::TALMCCStudentM4(ADevice* device, int keepOpen) : APXCCM4V4(device, keepOpen) {
    const std::string className = "TALMCCStudentM4";
    const std::string constructor =
        "TALMCCStudentM4(ADevice* device,int keepOpen):APXCCM4V4(device,keepOpen)";
    ACryptoCard::setProfileName("almccstudentm4");
    cachedCardSN = "";
    issuer = almsecrets::issuer;
    description1 = "";
    description2 = "1";
    cardTypeNumber = "10010004";
    issuerReference = almsecrets::issuerReference(cardTypeNumber);
    // During construction this virtual call runs this class's own setSecrets, even when a derived
    // class overrides it.
    if (setSecrets() == 0) {
        TPXConstructorException e;
        e.set(className, constructor, 0, "Call to method setSecrets failed", "");
        throw e;
    }
}

TALMCCStudentM4::~TALMCCStudentM4() = default;

int TALMCCStudentM4::setSecrets() {
    almsecrets::fillM4(almsecrets::m4, keyMap, metaKeyMap, PINMetaKey);
    return 1;
}
