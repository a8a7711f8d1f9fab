// Runs in private namespaces without any pcscd.

#include "pcsctestsupport.h"
#include "tdevicemanager.h"
#include "tresourcemanager.h"

#include <gtest/gtest.h>

namespace {

// With no daemon to answer, the call hands back pcsc-lite's SCARD_E_NO_SERVICE. Asking for the
// reader list afterwards is still allowed and yields an empty list.
TEST(WithoutPcscd, ResourceManagerGetsNoContext) {
    TResourceManager resources;
    EXPECT_EQ(resources.establishContext(), SCARD_E_NO_SERVICE);
    EXPECT_FALSE(resources.hasContext());
    EXPECT_TRUE(resources.getReaderList().empty());
}

TEST(WithoutPcscd, DeviceManagerHasNoReadersAndOpensNothing) {
    TDeviceManager manager;
    EXPECT_TRUE(manager.getDeviceList().empty());
    // The result 1 means that the refresh itself succeeded; finding no readers is not a failure.
    EXPECT_EQ(manager.updateDeviceList(), 1);
    EXPECT_TRUE(manager.getDeviceList().empty());

    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas below may capture nothing; reader0 is reachable
        // because it is a namespace-scope constant.
        int (*open)(TDeviceManager&, ADevice**);
        ErrorEntry expected;
    };
    const Row rows[] = {
        {"by number",
         [](TDeviceManager& m, ADevice** d) { return m.openDevice(d, 0); },
         {".\\src\\tdevicemanager.cpp:openDevice(ADevice** dev,int devnumber)", 0,
          "No Device available, could not open Device !", "DeviceNumber: 0"}},
        {"by name",
         [](TDeviceManager& m, ADevice** d) { return m.openDevice(d, reader0); },
         {".\\src\\tdevicemanager.cpp:openDevice(ADevice** dev,string devname)", 0,
          "could not find any device with this name", "device name: " + reader0}},
        {"any reader with a card",
         [](TDeviceManager& m, ADevice** d) { return m.openDevice(d, std::string()); },
         {".\\src\\tdevicemanager.cpp:openDevice", 10, "no card found",
          "we checked every device but no inserted token found"}},
    };
    // All rows share one manager, whose error list may still hold earlier rows' entries, so each
    // row compares the newest entry only. Number 0 fails here with error 0, the case of an empty
    // list, not with the error for a number that is too high.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ADevice* dev = nullptr;
        EXPECT_EQ(row.open(manager, &dev), 0);
        EXPECT_EQ(dev, nullptr);
        EXPECT_EQ(lastError(manager), row.expected);
    }
}

} // namespace
