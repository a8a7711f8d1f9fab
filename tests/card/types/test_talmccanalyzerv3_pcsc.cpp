// The analyzer's recognition table once more through pcscd and vpcd: each row's card goes into
// the reader, the analyzer probes it through a PC/SC device, and the card comes out again.
#include "pcsctestsupport.h"
#include "recognitiontable.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

using namespace recognition;

namespace {

using RecognitionPcscTest = PcscTest;

TEST_F(RecognitionPcscTest, EveryRowThroughPcscd) {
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
            checkRecognition(row, *device, tap.log());
            TDeviceManager::closeDevice(&device);
        }
        bridge.remove();
        ASSERT_TRUE(waitForCard(reader1, false));
    }
}

} // namespace
