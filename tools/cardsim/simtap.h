#pragma once

#include "simapdulog.h"
#include "simcardlink.h"
#include "simfaultplan.h"

// Sits between a front and any card model: logs every exchange and plays the planned faults.
// A planned removal powers the card off and answers nothing (an empty answer), which is how a
// front learns that the card has gone; the card stays gone until it is powered on again.
class SimTap : public SimCardLink {
public:
    explicit SimTap(SimCardLink* card = nullptr) : target(card) {}

    void setCard(SimCardLink* card);
    SimCardLink* card() const { return target; }
    bool removed() const { return gone; }

    std::string powerOn() override;
    void powerOff() override;
    std::string transmit(const std::string& command) override;

    SimApduLog& log() { return apduLog; }
    SimFaultPlan& faults() { return plan; }

private:
    SimCardLink* target;
    bool gone = false;
    SimApduLog apduLog;
    SimFaultPlan plan;
};
