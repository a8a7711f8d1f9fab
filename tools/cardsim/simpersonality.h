#pragma once

#include "simapdu.h"
#include "simresponse.h"

#include <array>
#include <cstdint>
#include <functional>

class SimCard;

// The card operating system of a simulated card: a table from instruction byte to handler.
//
// How a personality plugs in:
//  - derive from SimPersonality (or from SimIsoPersonality to keep the interindustry commands)
//    and register handlers with setHandler(ins, ...) in the constructor; a later registration
//    for the same byte replaces the earlier one, so a derived card can redefine a command;
//  - a handler gets the card (file tree, current files, secret codes and security state,
//    GET RESPONSE buffer, random bytes) and the parsed command, and answers data and status
//    word; it checks CLA itself, since cards give one INS different meanings per class;
//  - state of its own (session keys, challenges) lives in the personality object and is reset
//    in powerOn(), which the card calls after it has reset its own state;
//  - for secure messaging override process(): unwrap the command, call
//    SimPersonality::process() with the plain one, wrap the answer.
// Unknown instruction bytes answer 6D00.
class SimPersonality {
public:
    using Handler = std::function<SimResponse(SimCard&, const SimApdu&)>;

    virtual ~SimPersonality() = default;

    virtual SimResponse process(SimCard& card, const SimApdu& apdu);
    virtual void powerOn(SimCard& card);

protected:
    // The class byte of the interindustry commands.
    static constexpr std::uint8_t isoClass = 0x00;

    // An answer that is a status word alone.
    static SimResponse sw(std::uint16_t status) { return SimResponse::status(status); }

    void setHandler(std::uint8_t ins, Handler handler);

private:
    std::array<Handler, 256> handlers;
};
