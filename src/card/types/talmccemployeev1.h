#pragma once

#include "apxccgpk8000v3.h"

// The institution's employee card on the GPK8000: the APXCCGPK8000V3 profile with the institution's
// issuer, card-type number and card keys.
class TAlmCCEmployeeV1 : public APXCCGPK8000V3 {
public:
    // Throws TPXConstructorException as the profile does, and when setSecrets fails.
    TAlmCCEmployeeV1(ADevice* device, int keepOpen);
    ~TAlmCCEmployeeV1() override;

    int setSecrets() override;
};
