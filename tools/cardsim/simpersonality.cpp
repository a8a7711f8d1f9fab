/*
 * Dispatches a command through a table indexed by its instruction byte, answering insNotSupported
 * where no handler was set.
 */
#include "simpersonality.h"

#include "simstatus.h"

SimResponse SimPersonality::process(SimCard& card, const SimApdu& apdu) {
    const Handler& handler = handlers[apdu.ins];
    if (!handler)
        return SimResponse::status(simsw::insNotSupported);
    return handler(card, apdu);
}

void SimPersonality::powerOn(SimCard&) {}

void SimPersonality::setHandler(std::uint8_t ins, Handler handler) {
    handlers[ins] = std::move(handler);
}
