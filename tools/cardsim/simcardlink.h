#pragma once

#include <string>

// What a front of the card simulator (the in-process device, the bridge to the virtual reader)
// needs of a simulated card. All data are raw bytes.
class SimCardLink {
public:
    virtual ~SimCardLink() = default;

    // Power on (or reset): the security state starts afresh; answers the ATR.
    virtual std::string powerOn() = 0;
    virtual void powerOff() = 0;
    // One command APDU in, one response APDU (data and status word) out.
    virtual std::string transmit(const std::string& command) = 0;
};
