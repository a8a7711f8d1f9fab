#include "bridgecard.h"

// Until the card simulator can build a card, the program serves the fixed stand-in card that
// the reader tests use.
#include "standincard.h"

std::unique_ptr<SimCardLink> makeBridgeCard() {
    return std::make_unique<StandInCard>();
}
