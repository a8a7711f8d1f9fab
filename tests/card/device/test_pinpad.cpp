// The PIN-pad path of the device: the verify template and the control code that reach the
// reader, and the card's answer that comes back. pcsc-lite's vpcd driver has no control function,
// so this program is the PIN-pad reader itself: its SCardControl stands in for pcsc-lite's (the
// program's own definition wins over the shared library's), types the PIN into the template's
// verify command and sends it to the simulated card through the real pcscd.
#include "pcsctestsupport.h"
#include "simcardbuilder.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "tpxerror.h"
#include "vpcdbridge.h"

#include "pxtoolbox.h"

#include <gtest/gtest.h>
#include <winscard.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct PinPad {
    std::string typed; // hex: the PIN block the user types
    std::vector<DWORD> codes;
    std::vector<std::string> inputs; // hex, upper case
};
PinPad pad;

} // namespace

extern "C" LONG SCardControl(SCARDHANDLE card, DWORD controlCode, LPCVOID send, DWORD sendLength,
                             LPVOID receive, DWORD receiveLength, LPDWORD returned) {
    const auto* bytes = static_cast<const unsigned char*>(send);
    pad.codes.push_back(controlCode);
    pad.inputs.push_back(
        toUpper(binToHex(std::string(reinterpret_cast<const char*>(bytes), sendLength))));
    if (sendLength < 13)
        return SCARD_E_INVALID_PARAMETER;
    // The verify command's header, then the typed block in place of the template's.
    std::string apdu(reinterpret_cast<const char*>(bytes), 5);
    apdu += hexToBin(pad.typed);
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD atrLength = 0;
    DWORD nameLength = 0;
    LONG rv = SCardStatus(card, nullptr, &nameLength, &state, &protocol, nullptr, &atrLength);
    if (rv != SCARD_S_SUCCESS)
        return rv;
    *returned = receiveLength;
    return SCardTransmit(card, protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0,
                         reinterpret_cast<const unsigned char*>(apdu.data()), apdu.size(), nullptr,
                         static_cast<unsigned char*>(receive), returned);
}

namespace {

using PinPadTest = PcscTest;

TEST_F(PinPadTest, ControlSendsTheVerifyTemplateAndPassesTheCardsAnswerOn) {
    const std::string pin = "3132333400000000";
    auto card = SimCardBuilder().atr(testAtr).code(0, pin, 3).build();
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));

    TDeviceManager manager;
    ADevice* dev = nullptr;
    ASSERT_EQ(manager.openDevice(&dev, reader0), 1);
    ASSERT_EQ(dev->connect(), 1);
    struct Row {
        const char* name;
        std::string typed;
        std::string answer;
    };
    const std::vector<Row> rows = {
        {"wrong PIN", "3939393900000000", "63C2"},
        {"right PIN", pin, "9000"},
    };
    std::vector<std::string> apdus;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pad.typed = row.typed;
        EXPECT_EQ(dev->control(), 1) << lastError(*dynamic_cast<TPXError*>(dev));
        EXPECT_EQ(dev->getControlAnswer(), row.answer);
        apdus.push_back("0020000008" + row.typed);
    }
    dev->disconnect();
    TDeviceManager::closeDevice(&dev);
    bridge.remove();

    // pcsc-lite's code of escape function 2, and the 27-byte template: the verify command with
    // a blank PIN block, then the PIN pad's format bytes.
    const std::string verifyTemplate = "0020000008"
                                       "3030303000000000"
                                       "0082040004040200040900000000";
    ASSERT_EQ(verifyTemplate.size(), 2u * 27u);
    EXPECT_EQ(pad.codes, (std::vector<DWORD>{0x42000002, 0x42000002}));
    EXPECT_EQ(pad.inputs, (std::vector<std::string>{verifyTemplate, verifyTemplate}));
    EXPECT_EQ(tap.log().commands(), apdus);
}

} // namespace
