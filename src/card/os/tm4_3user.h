#pragma once

#include "tm4commandset.h"

// The command set of the M4.3 card; its error locations name the source "tm4_3user".
class TM4_3User : public TM4CommandSet {
public:
    // Throws TPXConstructorException as the card session does.
    TM4_3User(ADevice* device, int keepOpen);
};
