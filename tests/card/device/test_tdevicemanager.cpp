/*
 * Checks how a reader is picked from the two virtual ones: by position, by exact name, or, for an
 * empty name, as the first one holding a card. A failed open must return 0, leave the device
 * pointer null and put a matching entry at the end of the manager's error list. The fixture
 * empties both readers before each test, and only the empty-name test inserts cards. The last test
 * builds devices straight on a resource manager, which needs its context established first.
 */
#include "pcsctestsupport.h"
#include "tdevicemanager.h"
#include "tpcscdevice.h"
#include "tresourcemanager.h"
#include "vpcdbridge.h"

#include "pxtoolbox.h"

#include <gtest/gtest.h>

namespace {

// Compared as part of a whole ErrorEntry, so these must equal the location text of the entries
// character for character, backslashes and parameter list included.
const std::string byNumber = ".\\src\\tdevicemanager.cpp:openDevice(ADevice** dev,int devnumber)";
const std::string byName = ".\\src\\tdevicemanager.cpp:openDevice(ADevice** dev,string devname)";

using TDeviceManagerTest = PcscTest;

TEST_F(TDeviceManagerTest, ListsBothVirtualReadersInOrder) {
    TDeviceManager manager;
    EXPECT_EQ(manager.getDeviceList(), (std::vector<std::string>{reader0, reader1}));
    // A refresh has to replace the list: if it appended, the next check would see four names
    // instead of two.
    EXPECT_EQ(manager.updateDeviceList(), 1);
    EXPECT_EQ(manager.getDeviceList(), (std::vector<std::string>{reader0, reader1}));
    EXPECT_EQ(lastError(manager).errorNo, -1);
}

TEST_F(TDeviceManagerTest, OpenByNumber) {
    struct Row {
        const char* name;
        int number;
        std::string reader; // empty: the open fails with error 1
    };
    const Row rows[] = {
        {"first", 0, reader0},
        {"second", 1, reader1},
        {"one past the last", 2, ""},
        {"negative counts as too high", -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new manager for each row starts with no errors, which the errorNo -1 check of the
        // successful rows relies on.
        TDeviceManager manager;
        ADevice* dev = nullptr;
        const int result = manager.openDevice(&dev, row.number);
        if (row.reader.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(dev, nullptr);
            EXPECT_EQ(lastError(manager),
                      (ErrorEntry{byNumber, 1, "Devicenumber too high, could not open Device !",
                                  "DeviceNumber: " + intToString(row.number)}));
        } else {
            ASSERT_EQ(result, 1);
            ASSERT_NE(dev, nullptr);
            EXPECT_EQ(dev->getReaderName(), row.reader);
            EXPECT_EQ(lastError(manager).errorNo, -1);
        }
        // Also reached with a null dev after a failed open, so closeDevice has to accept that;
        // after a successful one it must reset the pointer to null.
        TDeviceManager::closeDevice(&dev);
        EXPECT_EQ(dev, nullptr);
    }
}

// The two names that must fail differ from a real one in case only, or are a mere prefix of both
// readers' names.
TEST_F(TDeviceManagerTest, OpenByExactNameOnly) {
    TDeviceManager manager;
    ADevice* dev = nullptr;
    ASSERT_EQ(manager.openDevice(&dev, reader1), 1);
    EXPECT_EQ(dev->getReaderName(), reader1);

    // A failing open by name frees the device that dev held on entry.
    for (const std::string& name : {std::string("virtual pcd 00 01"), std::string("Virtual PCD")}) {
        SCOPED_TRACE(name);
        // The first name meets the device on reader 1 opened above. Its failure leaves dev null,
        // so the second round opens reader 0 to have a device to free again.
        if (dev == nullptr) {
            ASSERT_EQ(manager.openDevice(&dev, 0), 1);
        }
        EXPECT_EQ(manager.openDevice(&dev, name), 0);
        EXPECT_EQ(dev, nullptr);
        EXPECT_EQ(lastError(manager),
                  (ErrorEntry{byName, 0, "could not find any device with this name",
                              "device name: " + name}));
    }
}

TEST_F(TDeviceManagerTest, OpenWithEmptyNameTakesFirstReaderWithCard) {
    struct Row {
        const char* name;
        bool cardIn0;
        bool cardIn1;
        std::string expected; // empty: no reader qualifies
    };
    const Row rows[] = {
        {"no card anywhere", false, false, ""},
        {"card in the second reader only", false, true, reader1},
        {"card in the first reader only", true, false, reader0},
        {"cards in both: list order wins", true, true, reader0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the bridges, so the cards are destroyed after them.
        auto card0 = testCard(), card1 = testCard();
        VpcdBridge bridge0(*card0, vpcdPort(0)), bridge1(*card1, vpcdPort(1));
        if (row.cardIn0) {
            ASSERT_TRUE(bridge0.insert());
            // The open looks for a card that is present at that moment, so the row waits until
            // pcscd reports it.
            ASSERT_TRUE(waitForCard(reader0, true));
        }
        if (row.cardIn1) {
            ASSERT_TRUE(bridge1.insert());
            ASSERT_TRUE(waitForCard(reader1, true));
        }

        TDeviceManager manager;
        ADevice* dev = nullptr;
        const int result = manager.openDevice(&dev, std::string());
        if (row.expected.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(dev, nullptr);
            // This search has its own location text, without a parameter list, and error 10,
            // unlike the error 0 of an unknown name.
            EXPECT_EQ(lastError(manager),
                      (ErrorEntry{".\\src\\tdevicemanager.cpp:openDevice", 10, "no card found",
                                  "we checked every device but no inserted token found"}));
        } else {
            ASSERT_EQ(result, 1);
            ASSERT_NE(dev, nullptr);
            EXPECT_EQ(dev->getReaderName(), row.expected);
            EXPECT_EQ(dev->getATR(), testAtr);
            // The status is a set of flags, so only the present bit is tested and others may be
            // set beside it.
            EXPECT_NE(dev->getStatus() & SCARD_STATE_PRESENT, 0u);
        }
        TDeviceManager::closeDevice(&dev);
        bridge0.remove();
        bridge1.remove();
        // SetUp runs once per test, not per row. Without these waits a card from this row could
        // still be seen in the next and change which reader wins.
        ASSERT_TRUE(waitForCard(reader0, false));
        ASSERT_TRUE(waitForCard(reader1, false));
    }
}

TEST_F(TDeviceManagerTest, DeviceByPositionInAFreshListing) {
    TResourceManager resources;
    ASSERT_EQ(resources.establishContext(), SCARD_S_SUCCESS);

    TPCSCDevice second(&resources, 1);
    EXPECT_EQ(second.getReaderName(), reader1);
    EXPECT_EQ(lastError(second).errorNo, -1);

    // With two readers the valid positions are 0 and 1, so 2 is the first one too high.
    for (int readernr : {2, -1}) {
        SCOPED_TRACE(readernr);
        TPCSCDevice missing(&resources, readernr);
        EXPECT_EQ(missing.getReaderName(), "");
        EXPECT_EQ(lastError(missing),
                  (ErrorEntry{".\\src\\tpcscdevice.cpp:TPCSCDevice(TResourceManager* resman,int "
                              "readernr)",
                              1, "could not find Reader", "readernr: " + intToString(readernr)}));
        // The constructor reports a missing reader through the error list only, so the object
        // exists and can be called. Connecting it then fails with 0 and adds a newer entry of its
        // own.
        EXPECT_EQ(missing.connect(), 0);
        EXPECT_EQ(lastError(missing).message, "PCSCError");
    }
}

} // namespace
