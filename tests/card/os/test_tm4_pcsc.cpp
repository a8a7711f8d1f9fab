// The M4.3 signing sequence through the real PC/SC path: the simulated card sits in vpcd's
// reader of the test's own pcscd, and the command set reaches it through TPCSCDevice.
#include "m4bench.h"
#include "pcsctestsupport.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

using cardtest::hexList;
using namespace m4test;

namespace {

const std::string kHash = "A9993E364706816ABA3E25717850C26C9CD0D89D";

using TM4PcscTest = PcscTest;

// A device on a reader, closed before its manager goes.
class OpenedDevice {
public:
    explicit OpenedDevice(const std::string& reader) {
        EXPECT_EQ(manager.openDevice(&dev, reader), 1);
    }
    ~OpenedDevice() { TDeviceManager::closeDevice(&dev); }
    ADevice* get() { return dev; }

private:
    TDeviceManager manager;
    ADevice* dev = nullptr;
};

TEST_F(TM4PcscTest, SigningSequenceThroughPcscd) {
    auto card = m4Card();
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));

    std::string mod, exp, signature;
    {
        OpenedDevice device(reader0);
        ASSERT_NE(device.get(), nullptr);
        TM4_3 m4(device.get(), 0);
        ASSERT_EQ(m4.open(), 1);
        ASSERT_EQ(m4.setSMEncKey(kEncKey, ""), 1);
        int known = 0, tries = 0;
        EXPECT_EQ(m4.verifyCode(known, tries, 1, kPin, 2), 1);
        EXPECT_EQ(m4.select("3F00", 0, 0), 1);
        EXPECT_EQ(m4.select("4000", 1, 0), 1);
        EXPECT_EQ(m4.readGenKeyEF(mod, exp, "4002", 0), 1);
        EXPECT_EQ(m4.manageSecEnvSign(0x20, 0x30), 1);
        EXPECT_EQ(m4.rsaSign(signature, kHash, 128), 1);
        EXPECT_EQ(m4.close(), 1);
    }
    // The bridge's thread leaves the card alone once it is out of the reader.
    bridge.remove();

    EXPECT_TRUE(oracle::verifySha1Signature(mod, exp, kHash, signature));
    const std::string encVerify =
        "0C20008113861101" + oracle::tripleDesCbc(kEncKey, kZeroIv, kPin + "8000000000000000");
    EXPECT_EQ(tap.log().commands(),
              hexList({encVerify.c_str(), "00 A4 00 00 02 3F 00", "00 A4 01 00 02 40 00",
                       "00 A4 00 00 02 40 02", "00 B2 01 04 84", "00 B2 02 04 18", "00 22 03 30",
                       "00 22 01 B6 03 83 01 20", ("00 2A 9E 9A 14" + kHash + "80").c_str(),
                       "80 EA 00 00"}));
}

} // namespace
