/*
 * Sets up the APXCCGPK8000V3 profile for the employee card by filling the inherited issuer, layout
 * and key members after the base constructor has run.
 */
#include "talmccemployeev1.h"

#include "almcardsecrets.h"
#include "tpxconstructorexception.h"

#include <string>

TAlmCCEmployeeV1::TAlmCCEmployeeV1(ADevice* device, int keepOpen)
    : APXCCGPK8000V3(device, keepOpen) {
    const std::string className = "TAlmCCEmployeeV1";
    const std::string constructor =
        "TAlmCCEmployeeV1(ADevice* device,int keepOpen):APXCCGPK8000V3(device,keepOpen)";
    ACryptoCard::setProfileName("almccemployeev1");
    cachedCardSN = "";
    issuerID = almsecrets::issuer;
    subjectID = "";
    dataVersion = "1";
    layoutType = "10010003";
    // Gives "444531303830443610010003", equal to the analyzer's reference for this class; a change
    // to layoutType needs the same change there.
    expectedIssuerReference = almsecrets::issuerReference(layoutType);
    if (setSecrets() == 0) {
        TPXConstructorException e;
        e.set(className, constructor, 0, "Call to method setSecrets failed", "");
        throw e;
    }
}

TAlmCCEmployeeV1::~TAlmCCEmployeeV1() = default;

int TAlmCCEmployeeV1::setSecrets() {
    secMesKeys["3F11"] = almsecrets::employeeGPK8000SecMes3F11;
    return 1;
}
