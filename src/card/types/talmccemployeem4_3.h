#pragma once

#include "apxccm4_3v4.h"

// The institution's employee card on CardOS M4.3: the APXCCM4_3V4 profile with the institution's
// issuer, card-type number and card keys.
class TALMCCEmployeeM4_3 : public APXCCM4_3V4 {
public:
    // Throws TPXConstructorException as the profile does, and when setSecrets fails.
    TALMCCEmployeeM4_3(ADevice* device, int keepOpen);
    ~TALMCCEmployeeM4_3() override;

    int setSecrets() override;
};
