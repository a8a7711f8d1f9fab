#pragma once

#include "adevice.h"
#include "tpxerror.h"

#include <memory>
#include <string>
#include <vector>

class TResourceManager;

// The PC/SC readers of the machine, and devices for them. Every device that openDevice hands
// out belongs to the caller, who frees it with closeDevice before the manager goes; a manager
// and its devices serve one thread.
class TDeviceManager : public virtual TPXError {
public:
    TDeviceManager();
    ~TDeviceManager() override;

    int updateDeviceList();
    std::vector<std::string> getDeviceList();
    int openDevice(ADevice** dev, int devnumber);
    // An empty name opens the first reader in list order that holds a card.
    int openDevice(ADevice** dev, std::string devname);
    static int closeDevice(ADevice** dev);

private:
    std::vector<std::string> readerNames;
    std::unique_ptr<TResourceManager> resourceManager;
    // Decided once at construction: a manager built without a PC/SC service or without readers
    // never sees readers.
    bool pcscReady = false;
};
