// The card classes that the institution's analyzer chooses between, and their construction.
#pragma once

#include <functional>

class ACryptoCard;
class ADevice;

enum class AlmCardClass {
    GPK2000,
    M3,
    GPK8000V1,
    StudGPK16000,
    EmployeeV1,
    StudentM4,
    EmployeeM4_3,
    StudentM4_3,
};

// The class name as the analyzer's messages give it.
const char* almCardClassName(AlmCardClass cardClass);

// Builds a card object of the class on (device, keepOpen); throws what its constructor throws.
using AlmCardFactory = std::function<ACryptoCard*(AlmCardClass, ADevice*, int keepOpen)>;
ACryptoCard* createAlmCryptoCard(AlmCardClass cardClass, ADevice* device, int keepOpen);
