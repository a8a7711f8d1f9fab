#pragma once

#include "apxccm4profile.h"

// The profile of the CardOS M4.3 cards. Abstract: a card class names it and fills its keys.
class APXCCM4_3V4 : public APXCCM4Profile<TM4_3> {
public:
    // Throws TPXConstructorException for a null device or a keepOpen other than 0 or 1.
    APXCCM4_3V4(ADevice* device, int keepOpen);
};
