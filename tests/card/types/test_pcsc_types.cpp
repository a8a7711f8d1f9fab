// The logon operations of each older card class over the whole PC/SC path: a private pcscd,
// vpcd's reader and the simulated fixture card behind the reader bridge.
#include "../device/pcsctestsupport.h"
#include "oldercardtest.h"
#include "simtap.h"
#include "talmccgpk2000.h"
#include "talmccgpk8000v1.h"
#include "talmccm3.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

#include <functional>

using namespace oldertest;

namespace {

using OlderCardsOverPcscTest = PcscTest;

// Inserts the fixture card, runs `use` on a card object of class Card over the real reader,
// deletes the object through the interface and takes the card out again.
template <class Card>
void withCard(const std::string& fixture, const std::function<void(ACryptoCard&)>& use) {
    // The declaration order matters at the end of the function: locals go in reverse, so the
    // bridge is destroyed before the tap it is built on, and the tap before the card whose bare
    // pointer it was given.
    auto sim = SimCardText::build(cardText(fixture));
    SimTap tap(sim.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    // Inserting into the virtual reader and the resource manager noticing the card are separate
    // events, so the reader is opened after this wait has succeeded.
    ASSERT_TRUE(waitForCard(reader0, true));
    TDeviceManager manager;
    ADevice* device = nullptr;
    ASSERT_EQ(manager.openDevice(&device, reader0), 1);
    // The class is built directly instead of being recognised, so a failure here points at the
    // card class or the transport and not at the analyzer.
    ACryptoCard* card = new Card(device, 0);
    ASSERT_EQ(card->open(), 1);
    use(*card);
    // The card object was handed the device pointer, so it has to go before closeDevice ends the
    // device.
    delete card;
    TDeviceManager::closeDevice(&device);
    bridge.remove();
}

// Card methods take their data as hex text, so the message is converted once here and shared by
// the signing tests.
const std::string kMessage = oracle::toHex("pcsc logon");

TEST_F(OlderCardsOverPcscTest, Gpk8000Logon) {
    const auto e = expected("gpk8000-older");
    withCard<TAlmCCGPK8000V1>("gpk8000-older", [&](ACryptoCard& card) {
        EXPECT_EQ(card.verifyPIN("1234", ""), 1);
        std::string sn, sign, certString, serial;
        EXPECT_EQ(card.getCardSN(sn), 1);
        EXPECT_EQ(sn, e.at("cardSN"));
        // Flag 0 means the data is already a SHA-1 digest; the M3 test passes the whole message
        // with flag 1 instead. Both signatures are checked against the same digest.
        ASSERT_EQ(card.performSign(calculateSHA1Hex(kMessage), sign, 0), 1);
        EXPECT_TRUE(oracle::verifySha1Signature(e.at("mod"), e.at("exp"),
                                                calculateSHA1Hex(kMessage), sign));
        EXPECT_EQ(card.readCertString(certString), 1);
        EXPECT_EQ(certString, e.at("certString"));
        EXPECT_EQ(card.readCertSerialNo(serial), 1);
        EXPECT_EQ(serial, e.at("certSerialNr"));
    });
}

TEST_F(OlderCardsOverPcscTest, M3LogonAndIdentity) {
    const auto e = expected("m3");
    withCard<TAlmCCM3>("m3", [&](ACryptoCard& card) {
        EXPECT_EQ(card.verifyPIN("1234", ""), 1);
        std::string sn, sign, id, name, vName;
        EXPECT_EQ(card.getCardSN(sn), 1);
        EXPECT_EQ(sn, e.at("cardSN"));
        ASSERT_EQ(card.performSign(kMessage, sign, 1), 1);
        EXPECT_TRUE(oracle::verifySha1Signature(e.at("mod"), e.at("exp"),
                                                calculateSHA1Hex(kMessage), sign));
        EXPECT_EQ(card.readID(id, name, vName), 1);
        // The expected values are stored as hex while readID hands back raw bytes, hence the
        // conversion.
        EXPECT_EQ(name, oracle::toBytes(e.at("name")));
    });
}

TEST_F(OlderCardsOverPcscTest, Gpk2000PinIdentityAndKey) {
    const auto e = expected("gpk2000");
    // This class refuses performSign and has no certificate to read, so the run ends with the
    // public key instead of a signature.
    withCard<TAlmCCGPK2000>("gpk2000", [&](ACryptoCard& card) {
        EXPECT_EQ(card.verifyPIN("1234", ""), 1);
        std::string sn, id, name, vName, mod, exp;
        EXPECT_EQ(card.getCardSN(sn), 1);
        EXPECT_EQ(sn, e.at("cardSN"));
        EXPECT_EQ(card.readID(id, name, vName), 1);
        EXPECT_EQ(id, oracle::toBytes(e.at("id")));
        EXPECT_EQ(card.readPublicKey(mod, exp), 1);
        EXPECT_EQ(mod, e.at("mod"));
    });
}

} // namespace
