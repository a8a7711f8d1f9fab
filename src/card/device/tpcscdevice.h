#pragma once

#include "adevice.h"
#include "tpxerror.h"
#include "treaderstate.h"

#include <winscard.h>

#include <string>

class TResourceManager;

// One PC/SC reader and the connection to the card in it.
class TPCSCDevice : public ADevice, public virtual TPXError {
public:
    // Takes the reader at position readernr of a fresh listing. The resource manager must hold
    // an established context and outlive the device.
    TPCSCDevice(TResourceManager* resman, int readernr);
    // For a reader whose name the caller has already resolved, so that a listing that changed
    // meanwhile cannot put the device on another reader.
    TPCSCDevice(TResourceManager* resman, std::string readerName);
    // Does not disconnect a connected card.
    ~TPCSCDevice() override;

    int connect() override;
    int disconnect() override;
    int transmit(std::string& answer, std::string command) override;
    int transmit(std::string command) override;
    int updateStatus(unsigned long& status, std::string& atr) override;
    int updateStatus() override;
    std::string getReaderName() override;
    std::string getATR() override;
    std::string getControlAnswer() override;
    unsigned long getStatus() override;
    int control() override;

private:
    void recordPcscError(const char* signature, int errorNo, LONG code);
    // Keeps the answer of a transmit or control call as the last answer: upper case, or empty
    // with an error entry when the call failed.
    int keepAnswer(std::string& answer, LONG code, const char* signature, int errorNo);

    TResourceManager* resourceManager;
    SCARDHANDLE cardHandle = 0;
    std::string lastAnswer;
    std::string atr;
    unsigned long status = 0;
    std::string readerName;
    TReaderState readerState;
};
