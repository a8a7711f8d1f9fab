// A reader between the card layers and a real one that notes the order of connects,
// disconnects and commands, and can refuse a disconnect, which
// neither the simulated reader nor pcscd can be made to do.
#pragma once

#include "adevice.h"

#include <string>
#include <vector>

namespace cardtest {

class RecordingDevice : public ADevice {
public:
    explicit RecordingDevice(ADevice& device) : inner(device) {}

    int connect() override {
        events.push_back("connect");
        return inner.connect();
    }
    int disconnect() override {
        events.push_back("disconnect");
        if (failDisconnect)
            return 0;
        return inner.disconnect();
    }
    int transmit(std::string& answer, std::string command) override {
        events.push_back("apdu");
        return inner.transmit(answer, command);
    }
    int transmit(std::string command) override {
        events.push_back("apdu");
        return inner.transmit(command);
    }
    int updateStatus(unsigned long& status, std::string& atr) override {
        return inner.updateStatus(status, atr);
    }
    int updateStatus() override { return inner.updateStatus(); }
    std::string getReaderName() override { return inner.getReaderName(); }
    std::string getATR() override { return inner.getATR(); }
    std::string getControlAnswer() override { return inner.getControlAnswer(); }
    unsigned long getStatus() override { return inner.getStatus(); }
    int control() override { return inner.control(); }

    std::vector<std::string> events;
    bool failDisconnect = false;

private:
    ADevice& inner;
};

} // namespace cardtest
