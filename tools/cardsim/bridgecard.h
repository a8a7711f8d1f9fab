#pragma once

#include "simcard.h"

#include <memory>
#include <string>

// The card that the vpcd-bridge program puts into the reader: the card that the text file
// describes (grammar in simcardtext.h), or a built-in sample ISO 7816-4 card when the name is
// empty. The sample is the card of tests/fixtures/cards/iso-sample.card. Throws
// std::invalid_argument for a file that cannot be read or holds a mistake.
std::unique_ptr<SimCard> makeBridgeCard(const std::string& cardFile);
