#pragma once

#include "tm4_3layer.h"

// A step of the card's class chain; the card profiles derive from the end of the chain.
class TM4_3 : public TM4_3Layer {
public:
    TM4_3(ADevice* device, int keepOpen) : TM4_3Layer(device, keepOpen) {}
};
