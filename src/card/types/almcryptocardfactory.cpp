#include "almcryptocardfactory.h"

#include <stdexcept>
#include <string>

const char* almCardClassName(AlmCardClass cardClass) {
    switch (cardClass) {
    case AlmCardClass::GPK2000:
        return "TAlmCCGPK2000";
    case AlmCardClass::M3:
        return "TAlmCCM3";
    case AlmCardClass::GPK8000V1:
        return "TAlmCCGPK8000V1";
    case AlmCardClass::StudGPK16000:
        return "TALMCCStudGPK16000";
    case AlmCardClass::EmployeeV1:
        return "TAlmCCEmployeeV1";
    case AlmCardClass::StudentM4:
        return "TALMCCStudentM4";
    case AlmCardClass::EmployeeM4_3:
        return "TALMCCEmployeeM4_3";
    case AlmCardClass::StudentM4_3:
        return "TALMCCStudentM4_3";
    }
    return "";
}

ACryptoCard* createAlmCryptoCard(AlmCardClass cardClass, ADevice* device, int keepOpen) {
    (void)device;
    (void)keepOpen;
    // The card classes join this switch as they land; until then the analyzer records the
    // attempt as a construction failure of the chosen class.
    throw std::logic_error(std::string("card class not built yet: ") + almCardClassName(cardClass));
}
