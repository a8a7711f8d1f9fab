#pragma once

#include "apxccgpk16000v4.h"

// The institution's student card on the GPK16000: the APXCCGPK16000V4 profile with the
// institution's issuer, card-type number and card keys.
class TALMCCStudGPK16000 : public APXCCGPK16000V4 {
public:
    // Throws TPXConstructorException as the profile does, and when setSecrets fails.
    TALMCCStudGPK16000(ADevice* device, int keepOpen);
    ~TALMCCStudGPK16000() override;

    int setSecrets() override;
};
