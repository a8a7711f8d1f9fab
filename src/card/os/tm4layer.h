#pragma once

#include "tm4user.h"

// A step of the card's class chain; the card profiles derive from the end of the chain.
class TM4Layer : public TM4User {
public:
    TM4Layer(ADevice* device, int keepOpen) : TM4User(device, keepOpen) {}
};
