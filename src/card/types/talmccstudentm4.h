#pragma once

#include "apxccm4v4.h"

// The institution's student card on CardOS M4: the APXCCM4V4 profile with the institution's
// issuer, card-type number and card keys.
class TALMCCStudentM4 : public APXCCM4V4 {
public:
    // Throws TPXConstructorException as the profile does, and when setSecrets fails.
    TALMCCStudentM4(ADevice* device, int keepOpen);
    ~TALMCCStudentM4() override;

    int setSecrets() override;
};
