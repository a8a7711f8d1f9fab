/*
 * Lists the PC/SC readers and creates device objects for them by number, by name or by the first
 * card found. The constructor establishes the context and fills the list of names; both
 * openDevice() forms work on that stored list until updateDeviceList() refreshes it. Opening by
 * name ends in opening by number, which creates the object without connecting to a card.
 */
#include "tdevicemanager.h"

#include "pxtoolbox.h"
#include "tpcscdevice.h"
#include "tresourcemanager.h"

#include <cstdlib>
#include <new>

namespace {

const std::string location = ".\\src\\tdevicemanager.cpp:";

} // namespace

TDeviceManager::TDeviceManager() {
    resourceManager.reset(new (std::nothrow) TResourceManager);
    if (!resourceManager)
        std::exit(1);
    pcscReady = resourceManager->establishContext() == SCARD_S_SUCCESS;
    updateDeviceList();
}

TDeviceManager::~TDeviceManager() {
    // Also a context whose first listing failed (no readers) is released.
    if (resourceManager->hasContext())
        resourceManager->releaseContext();
}

// The result is 1 even without a context or readers, so a caller has to look at the list itself.
int TDeviceManager::updateDeviceList() {
    readerNames.clear();
    if (!pcscReady)
        return 1;
    resourceManager->listReaders();
    readerNames = resourceManager->getReaderList();
    return 1;
}

std::vector<std::string> TDeviceManager::getDeviceList() {
    return readerNames;
}

int TDeviceManager::openDevice(ADevice** dev, int devnumber) {
    const std::string signature = "openDevice(ADevice** dev,int devnumber)";
    if (readerNames.empty()) {
        setLastError(location + signature, 0, "No Device available, could not open Device !",
                     "DeviceNumber: " + intToString(devnumber));
        return 0;
    }
    // The cast turns a negative number into a huge one, -1 into 4294967295, so this single test
    // rejects both ends.
    if (static_cast<unsigned int>(devnumber) >= readerNames.size()) {
        setLastError(location + signature, 1, "Devicenumber too high, could not open Device !",
                     "DeviceNumber: " + intToString(devnumber));
        return 0;
    }
    // The device takes the name from this list, not a position in a fresh listing that may
    // name another reader by now.
    *dev = new TPCSCDevice(resourceManager.get(), readerNames[static_cast<unsigned>(devnumber)]);
    return 1;
}

// On entry *dev must be null or point to a device that may be deleted: the failure paths pass it
// to closeDevice(), while a successful open overwrites it without deleting.
int TDeviceManager::openDevice(ADevice** dev, std::string devname) {
    if (!devname.empty()) {
        for (std::size_t i = 0; i < readerNames.size(); ++i) {
            if (readerNames[i] != devname)
                continue;
            if (openDevice(dev, static_cast<int>(i)))
                return 1;
            closeDevice(dev);
            return 0;
        }
        setLastError(location + "openDevice(ADevice** dev,string devname)", 0,
                     "could not find any device with this name", "device name: " + devname);
        closeDevice(dev);
        return 0;
    }

    for (std::size_t i = 0; i < readerNames.size(); ++i) {
        if (openDevice(dev, static_cast<int>(i))) {
            unsigned long status = 0;
            std::string atr;
            // A successful status call is not enough, as the reader may be empty; the ATR decides.
            // With a card only in the second reader, the first device is deleted and the second
            // returned, its status and ATR already stored.
            if ((*dev)->updateStatus(status, atr) && !atr.empty())
                return 1;
        }
        closeDevice(dev);
    }
    // Also reached when the list of readers is empty, since the loop then does not run.
    setLastError(location + "openDevice", 10, "no card found",
                 "we checked every device but no inserted token found");
    closeDevice(dev);
    return 0;
}

// The caller's pointer is null afterwards, so the repeated closes on the failure paths of
// openDevice() find nothing left to delete.
int TDeviceManager::closeDevice(ADevice** dev) {
    if (dev != nullptr && *dev != nullptr) {
        delete *dev;
        *dev = nullptr;
    }
    return 1;
}
