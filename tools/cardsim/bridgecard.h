#pragma once

#include "simcardlink.h"

#include <memory>

// The card that the vpcd-bridge program puts into the reader.
std::unique_ptr<SimCardLink> makeBridgeCard();
