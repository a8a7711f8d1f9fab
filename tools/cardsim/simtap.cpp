/*
 * Forwards commands to the card or plays a planned fault instead, then logs the command with the
 * answer the front really gets. After a removal, answers stay empty until powerOn() or setCard()
 * clears the flag.
 */
#include "simtap.h"

#include "simhex.h"

void SimTap::setCard(SimCardLink* card) {
    target = card;
    gone = false;
}

std::string SimTap::powerOn() {
    if (target == nullptr)
        return std::string();
    gone = false;
    return target->powerOn();
}

void SimTap::powerOff() {
    if (target != nullptr)
        target->powerOff();
}

std::string SimTap::transmit(const std::string& command) {
    std::string answer;
    std::optional<SimFaultPlan::Fault> fault = plan.next();
    if (target == nullptr || gone) {
        // nothing answers
    } else if (!fault) {
        answer = target->transmit(command);
    } else {
        switch (fault->kind) {
        case SimFaultPlan::Fault::Kind::Remove:
            target->powerOff();
            gone = true;
            break;
        case SimFaultPlan::Fault::Kind::Replace:
            // The card never sees a replaced command, so its state stays as it was.
            answer = fault->answer;
            break;
        case SimFaultPlan::Fault::Kind::Shorten:
            // The card runs the whole command; only its answer is cut.
            answer = target->transmit(command).substr(0, fault->keep);
            break;
        }
    }
    apduLog.add(simhex::toHex(command), simhex::toHex(answer));
    return answer;
}
