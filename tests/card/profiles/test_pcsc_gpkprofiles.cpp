// The logon's card sequence on the GPK fixture cards over the whole PC/SC path: the profile on
// a PC/SC device of a private pcscd, vpcd's reader, and the simulated card behind the bridge.
#include "gpkprofiletest.h"
#include "pcsctestsupport.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

using namespace gpkprofiletest;

namespace {

using GpkProfileOverPcscTest = PcscTest;

// What the session-id client does: open, card serial number, PIN, signature of a hash made by
// the host, certificate type and serial number.
struct Logon {
    std::string serial;
    std::string signature;
    std::string certType;
    std::string certSN;
};

template <class Profile>
Logon logon(ADevice* device, const std::string& pin, const std::string& hash) {
    Logon out;
    Profile profile(device, 0);
    EXPECT_EQ(profile.open(), 1);
    EXPECT_EQ(profile.getCardSN(out.serial), 1);
    int known = 0, tries = 0;
    EXPECT_EQ(profile.verifyPIN(known, tries, pin, ""), 1);
    EXPECT_EQ(profile.performSign(hash, out.signature, 0), 1);
    EXPECT_EQ(profile.readCertType(out.certType), 1);
    EXPECT_EQ(profile.readCertSerialNo(out.certSN), 1);
    EXPECT_TRUE(cardtest::entries(profile).empty());
    EXPECT_EQ(profile.close(), 1);
    return out;
}

TEST_F(GpkProfileOverPcscTest, Gpk8000Logon) {
    auto card = fixtureCard("gpk8000-profile.card");
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));

    gpktest::OpenSsl openssl;
    const std::string message = binToHex("challenge over pcsc");
    const std::string hash = openssl.sha1(message);
    Logon result;
    {
        TDeviceManager manager;
        ADevice* device = nullptr;
        ASSERT_EQ(manager.openDevice(&device, reader0), 1);
        result = logon<TestGpk8000>(device, "12345", hash);
        TDeviceManager::closeDevice(&device);
    }
    // The card belongs to the bridge's thread while it is inserted.
    bridge.remove();

    EXPECT_EQ(result.serial, "0102030405060708");
    EXPECT_EQ(result.certType, "PXCertV1");
    EXPECT_EQ(result.certSN, "0A1B2C3D4E5F60718293A4B5C6D7E8F9");
    const std::string der = simhex::toHex(card->file("3F00/4000/4002")->keys().at(0));
    EXPECT_TRUE(openssl.verifies(der, message, result.signature));
    // open 4, verifyPIN 5, performSign 8, readCertSerialNo 6; the serial number is cached.
    EXPECT_EQ(tap.log().size(), 23u);
}

} // namespace
