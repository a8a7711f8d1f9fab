/*
 * Maps an AlmCardClass value to its class name and to a newly built card object. TAlmCCAnalyzerV3
 * takes createAlmCryptoCard as its default factory and looks the name up before it builds, so a
 * failed construction can still be named. Neither switch has a default label, which lets a
 * compiler warn when a new enumerator is missing from one of them.
 */
#include "almcryptocardfactory.h"

#include "talmccemployeem4_3.h"
#include "talmccemployeev1.h"
#include "talmccgpk2000.h"
#include "talmccgpk8000v1.h"
#include "talmccm3.h"
#include "talmccstudentm4.h"
#include "talmccstudentm4_3.h"
#include "talmccstudgpk16000.h"

#include <stdexcept>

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

// The caller owns the returned object; the analyzer deletes it in closeCryptoCard.
ACryptoCard* createAlmCryptoCard(AlmCardClass cardClass, ADevice* device, int keepOpen) {
    switch (cardClass) {
    case AlmCardClass::GPK2000:
        return new TAlmCCGPK2000(device, keepOpen);
    case AlmCardClass::M3:
        return new TAlmCCM3(device, keepOpen);
    case AlmCardClass::GPK8000V1:
        return new TAlmCCGPK8000V1(device, keepOpen);
    case AlmCardClass::StudGPK16000:
        return new TALMCCStudGPK16000(device, keepOpen);
    case AlmCardClass::EmployeeV1:
        return new TAlmCCEmployeeV1(device, keepOpen);
    case AlmCardClass::StudentM4:
        return new TALMCCStudentM4(device, keepOpen);
    case AlmCardClass::EmployeeM4_3:
        return new TALMCCEmployeeM4_3(device, keepOpen);
    case AlmCardClass::StudentM4_3:
        return new TALMCCStudentM4_3(device, keepOpen);
    }
    // Reached only by a value outside the enumerators; the analyzer's construct reports it through
    // its catch (...) branch.
    throw std::invalid_argument("no such card class");
}
