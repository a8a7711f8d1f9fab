// A GPK signing sequence over the whole PC/SC path: the command set on a PC/SC device of a
// private pcscd, vpcd's reader, and the simulated card behind the reader bridge.
#include "gpktest.h"
#include "pcsctestsupport.h"
#include "simcardtext.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "tgpk16000.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

using namespace gpktest;

namespace {

using GpkOverPcscTest = PcscTest;

TEST_F(GpkOverPcscTest, EncipheredPinThenSignatureWithAKeyMadeOnTheCard) {
    auto card = SimCardText::buildFromFile(CARD_FIXTURES "/gpk-sample.card");
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));

    OpenSsl openssl;
    const std::string message = cardtest::hex("70 63 73 63");
    const std::string hash = openssl.sha1(message);
    NewKeySignature result;
    {
        TDeviceManager manager;
        ADevice* device = nullptr;
        ASSERT_EQ(manager.openDevice(&device, reader0), 1);
        {
            TGPK16000 gpk(device, 0);
            ASSERT_EQ(gpk.open(), 1);
            ASSERT_EQ(gpk.select("3F00", 0, 0), 1);
            ASSERT_EQ(
                gpk.activateSecMesState("3F11", kCardKey, 0, 0, TGPK16000::defaultTerminalRandom),
                1);
            ASSERT_EQ(gpk.verifyCode(0, kPin, 1), 1);
            result = signWithNewKey(gpk, hash);
        }
        TDeviceManager::closeDevice(&device);
    }
    // The card belongs to the bridge's thread while it is inserted.
    bridge.remove();

    const std::vector<std::string> expected = {
        "00A40000023F00", "8028001108" + std::string(TGPK16000::defaultTerminalRandom),
        "00C000000C"};
    const std::vector<std::string> sent = tap.log().commands();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3), expected);
    EXPECT_EQ(sent[3].substr(0, 10), "0420000008");
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 4, sent.end()),
              newKeySignatureCommands(hash));
    EXPECT_EQ(result.recordModulus, result.modulus);
    EXPECT_TRUE(
        openssl.verifiesWithPublicKey(result.modulus, result.exponent, message, result.signature));
}

} // namespace
