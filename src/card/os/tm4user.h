#pragma once

#include "tm4commandset.h"

// The command set of the M4 card; its error locations name the source "tm4user".
class TM4User : public TM4CommandSet {
public:
    // Throws TPXConstructorException as the card session does.
    TM4User(ADevice* device, int keepOpen);
};
