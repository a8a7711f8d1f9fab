#pragma once

#include "adevice.h"
#include "simtap.h"
#include "tpxerror.h"

#include <string>

// An in-process card reader for any simulated card: the reader side of the ADevice contract
// without PC/SC. It reports what a PC/SC reader reports (status 0x10 empty, 0x20 present;
// "PCSCError" entries with PC/SC codes), so the card layers above cannot tell the difference.
// Every exchange passes a SimTap: tests read the log and plan faults through log() and faults().
class SimDevice : public ADevice, public virtual TPXError {
public:
    static constexpr unsigned long stateEmpty = 0x10;
    static constexpr unsigned long statePresent = 0x20;
    // What a PC/SC reader answers for the cases a simulated reader can meet.
    static constexpr int errInvalidHandle = static_cast<int>(0x80100003);
    static constexpr int errInvalidParameter = static_cast<int>(0x80100004);
    static constexpr int errInsufficientBuffer = static_cast<int>(0x80100008);
    static constexpr int errNoSmartcard = static_cast<int>(0x8010000C);
    static constexpr int errUnsupportedFeature = static_cast<int>(0x8010001F);
    static constexpr int errRemovedCard = static_cast<int>(0x80100069);
    // The receive buffer of a transmit, as on the PC/SC path.
    static constexpr std::size_t maxAnswerBytes = 1024;
    static constexpr std::size_t maxCommandBytes = 255;

    explicit SimDevice(std::string readerName = "Simulated Reader 00 00");

    // Inserting powers the card on, as a reader does to read the ATR. The card must outlive
    // its time in the reader.
    void insertCard(SimCardLink& card);
    void removeCard();
    bool cardPresent() const;

    SimApduLog& log() { return tap.log(); }
    SimFaultPlan& faults() { return tap.faults(); }

    int connect() override;
    int disconnect() override;
    int transmit(std::string& answer, std::string command) override;
    int transmit(std::string command) override;
    int updateStatus(unsigned long& status, std::string& atr) override;
    int updateStatus() override;
    std::string getReaderName() override { return readerName; }
    std::string getATR() override { return atr; }
    std::string getControlAnswer() override { return lastAnswer; }
    unsigned long getStatus() override { return status; }
    // The simulated reader has no PIN pad.
    int control() override;

private:
    void pcscError(const std::string& signature, int errorNo, int code);

    SimTap tap;
    std::string readerName;
    std::string cardAtr;
    bool connected = false;
    // The card left the reader while connected: the connection stays dead until disconnect.
    bool connectionLost = false;
    std::string lastAnswer;
    std::string atr;
    unsigned long status = 0;
};
