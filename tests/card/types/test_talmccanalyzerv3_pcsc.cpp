// The analyzer's recognition table once more through pcscd and vpcd: each row's card goes into
// the reader, the analyzer probes it through a PC/SC device, and the card comes out again.
#include "institutioncards.h"
#include "pcsctestsupport.h"
#include "recognitiontable.h"
#include "simcardtext.h"
#include "simtap.h"
#include "tcryptocardmanager.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

using namespace recognition;

namespace {

using RecognitionPcscTest = PcscTest;

void everyRowThroughPcscd(bool realClasses) {
    for (const RecognitionRow& row : kRecognition) {
        SCOPED_TRACE(row.name);
        auto card = makeCard(row.atr, row.issuer);
        SimTap tap(card.get());
        if (row.answerInstead != nullptr)
            tap.faults().answerBytes(4, row.answerInstead);
        VpcdBridge bridge(tap, vpcdPort(1));
        ASSERT_TRUE(bridge.insert());
        ASSERT_TRUE(waitForCard(reader1, true));
        {
            TDeviceManager manager;
            ADevice* device = nullptr;
            ASSERT_EQ(manager.openDevice(&device, reader1), 1);
            checkRecognition(row, *device, tap.log(), realClasses);
            TDeviceManager::closeDevice(&device);
        }
        bridge.remove();
        ASSERT_TRUE(waitForCard(reader1, false));
    }
}

TEST_F(RecognitionPcscTest, EveryRowThroughPcscd) {
    everyRowThroughPcscd(false);
}

// The same table with the card classes the application builds.
TEST_F(RecognitionPcscTest, EveryRowThroughPcscdWithTheRealClasses) {
    everyRowThroughPcscd(true);
}

// The card stack's cards, one per family, recognised through pcscd by the manager as the
// application builds it, and the logon's card work done on each.
TEST_F(RecognitionPcscTest, StackCardsLogonThroughPcscd) {
    for (const auto& family : institutioncards::stackCards()) {
        SCOPED_TRACE(family.file);
        auto card =
            SimCardText::build(institutioncards::fixture(std::string("stack/") + family.file));
        VpcdBridge bridge(*card, vpcdPort(1));
        ASSERT_TRUE(bridge.insert());
        ASSERT_TRUE(waitForCard(reader1, true));
        {
            TDeviceManager manager;
            ADevice* device = nullptr;
            ASSERT_EQ(manager.openDevice(&device, reader1), 1);
            testing::internal::CaptureStdout();
            TCryptoCardManager cards;
            ACryptoCard* ccard = nullptr;
            const int recognised = cards.openCryptoCard(&ccard, device);
            std::vector<stacklogon::Step> steps;
            std::string cardClass;
            if (recognised == 1) {
                cardClass = stacklogon::className(*ccard);
                steps = stacklogon::run(*ccard, family.pin, family.signs, family.certificate);
                cards.closeCryptoCard(&ccard);
            }
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(recognised, 1);
            EXPECT_EQ(cardClass, family.cardClass);
            for (const auto& step : steps)
                EXPECT_NE(step.result, 0) << step.name;
            EXPECT_EQ(steps.size(), recognised == 1 ? 7u : 0u);
            TDeviceManager::closeDevice(&device);
        }
        bridge.remove();
        ASSERT_TRUE(waitForCard(reader1, false));
    }
}

} // namespace
