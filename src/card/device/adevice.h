#pragma once

#include <string>

// A card reader as the card session sees it. Binary data travels as upper-case hex text.
class ADevice {
public:
    virtual ~ADevice() = default;

    virtual int connect() = 0;
    virtual int disconnect() = 0;
    virtual int transmit(std::string& answer, std::string command) = 0;
    virtual int transmit(std::string command) = 0;
    virtual int updateStatus(unsigned long& status, std::string& atr) = 0;
    virtual int updateStatus() = 0;
    virtual std::string getReaderName() = 0;
    virtual std::string getATR() = 0;
    virtual std::string getControlAnswer() = 0;
    virtual unsigned long getStatus() = 0;
    virtual int control() = 0;
};
