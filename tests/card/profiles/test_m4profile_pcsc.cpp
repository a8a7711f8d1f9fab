// The session-id client's logon on the M4.3 fixture card through the real PC/SC path: the card
// sits in vpcd's reader of the test's own pcscd, the profile reaches it through TPCSCDevice.
#include "m4profilebench.h"
#include "pcsctestsupport.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

using namespace m4test;

namespace {

using M4ProfilePcscTest = PcscTest;

const std::string kChallengeHash = "A9993E364706816ABA3E25717850C26C9CD0D89D";

TEST_F(M4ProfilePcscTest, LogonSequence) {
    auto card = SimCardText::build(fixtureText(kM4_3Text));
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));

    std::string sn, signature, certType, certSerialNo;
    {
        TDeviceManager manager;
        ADevice* device = nullptr;
        ASSERT_EQ(manager.openDevice(&device, reader0), 1);
        {
            ACryptoCard* profile = new M4_3Card(device, 0);
            int known = 1, tries = 1;
            EXPECT_EQ(profile->open(), 1);
            EXPECT_EQ(profile->getCardSN(sn), 1);
            EXPECT_EQ(profile->verifyPIN(known, tries, "1234", ""), 1);
            EXPECT_EQ(known, 0);
            EXPECT_EQ(profile->performSign(kChallengeHash, signature, 0), 1);
            EXPECT_EQ(profile->readCertType(certType), 1);
            EXPECT_EQ(profile->readCertSerialNo(certSerialNo), 1);
            EXPECT_EQ(profile->close(), 1);
            delete profile;
        }
        TDeviceManager::closeDevice(&device);
    }
    bridge.remove();

    EXPECT_EQ(sn, m4keys::kSerialM4_3);
    EXPECT_EQ(certType, "ALM_GPK8000_V5");
    EXPECT_EQ(certSerialNo, "000123");
    const std::string modulus =
        simhex::toHex(card->file("3F00/4000/4002")->records().at(0)).substr(8);
    EXPECT_TRUE(oracle::verifySha1Signature(modulus, "010001", kChallengeHash, signature));
    // open 4, verifyPIN 1, performSign 7, readEFCert 14, close 1.
    EXPECT_EQ(tap.log().commands().size(), 4u + 1u + 7u + 14u + 1u);
}

} // namespace
