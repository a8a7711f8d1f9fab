#pragma once

#include "apxccm4profile.h"

// The profile of the CardOS M4 cards. Abstract: a card class names it and fills its keys.
class APXCCM4V4 : public APXCCM4Profile<TM4> {
public:
    // Throws TPXConstructorException for a null device or a keepOpen other than 0 or 1.
    APXCCM4V4(ADevice* device, int keepOpen);
};
