#pragma once

#include "tm4layer.h"

// A step of the card's class chain; the card profiles derive from the end of the chain.
class TM4 : public TM4Layer {
public:
    TM4(ADevice* device, int keepOpen) : TM4Layer(device, keepOpen) {}
};
